#!/usr/bin/env bash
# Builds the Windows packages: build/windows/QorSerialCfg-<version>-win64.zip with both programs,
# the Qt and MinGW runtime DLLs beside them (Qt is LGPL: its DLLs can be replaced), Qt's Russian
# texts, the licences, a short Russian README naming the commands, the fleet guide and the Ansible
# playbooks (fleet/); and the same as an installer for fleets,
# build/windows/QorSerialCfg-<version>-x64.msi (scripts/build-msi.sh). Qt for Windows comes from
# scripts/build-qt-mingw.sh (cached after its first run).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
source scripts/install-packages.sh
ensure_packages cmake ninja-build g++-mingw-w64-x86-64-posix librsvg2-bin imagemagick qt6-base-dev qt6-translations-l10n zip \
  wixl msitools python3

qt=$(bash scripts/build-qt-mingw.sh | tail -1)
version=$(sed -n 's/^project(QorSerial VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
build=build/windows-package
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$qt/lib/cmake/Qt6/qt.toolchain.cmake" \
  -DQT_CHAINLOAD_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  -DQOR_TESTS=OFF -DQOR_BENCH=OFF
cmake --build "$build" -j "$(nproc)" --target QorSerialCfg ComFeeder

name=QorSerialCfg-$version-win64
stage=$build/$name
rm -rf "$stage"
mkdir -p "$stage/platforms" "$stage/styles" "$stage/translations" "$stage/licenses"
cp "$build/ui/QorSerialCfg.exe" "$build/feeder/ComFeeder.exe" "$stage/"
cp "$qt"/bin/Qt6Core.dll "$qt"/bin/Qt6Gui.dll "$qt"/bin/Qt6Widgets.dll "$stage/"
cp "$qt"/plugins/platforms/qwindows.dll "$stage/platforms/"
cp "$qt"/plugins/styles/qwindowsvistastyle.dll "$stage/styles/"
for dll in libstdc++-6.dll libgcc_s_seh-1.dll; do
  cp "$(x86_64-w64-mingw32-g++-posix -print-file-name=$dll)" "$stage/"
done
cp /usr/x86_64-w64-mingw32/lib/libwinpthread-1.dll "$stage/"
cp /usr/share/qt6/translations/qtbase_ru.qm "$stage/translations/"
x86_64-w64-mingw32-strip --strip-unneeded "$stage"/*.exe "$stage"/*.dll "$stage"/*/*.dll  # no debugging symbols shipped
# Qt looks for its plugins and translations beside the programs.
printf '[Paths]\r\nPrefix = .\r\nPlugins = .\r\nTranslations = translations\r\n' >"$stage/qt.conf"
cp /usr/share/common-licenses/LGPL-3 "$stage/licenses/Qt-LGPL-3.0.txt"
cp /usr/share/common-licenses/GPL-3 "$stage/licenses/GPL-3.0.txt"  # LGPL 3 is GPL 3 with permissions added
cp /usr/share/doc/mingw-w64-x86-64-dev/copyright "$stage/licenses/mingw-w64-runtime.txt"  # libwinpthread
cp /usr/share/doc/gcc-mingw-w64-base/copyright "$stage/licenses/gcc-runtime.txt"  # libstdc++, libgcc_s
sed "s/@VERSION@/$version/" packaging/windows-readme.txt.in | sed 's/$/\r/' >"$stage/README.txt"
# The fleet guide and the Ansible playbooks with their role, for the machine that runs Ansible.
mkdir -p "$stage/fleet"
cp docs/fleet.md "$stage/fleet/fleet.md"
cp -r fleet/ansible "$stage/fleet/ansible"
find "$stage/fleet" -name __pycache__ -prune -exec rm -rf {} +

rm -f "$build/$name.zip"
(cd "$build" && zip -qr9 "$name.zip" "$name")
mkdir -p build/windows
mv "$build/$name.zip" "build/windows/$name.zip"
bash scripts/build-msi.sh "$stage" "$build/icons" "$version" "build/windows/QorSerialCfg-$version-x64.msi"
echo "$root/build/windows/QorSerialCfg-$version-x64.msi"
echo "$root/build/windows/$name.zip"
