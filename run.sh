#!/usr/bin/env bash
# A fresh clone's first run: installs what building the program needs
# (apt-get), builds the program and the sample maker alone, in a Release
# build of their own (build/run), makes a sample catalogue in ./sample and
# starts the program there.
#   VTDIG_SAMPLE_ROWS=N  a sample of N articles (1000 when none is there yet);
#                        a sample of another size is made again
#   VTDIG_JOBS=N         build with N jobs (default: every core)
# The window needs a display; without one the script says how to get one and
# exits with status 1.
set -euo pipefail
cd "$(dirname "$0")"

# Before the build: finding out after it that there is no display helps nobody.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "run.sh: the window needs a display and there is none (DISPLAY is not set): run it in a desktop session, or under a virtual display: xvfb-run -a ./run.sh" >&2
  exit 1
fi

./tools/install-deps.sh --program
jobs=${VTDIG_JOBS:-$(nproc)}
echo "== building the program and the sample maker (Release, in build/run)"
cmake -S . -B build/run -G Ninja -DCMAKE_BUILD_TYPE=Release -DVTDIG_TESTS=OFF -DVTDIG_BENCH=OFF >/dev/null
cmake --build build/run -j "$jobs" --target vtdig mkcatalogue

mkdir -p sample
rows=${VTDIG_SAMPLE_ROWS:-}
table=$(ls sample | grep -i '^tblvtdig\.dbf$' || true)
if [ -z "$table" ]; then
  echo "== making a sample catalogue of ${rows:-1000} articles in ./sample"
  ./build/run/tools/mkcatalogue sample "${rows:-1000}"
elif [ -n "$rows" ]; then
  # The record count: DBF header bytes 4-7, little-endian.
  read -r b0 b1 b2 b3 < <(od -An -tu1 -j4 -N4 "sample/$(printf '%s\n' "$table" | head -n 1)")
  have=$(( b0 | b1 << 8 | b2 << 16 | b3 << 24 ))
  if [ "$have" != "$rows" ]; then
    if [ "$(printf '%s\n' "$table" | wc -l)" -ne 1 ] || [ "$table" != "TBLVTDIG.DBF" ]; then
      echo "run.sh: ./sample holds $(echo $table) rather than the sample's TBLVTDIG.DBF; not replaced, so it keeps its $have articles" >&2
    else
      echo "== making the sample again: $rows articles instead of $have (what ./sample held is replaced)"
      ./build/run/tools/mkcatalogue sample "$rows" ||
        echo "run.sh: the sample was not made again (the reason is above); starting on it as it is, with $have articles" >&2
    fi
  fi
fi
cd sample
exec ../build/run/app/vtdig
