#!/usr/bin/env bash
# The Windows installer under Wine, run by scripts/test-windows.sh once its COM ports are mapped
# (WINEPREFIX is its): an older version, built as 0.9.0, installs silently, the current one
# replaces it (what only the older one had goes), QorSerialCfg.exe runs from the install folder
# with nothing but what the installer put there, its Windows playbooks run against it (through
# scripts/test-fleet.sh's stand-in for a Windows host), and removal leaves no installed file or folder,
# no menu entry and no entry in "Programs and Features". The recorder's settings key is the same before and after all of it.
# Usage: scripts/test-windows-msi.sh <version>
set -euo pipefail
cd "$(dirname "$0")/.."
version=$1
msi=$PWD/build/windows/QorSerialCfg-$version-x64.msi
stage=build/windows-package/QorSerialCfg-$version-win64
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "test-windows-msi.sh: $*" >&2; exit 1; }
folder="$WINEPREFIX/drive_c/Program Files/QorSerialCfg"
key='HKLM\Software\XU\QOR\SerialCfg'
unset WINEPATH  # the installed programs find their DLLs beside them or not at all

# An older version: the programs built again as 0.9.0, with the current libraries beside them and
# a file that the current package lacks.
qt=$(bash scripts/build-qt-mingw.sh | tail -1)
old_build=build/windows-package-0.9.0
cmake -S . -B "$old_build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$qt/lib/cmake/Qt6/qt.toolchain.cmake" \
  -DQT_CHAINLOAD_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  -DQOR_TESTS=OFF -DQOR_BENCH=OFF -DQOR_VERSION=0.9.0 >/dev/null
cmake --build "$old_build" -j "$(nproc)" --target QorSerialCfg ComFeeder >/dev/null
cp -r "$stage" "$work/old-stage"
cp "$old_build/ui/QorSerialCfg.exe" "$old_build/feeder/ComFeeder.exe" "$work/old-stage/"
x86_64-w64-mingw32-strip --strip-unneeded "$work/old-stage"/*.exe
echo "only in 0.9.0" >"$work/old-stage/old-only.txt"
bash scripts/build-msi.sh "$work/old-stage" build/windows-package/icons 0.9.0 "$work/old.msi"
# A package for the whole machine. Wine's installer still puts the menu entries in the user's own
# Start menu (it resolves ProgramMenuFolder per user whatever ALLUSERS says); Windows puts them in
# the common one.
msiinfo export "$msi" Property | tr -d '\r' | grep -qx $'ALLUSERS\t1' || fail "the package is not for the whole machine"

settings() { wine reg query "$key" /reg:32 /s 2>/dev/null | tr -d '\r'; }
# "name version" of each entry of "Programs and Features" named QorSerialCfg.
entries() {
  wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s 2>/dev/null | tr -d '\r' |
    awk '/^HKEY/ { name = ""; version = "" }
         $1 == "DisplayName" { name = $3 } $1 == "DisplayVersion" { version = $3 }
         name == "QorSerialCfg" && version != "" { print name, version; name = "" }'
}
menu_entries() { find "$WINEPREFIX/drive_c" -name '*.lnk' -path '*QorSerialCfg*' | sed 's|.*/||' | sort; }
before=$(settings)
[[ $before == *TablesCount* ]] || fail "no settings key to watch: $before"

wine msiexec /i "$(winepath -w "$work/old.msi")" /qn || fail "the older installer failed"
[[ $(entries) == "QorSerialCfg 0.9.0" ]] || fail "after installing 0.9.0: $(entries)"
[[ -f $folder/old-only.txt ]] || fail "0.9.0 did not install its files"
installed=$(wine "$folder/QorSerialCfg.exe" --version | tr -d '\r') || fail "the installed 0.9.0 does not run"
[[ $installed == "QorSerialCfg 0.9.0" ]] || fail "the installed 0.9.0 says: $installed"

wine msiexec /i "$(winepath -w "$msi")" /qn || fail "the upgrade failed"
[[ $(entries) == "QorSerialCfg $version" ]] || fail "after the upgrade: $(entries)"
[[ ! -e $folder/old-only.txt ]] || fail "the upgrade left 0.9.0's file behind"
[[ $(menu_entries) == $'Настройка врезки текста.lnk\nОдни настройки на много регистраторов.lnk\nТестовая отправка в порт.lnk' ]] ||
  fail "menu entries: $(menu_entries)"
# The entry in "Programs and Features": the folder, the README as help, and a size near what the
# folder holds.
entry=$(wine reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s 2>/dev/null | tr -d '\r' |
  awk '/^HKEY/ { if (ours) exit; block = "" } { block = block $0 "\n" } $1 == "DisplayName" && $3 == "QorSerialCfg" { ours = 1 }
       END { if (ours) printf "%s", block }')
value() { awk -v name="$1" '$1 == name { sub(/^ *[^ ]+ +[^ ]+ +/, ""); print }' <<<"$entry"; }
[[ $(value InstallLocation) == 'C:\Program Files\QorSerialCfg\' ]] || fail "InstallLocation: $(value InstallLocation)"
[[ $(value HelpLink) == 'C:\Program Files\QorSerialCfg\README.txt' ]] || fail "HelpLink: $(value HelpLink)"
size_kib=$(($(value EstimatedSize)))
folder_kib=$(du -sk --apparent-size "$folder" | cut -f1)
((size_kib > 0 && size_kib * 10 >= folder_kib * 9 && size_kib * 10 <= folder_kib * 11)) ||
  fail "EstimatedSize $size_kib KiB for a folder of $folder_kib KiB"
grep -q 'установщик поставил программы' "$folder/README.txt" && ! grep -q 'распакуйте архив' "$folder/README.txt" ||
  fail "the installed README does not speak of the installation"
[[ -f $folder/fleet/fleet.md && -f $folder/fleet/ansible/settings-windows.yml ]] ||
  fail "the installer did not put the fleet guide and playbooks in $folder/fleet"
installed=$(wine "$folder/QorSerialCfg.exe" --version | tr -d '\r') || fail "the installed QorSerialCfg.exe does not run"
[[ $installed == "QorSerialCfg $version" ]] || fail "the installed program says: $installed"
# The installed Windows playbooks, run against the installed program (the settings key is given
# back as it was).
bash scripts/test-fleet.sh --windows "$folder"

wine msiexec /x "$(winepath -w "$msi")" /qn || fail "the removal failed"
[[ -z $(entries) ]] || fail "after removal: $(entries)"
left=$(find "$folder" 2>/dev/null || true)
[[ -z $left ]] || fail "the removal left: $left"
[[ -z $(menu_entries) ]] || fail "the removal left menu entries: $(menu_entries)"
after=$(settings)
[[ $after == "$before" ]] || fail "the settings key changed: $(diff <(echo "$before") <(echo "$after"))"
echo "Installer under Wine: 0.9.0 installed, upgraded to $version, run, removed; the settings key untouched."
