#!/usr/bin/env bash
# Installs what the build and the tests need (Debian 12), then builds and runs every test twice:
# a normal build (with the fleet playbooks run by ansible-core), and one under AddressSanitizer
# and UndefinedBehaviorSanitizer; then runs the
# .reg parser's fuzzer for QOR_FUZZ_SECONDS (60 by default); then builds the Windows side and runs
# its tests under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/install-packages.sh
ensure_packages cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev libgmock-dev libbenchmark-dev \
  util-linux qt6-base-dev qt6-translations-l10n fonts-dejavu-core librsvg2-bin ansible-core ansible ansible-lint \
  xvfb xauth dbus-daemon at-spi2-core python3-pyatspi openbox

jobs=$(nproc)
run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@"
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

run_suite build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo
# The fleet playbooks, run by ansible-core on this machine against the release build.
bash scripts/test-fleet.sh build/release
run_suite build/sanitize -DCMAKE_BUILD_TYPE=Debug -DQOR_SANITIZE=ON -DQOR_BENCH=OFF

# The fuzzer: clang's libFuzzer with ASan and UBSan, seeded from the .reg fixtures; it parses and
# writes each input, then runs the start-up load and two saves on it.
cmake -S . -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQOR_FUZZ=ON -DQOR_TESTS=OFF -DQOR_BENCH=OFF
cmake --build build/fuzz -j "$jobs" --target reg_file_fuzzer
corpus=build/fuzz/corpus
rm -rf "$corpus" && mkdir -p "$corpus"
cp tests/platform/fixtures/*.reg tests/store/fixtures/*.reg "$corpus"/
build/fuzz/fuzz/reg_file_fuzzer -max_total_time="${QOR_FUZZ_SECONDS:-60}" -max_len=8192 \
  -detect_leaks=1 -print_final_stats=1 "$corpus"

# The Windows build and its tests under Wine (Qt for Windows is built on the first run, then
# cached outside the checkout).
QOR_LINUX_CFG=$PWD/build/release/ui/QorSerialCfg bash scripts/test-windows.sh
echo "All tests passed."
