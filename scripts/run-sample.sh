#!/usr/bin/env bash
# Installs the dependencies, builds the library and the graniq host (Release)
# and analyses the bundled sample scan on the grid path; prints the JSON result.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j2 --target graniq
build/tools/graniq examples/sample_scan.xyz "$@"
