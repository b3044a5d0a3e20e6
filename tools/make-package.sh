#!/usr/bin/env bash
# Builds the Debian package vtdig_<version>_<arch>.deb in build/package: a
# Release build of the program and its tools alone (no tests, no
# benchmarks), with the compiler and linker flags Debian builds its own
# packages with (dpkg-buildflags, all hardening on), then `cpack -G DEB`,
# which computes the dependencies with dpkg-shlibdeps. Prints the package's
# path on its last line.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${VTDIG_JOBS:-$(nproc)}

export DEB_BUILD_MAINT_OPTIONS=hardening=+all
# CMake takes no CPPFLAGS: the preprocessor's (_FORTIFY_SOURCE) go with the
# compiler's. Given on the command line, not through the environment, so a
# second run with other flags is not silently built with the first run's.
cxxflags="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
ldflags="$(dpkg-buildflags --get LDFLAGS)"
cmake -S . -B build/package -G Ninja -DCMAKE_BUILD_TYPE=Release -DVTDIG_WERROR=OFF \
  -DVTDIG_TESTS=OFF -DVTDIG_BENCH=OFF \
  -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >/dev/null
cmake --build build/package -j "$jobs"
rm -f build/package/vtdig_*.deb
(cd build/package && cpack -G DEB >/dev/null 2>&1) || (cd build/package && cpack -G DEB)
ls build/package/vtdig_*.deb
