#!/usr/bin/env bash
# Builds the Windows packages: build/windows/QorSerialCfg-<version>-win64.zip with both programs,
# the Qt and MinGW runtime DLLs beside them (Qt is LGPL: its DLLs can be replaced), Qt's Russian
# texts, the licences, a short Russian README naming the commands, the fleet guide and the Ansible
# playbooks (fleet/); and the same as an installer for fleets,
# build/windows/QorSerialCfg-<version>-x64.msi (scripts/build-msi.sh). Qt for Windows comes from
# scripts/build-qt-mingw.sh (cached after its first run).
#
# Signing (Authenticode, SHA-256, with osslsigncode): with QOR_SIGN_PKCS12=<file.pfx> and
# QOR_SIGN_PASSWORD=<its password> (empty for a .pfx made without one) set, every program and DLL
# is signed before they are zipped and put in the installer, and then the installer. The file and
# the password are checked before anything is built. QOR_SIGN_TIMESTAMP_URL (an RFC 3161
# time-stamping server) adds a timestamp, so that the signatures outlive the certificate;
# QOR_SIGN_URL names the page that the signature points to. Without them the packages are
# unsigned, and the script says so.
#
# The zip and the installer are made beside the build and put in build/windows only once both are
# whole and signed: a failed step leaves no new package there, and the script names the step.
# Exit codes: 0 done, 1 a step failed, 2 the signing variables are wrong.
set -Eeuo pipefail
cd "$(dirname "$0")/.."
root=$PWD
source scripts/install-packages.sh
ensure_packages cmake ninja-build g++-mingw-w64-x86-64-posix librsvg2-bin imagemagick qt6-base-dev qt6-translations-l10n zip \
  wixl msitools python3 osslsigncode openssl

refuse() {
  echo "package-windows.sh: $1" >&2
  exit 2
}
signing=no
if [[ -n ${QOR_SIGN_PKCS12:-} || -n ${QOR_SIGN_PASSWORD:-} ]]; then
  [[ -n ${QOR_SIGN_PKCS12:-} && -v QOR_SIGN_PASSWORD ]] ||
    refuse "signing needs both QOR_SIGN_PKCS12 (a .pfx) and QOR_SIGN_PASSWORD (empty for a .pfx without one)"
  [[ -f $QOR_SIGN_PKCS12 && -r $QOR_SIGN_PKCS12 ]] || refuse "QOR_SIGN_PKCS12: $QOR_SIGN_PKCS12: no such readable file"
  # The password reaches openssl through a pipe; a .pfx of older tools may need OpenSSL's legacy
  # ciphers.
  pkcs12_opens() { printf '%s\n' "$QOR_SIGN_PASSWORD" | openssl pkcs12 -in "$QOR_SIGN_PKCS12" -passin stdin -noout "$@" 2>/dev/null; }
  pkcs12_opens || pkcs12_opens -legacy ||
    refuse "QOR_SIGN_PKCS12: $QOR_SIGN_PKCS12: not a PKCS#12 file, or QOR_SIGN_PASSWORD is not its password"
  signing=yes
fi
# Signs <file> in place, naming it <description> in the signature. The password reaches
# osslsigncode through a pipe, never on a command line that other accounts may read; an empty one,
# which is no secret, is given as such.
sign() {
  local options=(-pkcs12 "$QOR_SIGN_PKCS12" -h sha256 -n "$2")
  if [[ -n $QOR_SIGN_PASSWORD ]]; then options+=(-readpass /dev/stdin); else options+=(-pass ""); fi
  [[ -n ${QOR_SIGN_URL:-} ]] && options+=(-i "$QOR_SIGN_URL")
  [[ -n ${QOR_SIGN_TIMESTAMP_URL:-} ]] && options+=(-ts "$QOR_SIGN_TIMESTAMP_URL")
  rm -f "$1.signed"
  printf '%s' "$QOR_SIGN_PASSWORD" | osslsigncode sign "${options[@]}" -in "$1" -out "$1.signed" >/dev/null
  mv "$1.signed" "$1"
}
step="building Qt for Windows"
trap 'echo "package-windows.sh: failed while $step; no new package was put in build/windows" >&2; exit 1' ERR

qt=$(bash scripts/build-qt-mingw.sh | tail -1)
step="configuring the build"
version=$(sed -n 's/^project(QorSerial VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
build=build/windows-package
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$qt/lib/cmake/Qt6/qt.toolchain.cmake" \
  -DQT_CHAINLOAD_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  -DQOR_TESTS=OFF -DQOR_BENCH=OFF
step="building the programs"
cmake --build "$build" -j "$(nproc)" --target QorSerialCfg ComFeeder

step="putting the package folder together"
name=QorSerialCfg-$version-win64
msi=QorSerialCfg-$version-x64.msi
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
  # Every file Windows runs code from: the programs, Qt and its plugins, the MinGW runtime.
  while IFS= read -r -d '' file; do
    step="signing ${file#"$stage"/}"
    sign "$file" "$(basename "${file%.*}")"
  done < <(find "$stage" -type f \( -name '*.exe' -o -name '*.dll' \) -print0 | LC_ALL=C sort -z)
  step="putting the package folder together"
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
printf 'version: %s\n' "$version" >"$stage/fleet/ansible/roles/qor/meta/.galaxy_install_info"  # ansible-galaxy role list
find "$stage/fleet" -name __pycache__ -prune -exec rm -rf {} +

step="making the zip"
rm -f "$build/$name.zip" "$build/$msi"
(cd "$build" && zip -qr9 "$name.zip" "$name")
step="making the installer"
readme msi
bash scripts/build-msi.sh "$stage" "$build/icons" "$version" "$build/$msi"
if [[ $signing == yes ]]; then
  step="signing the installer"
  sign "$build/$msi" "QorSerialCfg $version"
fi
# Both whole and signed: only now are they put in place.
step="putting the packages in build/windows"
mkdir -p build/windows
mv "$build/$name.zip" "build/windows/$name.zip"
mv "$build/$msi" "build/windows/$msi"
if [[ $signing == yes ]]; then
  echo "package-windows.sh: every program and DLL and the installer are signed with $QOR_SIGN_PKCS12" >&2
else
  echo "package-windows.sh: not signed (set QOR_SIGN_PKCS12 and QOR_SIGN_PASSWORD to sign)" >&2
fi
echo "$root/build/windows/$msi"
echo "$root/build/windows/$name.zip"
