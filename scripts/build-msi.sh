#!/usr/bin/env bash
# Builds the Windows installer from a package folder that scripts/package-windows.sh staged:
# packaging/windows/QorSerialCfg.wxs with the folder's files (listed by wixl-heat), its Russian
# texts put in by packaging/windows/msi_texts.py.
# Usage: scripts/build-msi.sh <package folder> <icons folder> <version> <output .msi>
set -euo pipefail
# wixl finds sources by paths relative to where it runs.
stage=$(realpath --relative-to=. "$1")
icons=$(realpath --relative-to=. "$2")
version=$3
out=$4
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$stage" && find . -type f | sed 's|^\./||' | LC_ALL=C sort) |
  wixl-heat -p "" --var var.SourceDir --directory-ref INSTALLDIR --component-group Files --win64 >"$work/heat.wxs"
# wixl-heat puts the top folder's files in a folder named "." inside INSTALLDIR: a second folder
# entry for the same place, which a removal leaves behind, empty. Its components go straight into
# INSTALLDIR instead.
python3 - "$work/heat.wxs" "$work/files.wxs" <<'PY'
import sys
import xml.etree.ElementTree as ET

NS = "http://schemas.microsoft.com/wix/2006/wi"
ET.register_namespace("", NS)
tree = ET.parse(sys.argv[1])


def flatten(parent):
    children = []
    for child in list(parent):
        flatten(child)
        if child.tag == f"{{{NS}}}Directory" and child.get("Name") == ".":
            children.extend(child)
        else:
            children.append(child)
    parent[:] = children


flatten(tree.getroot())
tree.write(sys.argv[2], encoding="utf-8", xml_declaration=True)
PY
python3 "$root/packaging/windows/msi_texts.py" hide "$root/packaging/windows/QorSerialCfg.wxs" "$work/product.wxs" \
  "$work/texts.json"
rm -f "$out"
size_kib=$(du -sk --apparent-size "$stage" | cut -f1)
wixl -a x64 -D Version="$version" -D SourceDir="$stage" -D IconDir="$icons" -D Win64=yes -D SizeKiB="$size_kib" -o "$out" \
  "$work/product.wxs" "$work/files.wxs"
python3 "$root/packaging/windows/msi_texts.py" show "$out" "$work/texts.json"
# The registry values are written once the "Programs and Features" entry is (after PublishProduct,
# before InstallFinalize), so that the entry keeps the size the package gives it: wixl takes no
# other place for a standard action.
msiinfo export "$out" InstallExecuteSequence >"$work/InstallExecuteSequence.idt"
awk -F '\t' -v OFS='\t' '$1 == "WriteRegistryValues" { $3 = 6500 } { print }' "$work/InstallExecuteSequence.idt" \
  >"$work/sequence.idt"
mv "$work/sequence.idt" "$work/InstallExecuteSequence.idt"
msibuild "$out" -i "$work/InstallExecuteSequence.idt"
