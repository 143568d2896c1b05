#!/usr/bin/env bash
# Builds and runs every test: builds and installs the module (the same build
# also makes the native test programs), runs the native (GoogleTest) suite
# through CTest, then the Python suite against the installed module.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

python3 -m pip install -q --disable-pip-version-check --root-user-action=ignore --no-build-isolation \
  -Cbuild-dir=build/wheel -Ccmake.define.TK_BUILD_NATIVE_TESTS=ON .
cmake --build build/wheel -j "$jobs" --target native_tests native_net_tests
ctest --test-dir build/wheel -j "$jobs" --output-on-failure

cd tests/python   # run against the installed module, not the source tree
python3 -m pytest -q -p no:cacheprovider .
