#!/usr/bin/env bash
# Builds the Windows x86-64 side (Debian's MinGW-w64, with Qt for Windows from
# scripts/build-qt-mingw.sh, cached after its first run) and runs its tests under Wine, in a Wine
# prefix of its own: the registry backend's conformance suite, and the configurator's command line.
# No test opens a COM port.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/install-packages.sh
ensure_packages cmake ninja-build g++-mingw-w64-x86-64-posix googletest librsvg2-bin wine wine64 qt6-base-dev

qt=$(bash scripts/build-qt-mingw.sh | tail -1)
build=build/windows
mkdir -p "$build"
export WINEPREFIX=$PWD/$build/wine-prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wineboot --init >/dev/null 2>&1
# The DLLs the programs need: Qt's, and the MinGW runtime's.
gcc_dlls=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libstdc++-6.dll)")
WINEPATH="$(winepath -w "$qt/bin");$(winepath -w "$gcc_dlls");$(winepath -w /usr/x86_64-w64-mingw32/lib)"
export WINEPATH

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_PREFIX_PATH="$qt" \
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  -DCMAKE_CROSSCOMPILING_EMULATOR=wine -DQOR_BENCH=OFF
cmake --build "$build" -j "$(nproc)"
ctest --test-dir "$build" --output-on-failure
version=$(wine "$build/ui/QorSerialCfg.exe" --version | tr -d '\r')
[[ $version == "QorSerialCfg $(sed -n 's/^project(QorSerial VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)" ]]
echo "Windows build and its tests passed under Wine ($version)."
