#!/usr/bin/env bash
# Installs what is needed, builds Quillmere and starts it.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
"$root/scripts/install-deps.sh"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release -j "$(nproc)"
app="build/release/Sources/QuillmereApp/quillmere"
if [ -x "$app" ]; then
  exec "$app" "$@"
fi
echo "Built the engine libraries and their tests; the desktop application is not part of this build yet."
