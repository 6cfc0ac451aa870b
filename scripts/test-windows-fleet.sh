#!/usr/bin/env bash
# The fleet commands on Windows, run by scripts/test-windows.sh under Wine once its COM ports are
# mapped (WINEPREFIX, WINEPATH and the mapping are its). A file exported on Linux goes into the
# registry's 32-bit view with `reg import FILE /reg:32`; QorSerialCfg.exe then exports the same
# bytes and shows the same settings as on Linux. QorSerialCfg.exe --import of that file into a
# registry without the settings key puts it in the 32-bit view only, and a second import changes
# nothing.
# Usage: scripts/test-windows-fleet.sh <QorSerialCfg.exe> <Linux QorSerialCfg>
set -euo pipefail
exe=$1
linux_cfg=$2
work=$(mktemp -d)
trap '[[ -n ${QOR_KEEP:-} ]] || rm -rf "$work"' EXIT
key='HKLM\Software\XU\QOR\SerialCfg'
fail() { echo "test-windows-fleet.sh: $*" >&2; exit 1; }
win() { winepath -w "$1"; }

# The reference recorder on Linux: COM1 and COM5 (ports the Wine prefix has too, as links here to
# files of the test's own: no device is looked at), COM1 on camera 2 with table 2 at 19200 baud,
# COM5 not connected, two tables, and a value of another program in the key.
reference=$work/linux
mkdir -p "$reference/dosdevices"
for port in com1 com5; do
  : >"$reference/$port"
  ln -s "$reference/$port" "$reference/dosdevices/$port"
done
table() { local out="" k; for ((k = 0; k < 256; ++k)); do out+="${out:+,}$(printf %02x $(((k * $1) & 255)))"; done; echo "$out"; }
{
  printf 'Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\Software\\XU\\QOR\\SerialCfg]\n'
  printf '"TablesCount"=dword:00000002\n"Table-1"=hex:%s\n"Table-2"=hex:%s\n' "$(table 1)" "$(table 3)"
  printf '"COM1"=hex:01,00,00,00,02,00,00,00,00,4b,00,00,08,00,00,00,00,00,00,00,00,00,00,00,03,00,00,00\n'
  printf '"COM5"=hex:ff,ff,ff,ff,01,00,00,00,80,25,00,00,08,00,00,00,00,00,00,00,00,00,00,00,00,00,00,00\n'
  printf '"Installer note"="Шкаф 3, касса 2"\n'
} >"$reference/hklm.reg"
QOR_PREFIX=$reference "$linux_cfg" --export "$work/reference.reg"
QOR_PREFIX=$reference "$linux_cfg" --show --json >"$work/linux.json"

# The settings of COM1 and COM5 and the tables, without what describes the machine's devices.
settings_of() {
  python3 -c '
import json, sys
shown = json.load(open(sys.argv[1], encoding="utf-8"))
for port in shown["ports"]:
    port.pop("device"), port.pop("devicePresent")
shown["ports"] = sorted((p for p in shown["ports"] if p["name"] in ("COM1", "COM5")), key=lambda p: p["name"])
print(json.dumps(shown, sort_keys=True, ensure_ascii=False))
' "$1"
}
same_as_linux() {  # <what>: QorSerialCfg.exe's export and show are Linux's
  wine "$exe" --export "$(win "$work/windows.reg")" || fail "$1: --export failed"
  cmp "$work/reference.reg" "$work/windows.reg" || fail "$1: the export differs from Linux's"
  wine "$exe" --show --json | tr -d '\r' >"$work/windows.json" || fail "$1: --show --json failed"
  [[ $(settings_of "$work/windows.json") == "$(settings_of "$work/linux.json")" ]] ||
    fail "$1: --show --json differs from Linux's: $(settings_of "$work/windows.json")"
  grep -q '"tablesCount": 2' "$work/windows.json" || fail "$1: no tablesCount 2 in $(cat "$work/windows.json")"
}
only_in_32_bit_view() {  # <what>
  wine reg query "$key" /reg:32 /v TablesCount >/dev/null 2>&1 || fail "$1: no settings key in the 32-bit view"
  if wine reg query "$key" /reg:64 >/dev/null 2>&1; then fail "$1: the settings key is in the 64-bit view"; fi
}

wine reg delete "$key" /reg:32 /f >/dev/null 2>&1 || true
wine reg import "$(win "$work/reference.reg")" /reg:32 || fail "reg import refused the export"
only_in_32_bit_view "reg import"
same_as_linux "after reg import"

wine reg delete "$key" /reg:32 /f >/dev/null
out=$(wine "$exe" --import "$(win "$work/reference.reg")" | tr -d '\r') || fail "--import failed: $out"
grep -q '^настройки записаны$' <<<"$out" || fail "--import said: $out"
only_in_32_bit_view "--import"
same_as_linux "after --import"
out=$(wine "$exe" --import "$(win "$work/reference.reg")" | tr -d '\r') || fail "second --import failed: $out"
[[ $out == "без изменений" ]] || fail "the second --import said: $out"
echo "Fleet commands under Wine: reg import and --import give Linux's export and settings, in the 32-bit view."
