#!/usr/bin/env bash
# Builds the Windows x86-64 side (Debian's MinGW-w64, with Qt for Windows from
# scripts/build-qt-mingw.sh, cached after its first run) and runs its tests under Wine, in a Wine
# prefix made afresh for the run.
#
# No test opens a real serial device. Wine's defaults make COM1 the machine's first serial device
# node, which on these machines is the console, so every port the tests use is mapped
# (HKLM\Software\Wine\Ports) to a pseudo-terminal of tools/pty_pair before any program runs: COM5
# and COM6 to its two joined ends, and COM1 (ComFeeder's fixed "com1") to the first of them. The
# links Wine made from the mapping are checked before any test runs. Wine runs in a private mount
# namespace of its own.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/install-packages.sh
ensure_packages cmake ninja-build g++ g++-mingw-w64-x86-64-posix googletest librsvg2-bin wine wine64 qt6-base-dev qt6-translations-l10n \
  xvfb xauth util-linux unzip zip xdotool imagemagick openbox fonts-dejavu-core python3

if [[ ${1:-} != --in-namespace ]]; then
  qt=$(bash scripts/build-qt-mingw.sh | tail -1)
  build=build/windows
  mkdir -p "$build"
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$qt/lib/cmake/Qt6/qt.toolchain.cmake" \
    -DQT_CHAINLOAD_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
    -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
    -DCMAKE_CROSSCOMPILING_EMULATOR="$PWD/scripts/wine-run.sh" -DQOR_BENCH=OFF
  # The packages, signed with a throwaway chain and their signatures verified; the installer test
  # below installs that signed package.
  bash scripts/test-windows-signing.sh
  g++ -O2 -Wall -Wextra -Werror tools/pty_pair.cpp -lutil -o "$build/pty_pair"
  g++ -std=c++20 -O2 -Wall -Wextra -Werror -I. tools/cash_register.cpp -o "$build/cash_register"
  # The Linux program, whose exports the fleet commands under Wine must match.
  linux_cfg=${QOR_LINUX_CFG:-}
  if [[ -z $linux_cfg ]]; then
    cmake -S . -B build/linux-cli -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQOR_TESTS=OFF -DQOR_BENCH=OFF >/dev/null
    cmake --build build/linux-cli -j "$(nproc)" --target QorSerialCfg
    linux_cfg=$PWD/build/linux-cli/ui/QorSerialCfg
  fi
  "$build/pty_pair" >"$build/pty_pair.lines" &
  pair=$!
  trap 'kill $pair 2>/dev/null || true' EXIT
  for _ in $(seq 50); do [[ -s $build/pty_pair.lines ]] && break; sleep 0.1; done
  read -r line_a line_b <"$build/pty_pair.lines"
  # As root, a mount namespace of its own; otherwise in a user namespace too, where this user is
  # root of that namespace alone.
  as_root=()
  [[ $(id -u) -eq 0 ]] || as_root=(--map-root-user)
  QOR_QT="$qt" QOR_LINE_A="$line_a" QOR_LINE_B="$line_b" QOR_LINUX_CFG=$(realpath "$linux_cfg") \
    unshare "${as_root[@]}" --mount --propagation private "$0" --in-namespace "$@"
  exit
fi

# Inside the namespace from here on; the arguments after --in-namespace are ctest's (e.g. -R main_form).
shift
build=build/windows

export WINEPREFIX=$PWD/$build/wine-prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wineserver -k 2>/dev/null || true
# Wine links every serial device node of the machine to a free COM number (COM2 here, once COM1 is
# mapped); in this namespace each such node is /dev/null, for the wineserver started in here.
for node in /dev/ttyS* /dev/ttyUSB* /dev/ttyACM*; do
  [[ -e $node ]] && mount --bind /dev/null "$node"
done
rm -rf "$WINEPREFIX"
wineboot --init >/dev/null 2>&1
wine reg add 'HKLM\Software\Wine\Ports' /v COM1 /d "$QOR_LINE_A" /f >/dev/null
wine reg add 'HKLM\Software\Wine\Ports' /v COM5 /d "$QOR_LINE_A" /f >/dev/null
wine reg add 'HKLM\Software\Wine\Ports' /v COM6 /d "$QOR_LINE_B" /f >/dev/null
wineserver -k
wineserver -w
wine cmd /c exit 0 >/dev/null 2>&1  # Wine makes its port links again, from the mapping
for port in com5:"$QOR_LINE_A" com6:"$QOR_LINE_B" com1:"$QOR_LINE_A"; do
  link=$WINEPREFIX/dosdevices/${port%%:*}
  if [[ $(readlink "$link") != "${port#*:}" ]]; then
    echo "test-windows.sh: $link is $(readlink "$link" || echo missing), not ${port#*:}" >&2
    exit 1
  fi
done
# The wineserver that opens the devices is this namespace's, where the nodes above are /dev/null.
for server in $(pgrep -x wineserver); do
  if tr '\0' '\n' </proc/"$server"/environ | grep -qxF "WINEPREFIX=$WINEPREFIX" &&
    [[ $(readlink /proc/"$server"/ns/mnt) != $(readlink /proc/self/ns/mnt) ]]; then
    echo "test-windows.sh: the wineserver of $WINEPREFIX runs outside this mount namespace" >&2
    exit 1
  fi
done

# The DLLs the programs need: Qt's, and the MinGW runtime's.
gcc_dlls=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libstdc++-6.dll)")
WINEPATH="$(winepath -w "$QOR_QT/bin");$(winepath -w "$gcc_dlls");$(winepath -w /usr/x86_64-w64-mingw32/lib)"
# COM1 is now the pseudo-terminal joined to COM6: the sender's tests may open it.
export WINEPATH QOR_TEST_COM_A=COM5 QOR_TEST_COM_B=COM6 QOR_TEST_COM1_IS_JOINED=yes

# Built in here, as test discovery runs the test programs under Wine. The tests then run on a
# virtual display, for the programs started with Windows' own window system (Wine's desktop starts
# with the first program after wineserver, so wineserver starts again on that display).
cmake --build "$build" -j "$(nproc)"
wineserver -k 2>/dev/null || true  # none may be left running
wineserver -w
xvfb-run -a -s "-screen 0 1280x1024x24" ctest --test-dir "$build" --output-on-failure "$@"

version=$(wine "$build/ui/QorSerialCfg.exe" --version | tr -d '\r')
[[ $version == "QorSerialCfg $(sed -n 's/^project(QorSerial VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)" ]]

# The packaged programs, unpacked alone (no WINEPATH: the package must hold all they need), on a
# virtual display. QorSerialCfg on an empty prefix makes the settings key on its first start, in the
# 32-bit view, with one recoding table; closed as a user closes it, it ends with code 0. ComFeeder
# sends check1.txt to its COM1 (here the joined line, read on its far end) and ends with code 0
# too. With QOR_WINE_SCREENSHOTS set to a folder, both windows are photographed there.
rm -rf "$build/smoke"
mkdir -p "$build/smoke/files"
unzip -q "$(ls build/windows/QorSerialCfg-*-win64.zip | head -1)" -d "$build/smoke"
# The zip carries the fleet guide and the playbooks, and its README names the commands.
for shipped in fleet/fleet.md fleet/ansible/settings-windows.yml fleet/ansible/inventory-windows.yml \
  fleet/ansible/roles/qor/tasks/main.yml fleet/ansible/roles/qor/meta/main.yml; do
  [[ -f $(echo "$build"/smoke/QorSerialCfg-*-win64)/$shipped ]] || { echo "the zip lacks $shipped" >&2; exit 1; }
done
grep -q 'QorSerialCfg.exe --import reference.reg' "$build"/smoke/QorSerialCfg-*-win64/README.txt ||
  { echo "the zip's README.txt names no command" >&2; exit 1; }
grep -q 'распакуйте архив' "$build"/smoke/QorSerialCfg-*-win64/README.txt ||
  { echo "the zip's README.txt does not say how to unpack it" >&2; exit 1; }
# The packaged programs' version resource and manifest, as Windows reads them.
packaged=$(winepath -w "$(realpath "$(ls -d "$build"/smoke/QorSerialCfg-*-win64)")")
QOR_PACKAGED_PROGRAMS=$packaged wine "$build/tests/platform/platform_tests.exe" \
  --gtest_filter='CommandLine.BothProgramsCarryTheirIdentityAndManifest' >"$build/resources.txt" 2>&1 &&
  grep -q 'PASSED  \] 1 test' "$build/resources.txt" ||
  { tr -d '\r' <"$build/resources.txt" >&2; echo "the packaged programs' resources are not as they should be" >&2; exit 1; }
echo "The packaged programs carry their version resource and manifest."
# No wineserver of the steps above may stay: Wine's desktop is started again, on the virtual display
# (one started without it takes no close message).
wineserver -k
wineserver -w
printf 'Hello from COM1' >"$build/smoke/files/check1.txt"
env -u WINEPATH xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
  set -euo pipefail
  package=$(realpath "$(ls -d "$1"/QorSerialCfg-*-win64)")
  shots=${QOR_WINE_SCREENSHOTS:-}
  if [[ -n $shots ]]; then
    openbox >/dev/null 2>&1 &
    sleep 1
  fi
  ends_within() {  # <pid> <seconds>: 0 when the process ended in time (its code in $code)
    local _
    for _ in $(seq $(($2 * 10))); do
      if ! kill -0 "$1" 2>/dev/null; then
        code=0
        wait "$1" || code=$?
        return 0
      fi
      sleep 0.1
    done
    return 1
  }
  photograph() {  # <window title> <file>
    [[ -n $shots ]] || return 0
    local window
    window=$(xdotool search --onlyvisible --name "^$1\$" | head -1)
    import -frame -window "$window" "$shots/$2" && echo "saved $shots/$2"
  }

  wine "$package/QorSerialCfg.exe" &
  app=$!
  key="HKLM\\Software\\XU\\QOR\\SerialCfg"
  for _ in $(seq 120); do
    wine reg query "$key" /v TablesCount /reg:32 >/dev/null 2>&1 && break
    sleep 0.5
  done
  sleep 2
  photograph QorSerialCfg wine-qorserialcfg.png
  wine taskkill /im QorSerialCfg.exe >/dev/null 2>&1 || true
  ends_within $app 30 || { wine taskkill /f /im QorSerialCfg.exe >/dev/null 2>&1; echo "QorSerialCfg did not close" >&2; exit 1; }
  query=$(wine reg query "$key" /reg:32 | tr -d "\r")
  echo "$query"
  grep -Eq "^ +TablesCount +REG_DWORD +0x1$" <<<"$query" || { echo "no TablesCount 1 in the 32-bit view" >&2; exit 1; }
  grep -Eq "^ +Table-1 +REG_BINARY " <<<"$query" || { echo "no Table-1 in the 32-bit view" >&2; exit 1; }
  [[ $code -eq 0 ]] || { echo "QorSerialCfg ended with code $code" >&2; exit 1; }

  expected=$(cat "$1/files/check1.txt")
  timeout 0.5 cat "$QOR_LINE_B" >/dev/null || true  # what earlier tests left on the line
  (cd "$1/files" && exec wine "$package/ComFeeder.exe") &
  feeder=$!
  got=$(timeout 15 head -c ${#expected} "$QOR_LINE_B" || true)
  photograph Form1 wine-comfeeder.png
  wine taskkill /im ComFeeder.exe >/dev/null 2>&1 || true
  ends_within $feeder 30 || { wine taskkill /f /im ComFeeder.exe >/dev/null 2>&1; echo "ComFeeder did not close" >&2; exit 1; }
  [[ $got == "$expected" ]] || { echo "ComFeeder sent \"$got\", not check1.txt" >&2; exit 1; }
  [[ $code -eq 0 ]] || { echo "ComFeeder ended with code $code" >&2; exit 1; }
  echo "Both packaged programs ran: the settings key made, check1.txt sent on COM1."
' smoke "$build/smoke"

# The fleet commands: reg import and QorSerialCfg.exe against Linux's exports.
bash scripts/test-windows-fleet.sh "$build/ui/QorSerialCfg.exe" "$QOR_LINUX_CFG"
# Line detection on Windows' serial API: COM5 and the joined line, with a cash register behind it.
bash scripts/test-windows-detect.sh "$build/ui/QorSerialCfg.exe" "$build/cash_register" "$QOR_LINE_A" "$QOR_LINE_B" \
  "$build/tests/ui/installer_tools_test.exe"
# The installer: install, upgrade from an older build, run, remove (the settings key the fleet
# commands left stays as it is).
bash scripts/test-windows-msi.sh "${version#QorSerialCfg }"
wineserver -k
echo "Windows build and its tests passed under Wine ($version)."
