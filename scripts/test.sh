#!/usr/bin/env bash
# Builds and runs every test: the native (GoogleTest) suite through CTest,
# then the Python suite against the installed module.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

cmake -S . -B build/native -G Ninja -DTK_BUILD_PYTHON=OFF -DTK_BUILD_NATIVE_TESTS=ON >/dev/null
cmake --build build/native -j "$jobs"
ctest --test-dir build/native -j "$jobs" --output-on-failure

python3 -m pip install -q --disable-pip-version-check --root-user-action=ignore --no-build-isolation -Cbuild-dir=build/wheel .
cd tests/python   # run against the installed module, not the source tree
python3 -m pytest -q -p no:cacheprovider .
