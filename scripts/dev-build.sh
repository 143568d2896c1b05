#!/usr/bin/env bash
# Developer loop: build the extension into a private build directory (no
# install) and run the Python tests against it.  Usage:
#   scripts/dev-build.sh BUILD_DIR [pytest args...]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:?build directory}; shift || true
cmake -S . -B "$dir" -G Ninja -DTK_BUILD_PYTHON=ON -DTK_BUILD_NATIVE_TESTS=ON -DPython_EXECUTABLE="$(command -v python3)" >/dev/null
cmake --build "$dir" -j "$(nproc)"
(cd "$dir" && ctest -j "$(nproc)" --output-on-failure -Q) || { ctest --test-dir "$dir" --output-on-failure; exit 1; }
PYTHONPATH="$PWD/$dir" python3 -m pytest -q -p no:cacheprovider tests/python "$@"
