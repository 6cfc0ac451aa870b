#!/usr/bin/env bash
# Installs what is missing (Debian 12), builds QorSerialCfg and starts it on the default settings
# store: $QOR_PREFIX/hklm.reg, else ${XDG_DATA_HOME:-$HOME/.local/share}/qor/hklm.reg.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/install-packages.sh
ensure_packages cmake ninja-build g++ qt6-base-dev qt6-translations-l10n fonts-dejavu-core librsvg2-bin

cmake -S . -B build/app -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQOR_TESTS=OFF -DQOR_BENCH=OFF >/dev/null
cmake --build build/app --target QorSerialCfg
exec build/app/ui/QorSerialCfg "$@"
