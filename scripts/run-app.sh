#!/usr/bin/env bash
# Installs what is needed, builds Quillmere and starts it (arguments go to the application,
# e.g. "--search"). A running Quillmere receives them instead: one instance per user.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
"$root/scripts/install-deps.sh"
if command -v ccache >/dev/null; then
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache CCACHE_BASEDIR="$root"
fi
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release -j "$(nproc)" --target quillmere
app="$root/build/release/Sources/QuillmereApp/quillmere"
# A desktop application needs a display; "offscreen" is only for screenshots and tests.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ "${QT_QPA_PLATFORM:-}" != "offscreen" ]; then
  echo "Quillmere is built ($app) but there is no display to show it on (neither DISPLAY nor WAYLAND_DISPLAY is set)."
  exit 1
fi
exec "$app" "$@"
