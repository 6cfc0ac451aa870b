#!/usr/bin/env bash
# Writes the recoding tables of the code page presets as C++ (the file named by $1), from the
# build machine's iconv: entry b of a page is the Windows-1251 byte of the character that byte b
# means in that page, b itself below 0x20, and "?" where Windows-1251 has no such character (or
# the page gives the byte no character). One line per page: its iconv name, its title, 256 bytes.
set -euo pipefail
out=${1:?usage: code-page-tables.sh OUTPUT}

# iconv name | title shown to the user
pages=(
  "CP866|CP866 (DOS, кассовые аппараты)"
  "KOI8-R|KOI8-R"
  "KOI8-U|KOI8-U"
  "ISO-8859-5|ISO-8859-5"
  "MAC-CYRILLIC|MacCyrillic"
  "CP1125|CP1125 (украинская DOS)"
  "MIK|MIK (болгарская DOS)"
  "CP1251|Windows-1251 (без перекодировки)"
  "ASCII|ASCII (верхняя половина - \"?\")"
)

# Bytes 0x20..0xFF, each on a line of its own: iconv -c drops what it cannot convert (an invalid
# byte of the page, or a character Windows-1251 lacks), which leaves that line empty. Line feed is
# the same byte in every one of these pages.
sample=$(mktemp)
trap 'rm -f "$sample" "$out.tmp"' EXIT
for ((b = 0x20; b <= 0xFF; b++)); do printf "\\x$(printf %02x "$b")\n"; done >"$sample"

{
  echo "// Made by scripts/code-page-tables.sh from the build machine's iconv. Do not edit."
  for page in "${pages[@]}"; do
    name=${page%%|*}
    title=${page#*|}
    # Each output line: its bytes in decimal, or nothing for a dropped character.
    mapfile -t lines < <(iconv -c -f "$name" -t CP1251 "$sample" | od -An -v -tu1 -w1 |
      awk 'BEGIN { line = "" } $1 == 10 { print line; line = ""; next } { line = line (line == "" ? "" : " ") $1 }')
    if ((${#lines[@]} != 224)); then
      echo "code-page-tables.sh: iconv gave ${#lines[@]} lines for $name, not 224" >&2
      exit 1
    fi
    entries=()
    for ((b = 0; b < 0x20; b++)); do entries+=("$b"); done
    for line in "${lines[@]}"; do
      if [[ $line =~ ^[0-9]+$ ]]; then entries+=("$line"); else entries+=(63); fi
    done
    printf '{"%s", "%s", {%s}},\n' "$name" "${title//\"/\\\"}" "$(IFS=,; echo "${entries[*]}")"
  done
} >"$out.tmp"
mv "$out.tmp" "$out"
