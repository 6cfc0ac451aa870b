#!/usr/bin/env bash
# Builds the Windows packages: build/windows/QorSerialCfg-<version>-win64.zip with both programs,
# the Qt and MinGW runtime DLLs beside them (Qt is LGPL: its DLLs can be replaced), Qt's Russian
# texts, the licences, a short Russian README naming the commands, the fleet guide and the Ansible
# playbooks (fleet/); and the same as an installer for fleets,
# build/windows/QorSerialCfg-<version>-x64.msi (scripts/build-msi.sh). Qt for Windows comes from
# scripts/build-qt-mingw.sh (cached after its first run).
#
# Signing (Authenticode, SHA-256, with osslsigncode): with QOR_SIGN_PKCS12=<file.pfx> and
# QOR_SIGN_PASSWORD=<its password> set, both programs are signed before they are zipped and put in
# the installer, and then the installer. QOR_SIGN_TIMESTAMP_URL (an RFC 3161 time-stamping server)
# adds a timestamp, so that the signatures outlive the certificate; QOR_SIGN_URL names the page
# that the signature points to. Without them the packages are unsigned, and the script says so.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
source scripts/install-packages.sh
ensure_packages cmake ninja-build g++-mingw-w64-x86-64-posix librsvg2-bin imagemagick qt6-base-dev qt6-translations-l10n zip \
  wixl msitools python3 osslsigncode

signing=no
if [[ -n ${QOR_SIGN_PKCS12:-} || -n ${QOR_SIGN_PASSWORD:-} ]]; then
  if [[ -z ${QOR_SIGN_PKCS12:-} || ! -v QOR_SIGN_PASSWORD || ! -r ${QOR_SIGN_PKCS12:-} ]]; then
    echo "package-windows.sh: signing needs both QOR_SIGN_PKCS12 (a readable .pfx) and QOR_SIGN_PASSWORD" >&2
    exit 2
  fi
  signing=yes
fi
# Signs <file> in place, naming it <description> in the signature. The password reaches
# osslsigncode through a pipe, never on a command line that other accounts may read.
sign() {
  local options=(-pkcs12 "$QOR_SIGN_PKCS12" -readpass /dev/stdin -h sha256 -n "$2")
  [[ -n ${QOR_SIGN_URL:-} ]] && options+=(-i "$QOR_SIGN_URL")
  [[ -n ${QOR_SIGN_TIMESTAMP_URL:-} ]] && options+=(-ts "$QOR_SIGN_TIMESTAMP_URL")
  rm -f "$1.signed"
  printf '%s' "$QOR_SIGN_PASSWORD" | osslsigncode sign "${options[@]}" -in "$1" -out "$1.signed" >/dev/null
  mv "$1.signed" "$1"
}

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
if [[ $signing == yes ]]; then  # after stripping, which would break a signature
  sign "$stage/QorSerialCfg.exe" QorSerialCfg
  sign "$stage/ComFeeder.exe" ComFeeder
fi
# Qt looks for its plugins and translations beside the programs.
printf '[Paths]\r\nPrefix = .\r\nPlugins = .\r\nTranslations = translations\r\n' >"$stage/qt.conf"
cp /usr/share/common-licenses/LGPL-3 "$stage/licenses/Qt-LGPL-3.0.txt"
cp /usr/share/common-licenses/GPL-3 "$stage/licenses/GPL-3.0.txt"  # LGPL 3 is GPL 3 with permissions added
cp /usr/share/doc/mingw-w64-x86-64-dev/copyright "$stage/licenses/mingw-w64-runtime.txt"  # libwinpthread
cp /usr/share/doc/gcc-mingw-w64-base/copyright "$stage/licenses/gcc-runtime.txt"  # libstdc++, libgcc_s
# The README of the zip speaks of unpacking, the installer's of what it installed.
readme() { sed -n -e "s/@VERSION@/$version/" -e 's/$/\r/' -e "/^[a-z]*|/!p; s/^$1|//p" packaging/windows-readme.txt.in \
  >"$stage/README.txt"; }
readme zip
# The fleet guide and the Ansible playbooks with their role, for the machine that runs Ansible.
mkdir -p "$stage/fleet"
cp docs/fleet.md "$stage/fleet/fleet.md"
cp -r fleet/ansible "$stage/fleet/ansible"
find "$stage/fleet" -name __pycache__ -prune -exec rm -rf {} +

rm -f "$build/$name.zip"
(cd "$build" && zip -qr9 "$name.zip" "$name")
mkdir -p build/windows
mv "$build/$name.zip" "build/windows/$name.zip"
readme msi
bash scripts/build-msi.sh "$stage" "$build/icons" "$version" "build/windows/QorSerialCfg-$version-x64.msi"
if [[ $signing == yes ]]; then
  sign "build/windows/QorSerialCfg-$version-x64.msi" "QorSerialCfg $version"
  echo "package-windows.sh: both programs and the installer are signed with $QOR_SIGN_PKCS12" >&2
else
  echo "package-windows.sh: not signed (set QOR_SIGN_PKCS12 and QOR_SIGN_PASSWORD to sign)" >&2
fi
echo "$root/build/windows/QorSerialCfg-$version-x64.msi"
echo "$root/build/windows/$name.zip"
