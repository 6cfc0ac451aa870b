#!/usr/bin/env bash
# Runs a Windows program under Wine, for ctest (the Windows build's CMAKE_CROSSCOMPILING_EMULATOR).
# A Windows program without a console sends what Qt and Qt Test print to the debugger
# (OutputDebugString); those lines come back here on standard error, so that test logs read as on
# Linux. The program's exit code is this script's.
export WINEDEBUG=-all,+debugstr
# Wine cuts a long message short and ends it with "..." after the quote: it is shown so, marked.
wine "$@" 2> >(sed -n '
  s/^[0-9a-f]*:warn:debugstr:OutputDebugString[AW] "\(.*\)"\.\.\.$/\1 [cut short by Wine]/; t found
  s/^[0-9a-f]*:warn:debugstr:OutputDebugString[AW] "\(.*\)"$/\1/; T
  :found
  s/\\n$//; s/\\n/\n/g; s/\\t/\t/g; s/\\"/"/g; p' >&2)
code=$?
wait  # for the last lines
exit $code
