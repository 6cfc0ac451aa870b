#!/usr/bin/env bash
# Line detection on Windows' serial API, run by scripts/test-windows.sh under Wine once COM5 is
# its first pseudo-terminal (joined by tools/pty_pair to the second): tools/cash_register plays a
# cash register on the second and writes what a UART at the speed QorSerialCfg.exe set on COM5
# would take, and `QorSerialCfg.exe --detect-line COM5 --json` must name the true speed, data
# bits and code page. Then the monitor's "Определить параметры линии" on the same line: the UI
# test's slot for it, which ctest alone skips, must find it and apply it.
# Usage: scripts/test-windows-detect.sh <QorSerialCfg.exe> <cash_register> <COM5's pty> <the joined pty> <installer_tools_test.exe>
set -euo pipefail
exe=$1
register=$2
line_a=$3
line_b=$4
ui_test=$5
work=$(mktemp -d)
pid=
trap '[[ -n $pid ]] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
fail() { echo "test-windows-detect.sh: $*" >&2; exit 1; }

start_register() {  # <baud> <framing> <code page> <receipt text, UTF-8> [every: seconds between receipts]
  printf '%s' "$4" | iconv -f UTF-8 -t "$3" >"$work/receipt.bin"
  : >"$work/ready"
  "$register" "$line_a" "$line_b" "$1" "$2" "$work/receipt.bin" ${5:+"$5"} >"$work/ready" &
  pid=$!
  for _ in $(seq 100); do [[ -s $work/ready ]] && break; sleep 0.1; done
  [[ -s $work/ready ]] || fail "cash_register did not start"
}

check() {  # <baud> <framing> <code page> <receipt text, UTF-8> [every]
  start_register "$@"
  # Exit 0: a clear answer; 3 would be an uncertain one.
  wine "$exe" --detect-line COM5 --seconds 20 --json | tr -d '\r' >"$work/found.json" || fail "$1 $2 $3: --detect-line failed"
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  pid=
  python3 - "$work/found.json" "$1" "${2:0:1}" "$3" <<'PY' || fail "$1 $2 $3: $(cat "$work/found.json")"
import json, sys
first = json.load(open(sys.argv[1], encoding="utf-8"))["candidates"][0]
assert first["baud"] == int(sys.argv[2]), first
assert first["dataBits"] == int(sys.argv[3]), first
assert sys.argv[4] == "ASCII" or first["codePage"] == sys.argv[4], first
PY
}

check 9600 8N1 CP866 $'КАССОВЫЙ ЧЕК N 1234\r\nМолоко 3,2% 1л 2 x 89.90\r\nХлеб бородинский 1 x 45.00\r\nИТОГО: 224.80\r\n'
check 2400 7E1 ASCII $'RECEIPT NO 1234\r\nMILK 3.2% 1L 2 x 89.90\r\nRYE BREAD 1 x 45.00\r\nTOTAL: 224.80\r\n'
# A receipt every 4 seconds, a quarter of a second long at 19200 baud.
receipt=$'КАССОВЫЙ ЧЕК N 5678\r\nМолоко 3,2% 1л 2 x 89.90\r\nХлеб бородинский 1 x 45.00\r\nСыр российский 1 x 312.00\r\nИТОГО: 536.80\r\n'
check 19200 8N1 CP1251 "$receipt$receipt$receipt" 4

start_register 4800 8N1 KOI8-R $'КАССОВЫЙ ЧЕК N 77\r\nКефир 1% 1 x 64.50\r\nСыр российский 1 x 312.00\r\nИТОГО: 376.50\r\n'
# A test program has no console: what Qt Test says comes through the debugger channel, as in ctest.
QOR_TEST_DETECT_LINE="COM5 4800 8 KOI8-R" bash "$(dirname "$0")/wine-run.sh" "$ui_test" -platform offscreen \
  theMonitorFindsTheLineOnWindows 2>&1 | tr -d '\r' >"$work/ui.log" || fail "the monitor's detection: $(cat "$work/ui.log")"
grep -q "^PASS   : InstallerToolsTest::theMonitorFindsTheLineOnWindows()" "$work/ui.log" ||
  fail "the monitor's detection did not pass: $(cat "$work/ui.log")"
kill "$pid"
wait "$pid" 2>/dev/null || true
pid=
echo "Line detection under Wine: 9600 8N1 CP866, 2400 7E1 and 19200 8N1 CP1251 in receipts 4 s apart named from the traffic on COM5, 4800 8N1 KOI8-R found and applied in the monitor."
