#!/usr/bin/env bash
# run-sh_test.sh RUN.SH: what run.sh says before it builds anything, as a
# user meets it: no display, or a mistyped sample size or job count, each
# one line naming what to do, with its exit status, and nothing built.
set -uo pipefail
script=$1
failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }
# Runs run.sh with the given environment; sets out and status.
run() { out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$@" "$script" 2>&1); status=$?; }

run
[ "$status" = 1 ] || fail "no display: status $status, not 1"
[[ "$out" == *"xvfb-run -a ./run.sh"* ]] || fail "no display, and no word of xvfb-run: $out"
# On a machine without xvfb-run: where to get it. A PATH of bash and dirname
# alone stands for it.
bin=$(mktemp -d)
trap 'rm -rf "$bin"' EXIT
ln -s "$(command -v bash)" "$bin/bash"
ln -s "$(command -v dirname)" "$bin/dirname"
run PATH="$bin"
[ "$status" = 1 ] || fail "no display nor xvfb-run: status $status, not 1 ($out)"
[[ "$out" == *"xvfb-run -a ./run.sh (xvfb-run is in Debian's xvfb package: sudo apt-get install xvfb)" ]] ||
  fail "no xvfb-run, and no word of where it comes from: $out"

for value in abc -5 1e3 " 10" 12x; do
  run DISPLAY=:99 VTDIG_SAMPLE_ROWS="$value"
  [ "$status" = 2 ] || fail "VTDIG_SAMPLE_ROWS='$value': status $status, not 2 ($out)"
  [ "$out" = "run.sh: VTDIG_SAMPLE_ROWS must be a number of articles, such as 100000, not '$value'" ] ||
    fail "VTDIG_SAMPLE_ROWS='$value' said: $out"
done
for value in abc 0 -1 2.5; do
  run DISPLAY=:99 VTDIG_JOBS="$value"
  [ "$status" = 2 ] || fail "VTDIG_JOBS='$value': status $status, not 2 ($out)"
  [ "$out" = "run.sh: VTDIG_JOBS must be a number of build jobs, such as 2, not '$value'" ] ||
    fail "VTDIG_JOBS='$value' said: $out"
done
exit $failed
