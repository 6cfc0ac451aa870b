#!/usr/bin/env bash
# Builds Qt 6 for Windows x86-64 (Core, Gui, Widgets, Test; the windows and offscreen platform
# plugins; shared, so that it ships as DLLs beside the programs, as its LGPL asks) from Debian's
# own qt6-base source, the version the Linux build uses, with Debian's MinGW-w64 compilers. The
# result is cached outside the checkout, keyed by version and options, so that only the first run
# on a machine pays for it (about an hour of CPU on two cores). Prints the installed Qt's folder
# on its last line.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
source scripts/install-packages.sh
ensure_packages cmake ninja-build g++-mingw-w64-x86-64-posix qt6-base-dev qt6-base-dev-tools dpkg-dev xz-utils gpgv

version=$(dpkg-query -W -f='${Version}' qt6-base-dev)  # 6.4.2+dfsg-10 on Debian 12
options=(
  -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON
  -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF
  -DFEATURE_network=OFF -DFEATURE_sql=OFF -DFEATURE_dbus=OFF -DFEATURE_printsupport=OFF
  -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF -DFEATURE_vulkan=OFF -DFEATURE_pkg_config=OFF
  -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_png=OFF -DFEATURE_system_harfbuzz=OFF
  -DFEATURE_system_freetype=OFF -DFEATURE_freetype=ON -DFEATURE_jpeg=OFF -DFEATURE_gif=OFF
  -DFEATURE_tabletevent=OFF  # Debian's source leaves out the Wintab header that tablet input needs
  -DINPUT_opengl=no  # rather than FEATURE_opengl=OFF, which leaves dynamic OpenGL on and the windows plugin unbuildable
)
key=$(printf '%s\n' "$version" "${options[@]}" "$(cat cmake/mingw-w64-x86_64.cmake)" | sha256sum | cut -c1-12)
cache=${XDG_CACHE_HOME:-$HOME/.cache}/qor
prefix=$cache/qt-${version%%+*}-mingw64-$key
if [[ -f $prefix/.complete ]]; then
  echo "$prefix"
  exit 0
fi

# A build of this very key may be at hand as an archive beside the checkout (QOR_QT_ARCHIVES, by
# default ../shared/cache): it is taken only when its name carries this key and its checksum is
# the one listed beside it; anything else builds from source, as on any user's machine.
archives=${QOR_QT_ARCHIVES:-$root/../shared/cache}
archive=$archives/$(basename "$prefix").tar.xz
if [[ -f $archive && -f $archives/SHA256SUMS ]]; then
  want=$(awk -v f="$(basename "$archive")" '$2 == f || $2 == "*" f { print $1 }' "$archives/SHA256SUMS")
  have=$(sha256sum <"$archive" | cut -d' ' -f1)
  if [[ -n $want && $want == "$have" ]]; then
    echo "Qt for Windows: unpacking $archive (checksum $have)" >&2
    mkdir -p "$cache"
    partial=$(mktemp -d "$cache/unpack.XXXXXX")
    tar -xJf "$archive" -C "$partial"
    if [[ -f $partial/$(basename "$prefix")/.complete ]]; then
      rm -rf "$prefix"
      mv "$partial/$(basename "$prefix")" "$prefix"
      rm -rf "$partial"
      echo "$prefix"
      exit 0
    fi
    rm -rf "$partial"
    echo "Qt for Windows: $archive holds no complete build; building from source" >&2
  else
    echo "Qt for Windows: $archive does not match its checksum; building from source" >&2
  fi
fi

# The machine's deb entries as deb-src entries, for a private apt state: the machine's own
# sources and lists stay as they are.
deb_src_entries() {
  local file line name value types uris suites components keyring u s
  emit() {
    [[ " $types " == *" deb "* && -n $uris ]] || return 0
    for u in $uris; do
      for s in $suites; do
        echo "deb-src [signed-by=${keyring:-/usr/share/keyrings/debian-archive-keyring.gpg}] $u $s $components"
      done
    done
  }
  for file in /etc/apt/sources.list.d/*.sources; do
    [[ -e $file ]] || continue
    types="" uris="" suites="" components="" keyring=""
    while IFS= read -r line || [[ -n $line ]]; do
      if [[ -z ${line//[[:space:]]/} ]]; then
        emit
        types="" uris="" suites="" components="" keyring=""
        continue
      fi
      [[ $line == \#* ]] && continue
      name=${line%%:*}
      value=${line#*:}
      value=${value# }
      case $name in
        Types) types=$value ;;
        URIs) uris=$value ;;
        Suites) suites=$value ;;
        Components) components=$value ;;
        Signed-By) keyring=$value ;;
      esac
    done <"$file"
    emit
  done
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [[ -e $file ]] && sed -n 's/^deb \(.*\)$/deb-src \1/p' "$file"
  done
  return 0
}

work=$cache/qt-work-$key
mkdir -p "$work"
cd "$work"
if [[ ! -f source/.unpacked ]]; then
  rm -rf apt download source
  mkdir -p apt/lists/partial apt/cache/archives/partial download
  deb_src_entries >apt/sources.list
  apt_private=(-o APT::Sandbox::User=root -o Dir::Etc::SourceList="$work/apt/sources.list" -o Dir::Etc::SourceParts=/dev/null
               -o Dir::State::Lists="$work/apt/lists" -o Dir::Cache="$work/apt/cache")
  apt-get "${apt_private[@]}" update
  (cd download && apt-get "${apt_private[@]}" source --download-only "qt6-base=$version")
  dpkg-source -x download/*.dsc source
  touch source/.unpacked
fi

# moc, rcc and uic come from the machine's own Qt of the same version.
cmake -S source -B build -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  -DCMAKE_INSTALL_PREFIX="$prefix" "${options[@]}"
cmake --build build -j "$(nproc)"
cmake --install build
touch "$prefix/.complete"
echo "$prefix"
