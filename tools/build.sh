#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine and builds OrvaneKellSetup.exe (production settings)
# and its development twin, then shows what the exe imports and declares.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install_deps.sh
cmake --preset windows >/dev/null
cmake --build --preset windows -j "${SETUP_JOBS:-$(nproc)}" --target OrvaneKellSetup OrvaneKellSetupDev

exe=build/windows/src/OrvaneKellSetup.exe
echo
echo "built $exe and build/windows/dev/OrvaneKellSetup.exe (development settings)"
x86_64-w64-mingw32-objdump -p "$exe" | grep -E 'file format|Subsystem|DLL Name'
