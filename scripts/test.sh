#!/usr/bin/env bash
# Builds and runs every test, twice:
#  1. the module as users get it: built and installed with pip (the same build
#     also makes the native test programs); the native (GoogleTest) suite
#     through CTest, then the Python suite against the installed module;
#  2. both suites again against a build with AddressSanitizer and UBSan, so a
#     stray read, write or undefined operation fails the run instead of
#     passing by luck.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

python3 -m pip install -q --disable-pip-version-check --root-user-action=ignore --no-build-isolation \
  -Cbuild-dir=build/wheel -Ccmake.define.TK_BUILD_NATIVE_TESTS=ON .
cmake --build build/wheel -j "$jobs" --target native_tests native_net_tests
ctest --test-dir build/wheel -j "$jobs" --output-on-failure

(cd tests/python && python3 -m pytest -q -p no:cacheprovider .)   # the installed module, not the source tree

# Sanitizer pass. -O1 keeps the build short and the reports readable; the
# build type is a name of our own so that no Release flags are added.
san="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=Sanitize \
  -DTK_BUILD_PYTHON=ON -DTK_BUILD_NATIVE_TESTS=ON -DPython_EXECUTABLE="$(command -v python3)" \
  -DCMAKE_C_FLAGS="-O1 -g1 $san" -DCMAKE_CXX_FLAGS="-O1 -g1 $san" \
  -DCMAKE_EXE_LINKER_FLAGS="$san" -DCMAKE_SHARED_LINKER_FLAGS="$san" -DCMAKE_MODULE_LINKER_FLAGS="$san" >/dev/null
cmake --build build/sanitize -j "$jobs"
# Leak checking stays off: the interpreter keeps its own objects alive at exit.
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build/sanitize -j "$jobs" --output-on-failure
# Python is not linked with the sanitizer runtime: it is preloaded, with the C++
# runtime beside it so that the runtime finds the exception entry points.
(cd tests/python && \
  LD_PRELOAD="$(gcc -print-file-name=libasan.so) $(gcc -print-file-name=libstdc++.so)" \
  PYTHONPATH="$PWD/../../build/sanitize" python3 -m pytest -q -p no:cacheprovider .)
