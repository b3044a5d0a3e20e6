#!/usr/bin/env bash
# Installs what is missing, builds a normal and an ASan+UBSan configuration,
# runs every test in both, builds the program as run.sh does (warnings are
# errors there too) and the Debian package, then fuzzes the table reader for
# a bounded time.
set -euo pipefail
cd "$(dirname "$0")"
./tools/install-deps.sh

jobs=${VTDIG_JOBS:-$(nproc)}
export QT_QPA_PLATFORM=offscreen

echo "== release build"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVTDIG_WERROR=ON >/dev/null
cmake --build build/release -j "$jobs"
ctest --test-dir build/release --output-on-failure -j "$jobs"

echo "== the program as run.sh builds it (Release: -O3 warns of more than -O2 does)"
cmake -S . -B build/run-check -G Ninja -DCMAKE_BUILD_TYPE=Release -DVTDIG_TESTS=OFF -DVTDIG_BENCH=OFF \
  -DVTDIG_WERROR=ON >/dev/null
cmake --build build/run-check -j "$jobs" --target vtdig mkcatalogue

echo "== Debian package"
VTDIG_JOBS=$jobs ./tools/check-package.sh

echo "== asan+ubsan build"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVTDIG_WERROR=ON -DVTDIG_SANITIZE=ON \
  -DVTDIG_BENCH=OFF >/dev/null
cmake --build build/asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/asan --output-on-failure -j "$jobs"

echo "== fuzz"
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVTDIG_FUZZ=ON \
  -DVTDIG_WITH_QT=OFF -DVTDIG_BENCH=OFF >/dev/null
cmake --build build/fuzz -j "$jobs"
# A minute a target on a big machine, half that on a small one, so the whole
# run stays well inside a CI slot either way.
fuzz_seconds=${VTDIG_FUZZ_SECONDS:-$([ "$jobs" -ge 4 ] && echo 60 || echo 30)}
./tests/fuzz/run-fuzzers.sh build/fuzz "$fuzz_seconds"
echo "all tests passed"
