#!/usr/bin/env bash
# Installs what is missing, builds, and starts the program on a sample
# catalogue in ./sample (made there when none is there yet).
set -euo pipefail
cd "$(dirname "$0")"
./tools/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release -j "$(nproc)"

mkdir -p sample
if ! ls sample | grep -qi '^tblvtdig\.dbf$'; then
  ./build/release/tools/mkcatalogue sample "${VTDIG_SAMPLE_ROWS:-1000}"
fi
cd sample
if [ -x ../build/release/app/vtdig ]; then
  exec ../build/release/app/vtdig "$@"
else
  exec ../build/release/tools/dbfdump TBLVTDIG.DBF KEY | head -n 31
fi
