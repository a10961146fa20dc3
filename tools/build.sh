#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine and builds OrvaneKellSetup.exe (production settings)
# and its development twin, then shows what the exe imports and declares.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install_deps.sh
cmake --preset windows >/dev/null

# The cache keeps the settings of the first configure; the environment (publisher.env)
# may name another key since. The exe trusts the cached one.
cached() { sed -n "s/^$1:[A-Z]*=//p" build/windows/CMakeCache.txt; }
for setting in SETUP_SIGNING_KEY SETUP_SIGNING_KEY_ID SETUP_RELEASE_HOST; do
  if [[ -n ${!setting:-} && ${!setting} != "$(cached "$setting")" ]]; then
    echo "note: build/windows caches $setting=$(cached "$setting"), the environment has ${!setting};" \
         "the exe is built with the cached value. To build with the environment's:" \
         "cmake --preset windows -D$setting=\$$setting" >&2
  fi
done
cmake --build --preset windows -j "${SETUP_JOBS:-$(nproc)}" --target OrvaneKellSetup OrvaneKellSetupDev

exe=build/windows/src/OrvaneKellSetup.exe
echo
echo "built $exe and build/windows/dev/OrvaneKellSetup.exe (development settings)"
echo "$exe trusts releases from $(cached SETUP_RELEASE_HOST) signed with key id $(cached SETUP_SIGNING_KEY_ID)" \
     "($(cached SETUP_SIGNING_KEY))"
x86_64-w64-mingw32-objdump -p "$exe" | grep -E 'file format|Subsystem|DLL Name'
