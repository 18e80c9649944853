#!/usr/bin/env bash
# Sets everything up, builds, and runs the engine on the example
# configuration in examples/ (a host loading the library with dlopen).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$root/scripts/build.sh"
cd "$root/examples"
"$root/build/tools/kova-smoke" "$@"
