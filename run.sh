#!/usr/bin/env bash
# A fresh clone's first run: installs what building the program needs
# (apt-get), builds the program and the sample maker alone, in a Release
# build of their own (build/run), makes a sample catalogue in ./sample and
# starts the program there.
#   VTDIG_SAMPLE_ROWS=N  a sample of N articles (1000 when none is there yet);
#                        a sample of another size, or one whose making was
#                        interrupted, is made again (tools/make-sample.sh)
#   VTDIG_JOBS=N         build with N jobs (default: every core)
# The window needs a display; without one the script says how to get one and
# exits with status 1. A value above that is not a number ends it with
# status 2, before anything is built.
set -euo pipefail
cd "$(dirname "$0")"

# Before the build: finding out after it that there is no display helps nobody.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  # A bare machine, where this is most often read, seldom has xvfb-run.
  get=""
  command -v xvfb-run >/dev/null || get=" (xvfb-run is in Debian's xvfb package: sudo apt-get install xvfb)"
  echo "run.sh: the window needs a display and there is none (DISPLAY is not set): run it in a desktop session, or under a virtual display: xvfb-run -a ./run.sh$get" >&2
  exit 1
fi

# A mistyped size or job count is said before the build, not after it, in
# the words the user typed, not the sample maker's or ninja's.
if ! [[ "${VTDIG_SAMPLE_ROWS:-1000}" =~ ^[0-9]+$ ]]; then
  echo "run.sh: VTDIG_SAMPLE_ROWS must be a number of articles, such as 100000, not '$VTDIG_SAMPLE_ROWS'" >&2
  exit 2
fi
if ! [[ "${VTDIG_JOBS:-1}" =~ ^[1-9][0-9]*$ ]]; then
  echo "run.sh: VTDIG_JOBS must be a number of build jobs, such as 2, not '$VTDIG_JOBS'" >&2
  exit 2
fi

./tools/install-deps.sh --program
jobs=${VTDIG_JOBS:-$(nproc)}
echo "== building the program and the sample maker (Release, in build/run)"
cmake -S . -B build/run -G Ninja -DCMAKE_BUILD_TYPE=Release -DVTDIG_TESTS=OFF -DVTDIG_BENCH=OFF >/dev/null
cmake --build build/run -j "$jobs" --target vtdig mkcatalogue

./tools/make-sample.sh ./build/run/tools/mkcatalogue sample "${VTDIG_SAMPLE_ROWS:-}"
cd sample
exec ../build/run/app/vtdig
