#!/usr/bin/env bash
# Builds the Debian package build/deb/qor_<version>_amd64.deb on a fresh Debian 12 machine
# (installing what the build and the checks need), with Debian's own build flags, and checks it:
# lintian (no errors), desktop-file-validate and appstreamcli (clean). Where this script may
# install packages (root, or sudo without a password), it also installs the package with dpkg,
# runs both programs from /usr/bin, finds the menu entries, manual pages, fleet guide and playbooks,
# and removes the package again, checking that every file it installed is gone.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/install-packages.sh
ensure_packages cmake ninja-build g++ qt6-base-dev qt6-translations-l10n fonts-dejavu-core librsvg2-bin \
  dpkg-dev file lintian desktop-file-utils appstream man-db

# Hardened and optimised as Debian builds its packages. CMake reads CXXFLAGS and LDFLAGS from the
# environment, not CPPFLAGS.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
eval "$(dpkg-buildflags --export=sh)"
export CXXFLAGS="$CXXFLAGS $CPPFLAGS"
build=build/deb-build
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE= -DQOR_TESTS=OFF -DQOR_BENCH=OFF
cmake --build "$build" -j "$(nproc)"
rm -rf build/deb
cpack --config "$build/CPackConfig.cmake" -B build/deb
deb=$(ls build/deb/qor_*_amd64.deb)
echo "== $deb: $(stat -c %s "$deb") bytes"
dpkg-deb --info "$deb"
dpkg-deb --contents "$deb"

echo "== lintian"
lintian --fail-on error --display-level '>=warning' --info "$deb"

echo "== desktop entries and metadata"
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$deb" "$unpacked"
desktop-file-validate "$unpacked"/usr/share/applications/*.desktop
appstreamcli validate --no-net --explain "$unpacked"/usr/share/metainfo/*.metainfo.xml

if [[ $(id -u) -eq 0 ]]; then
  sudo=""
elif sudo -n true 2>/dev/null; then
  sudo="sudo"
else
  echo "Package built and checked; installing it needs root or sudo, so that part is left out."
  exit 0
fi

echo "== installed with dpkg"
$sudo dpkg -i "$deb" || DEBIAN_FRONTEND=noninteractive $sudo apt-get install -f -y
dpkg-query -W -f='${Status}\n' qor | grep -q 'install ok installed'
mapfile -t files < <(dpkg -L qor | while read -r path; do [[ -f $path ]] && echo "$path"; done)
printf '%s\n' "${files[@]}"
/usr/bin/QorSerialCfg --version | grep -qx "QorSerialCfg $(dpkg-query -W -f='${Version}' qor)"
/usr/bin/ComFeeder --help | grep -q '^Использование: ComFeeder'
for entry in /usr/share/applications/ru.xu.QorSerialCfg.desktop /usr/share/applications/ru.xu.ComFeeder.desktop; do
  desktop-file-validate "$entry"
  # The command and the icon each entry names are what the package installed.
  exec_name=$(sed -n 's/^Exec=//p' "$entry")
  icon=$(sed -n 's/^Icon=//p' "$entry")
  command -v "$exec_name" >/dev/null
  test -f "/usr/share/icons/hicolor/scalable/apps/$icon.svg"
  test -f "/usr/share/icons/hicolor/48x48/apps/$icon.png"
done
man -w QorSerialCfg ComFeeder
man -L ru -w QorSerialCfg | grep -q '/ru/'
# The fleet guide and the playbooks with their role, where the guide's commands look for them.
test -f /usr/share/doc/qor/fleet.md
grep -q '/usr/share/qor/ansible/settings-linux.yml' /usr/share/doc/qor/fleet.md
for playbook in settings-linux.yml inventory-linux.yml settings-windows.yml inventory-windows.yml; do
  test -f "/usr/share/qor/ansible/$playbook"
done
for part in defaults/main.yml meta/main.yml tasks/main.yml tasks/inventory.yml README.md; do
  test -f "/usr/share/qor/ansible/roles/qor/$part"
done
# Every installed path the guide and the manual page name is there.
for named in $(grep -oh '/usr/share/[A-Za-z0-9_./-]*[A-Za-z0-9_]' /usr/share/doc/qor/fleet.md <(man -P cat QorSerialCfg 2>/dev/null) | sort -u); do
  test -e "$named" || { echo "the guide or the manual page names $named, which the package lacks" >&2; exit 1; }
done
if command -v ansible-playbook >/dev/null; then
  (cd / && ansible-playbook --syntax-check -i localhost, /usr/share/qor/ansible/settings-linux.yml \
     /usr/share/qor/ansible/inventory-linux.yml /usr/share/qor/ansible/settings-windows.yml \
     /usr/share/qor/ansible/inventory-windows.yml >/dev/null)
fi

echo "== removed with dpkg -r"
$sudo dpkg -r qor
left=0
for path in "${files[@]}"; do
  if [[ -e $path ]]; then echo "left behind: $path"; left=1; fi
done
((left == 0))
echo "Package built, checked, installed, run and removed: $deb"
