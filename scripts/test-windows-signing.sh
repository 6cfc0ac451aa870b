#!/usr/bin/env bash
# Builds the Windows packages signed (scripts/package-windows.sh) with a throwaway code-signing
# chain made here with openssl: a CA, and a leaf certificate for code signing (extended key usage
# codeSigning) that the CA issued. Then checks with osslsigncode that every program and DLL in the
# zip and in the installer, and the installer, carry a valid SHA-256 signature of that chain. Then
# the script's failures: a signer that fails on the installer (as a refused timestamp request
# would) leaves no new package and names the step; a missing .pfx or a wrong password is refused
# before anything is built; a .pfx made without a password signs with an empty one. The chain lives
# only as long as the run.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/install-packages.sh
ensure_packages openssl osslsigncode unzip msitools

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat >"$work/leaf.cnf" <<'CNF'
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
CNF
openssl req -x509 -newkey rsa:3072 -nodes -days 2 -subj "/CN=QorSerialCfg test CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -keyout "$work/ca.key" -out "$work/ca.pem" 2>/dev/null
openssl req -newkey rsa:3072 -nodes -subj "/O=XU/CN=XU test signer" -keyout "$work/leaf.key" -out "$work/leaf.csr" 2>/dev/null
openssl x509 -req -in "$work/leaf.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial -days 1 \
  -extfile "$work/leaf.cnf" -out "$work/leaf.pem" 2>/dev/null
password=$(openssl rand -hex 16)
openssl pkcs12 -export -inkey "$work/leaf.key" -in "$work/leaf.pem" -certfile "$work/ca.pem" \
  -passout "file:"<(printf '%s' "$password") -out "$work/signer.pfx"
openssl pkcs12 -export -inkey "$work/leaf.key" -in "$work/leaf.pem" -certfile "$work/ca.pem" \
  -passout pass: -out "$work/no-password.pfx"

version=$(sed -n 's/^project(QorSerial VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
zip=build/windows/QorSerialCfg-$version-win64.zip
msi=build/windows/QorSerialCfg-$version-x64.msi

# Every PE file of the zip and of the installer, and the installer itself, verify against the CA.
verify_packages() {
  rm -rf "$work/zip" "$work/msi"
  unzip -q "$zip" -d "$work/zip"
  msiextract -C "$work/msi" "$msi" >/dev/null
  local files=() file count=0
  while IFS= read -r -d '' file; do files+=("$file"); done < <(find "$work/zip" "$work/msi" -type f \
    \( -iname '*.exe' -o -iname '*.dll' \) -print0 | LC_ALL=C sort -z)
  files+=("$msi")
  for file in "${files[@]}"; do
    osslsigncode verify -CAfile "$work/ca.pem" -in "$file" >"$work/verify.txt" 2>&1 || true
    grep -q '^Signature verification: ok' "$work/verify.txt" || { echo "$file: no valid signature" >&2; exit 1; }
    grep -q 'Message digest algorithm *: SHA256' "$work/verify.txt" || { echo "$file: not signed with SHA-256" >&2; exit 1; }
    count=$((count + 1))
  done
  # Both programs, three Qt libraries, two plugins, three MinGW runtimes: in the zip and the MSI.
  ((count == 2 * 10 + 1)) || { echo "expected 21 signed files, verified $count" >&2; exit 1; }
  echo "verified $count signatures: every program and DLL of the zip and of the installer, and the installer"
}

QOR_SIGN_PKCS12=$work/signer.pfx QOR_SIGN_PASSWORD=$password bash scripts/package-windows.sh
verify_packages

# A signer that fails on the installer: no new package, and the step named.
mkdir -p "$work/stand-in"
cat >"$work/stand-in/osslsigncode" <<'SH'
#!/usr/bin/env bash
for argument in "$@"; do
  if [[ $argument == *.msi ]]; then
    echo "stand-in signer: the time-stamping server refused the request" >&2
    exit 1
  fi
done
exec /usr/bin/osslsigncode "$@"
SH
chmod +x "$work/stand-in/osslsigncode"
packages() { ls -l --time-style=full-iso build/windows/*.zip build/windows/*.msi && sha256sum "$zip" "$msi"; }
before=$(packages)
status=0
PATH=$work/stand-in:$PATH QOR_SIGN_PKCS12=$work/signer.pfx QOR_SIGN_PASSWORD=$password \
  bash scripts/package-windows.sh >/dev/null 2>"$work/failed.txt" || status=$?
((status == 1)) || { echo "a failed signing of the installer exited $status" >&2; exit 1; }
grep -q '^package-windows.sh: failed while signing the installer; no new package was put in build/windows$' "$work/failed.txt" ||
  { cat "$work/failed.txt" >&2; echo "the failed step is not named" >&2; exit 1; }
[[ $(packages) == "$before" ]] ||
  { echo "a failed signing left a new package in build/windows" >&2; exit 1; }
echo "a failed signing of the installer left build/windows as it was and named its step"

# Refused before anything is built: a .pfx that is not there, and a wrong password.
refused() {
  local expected=$1 status=0 started=$SECONDS
  shift
  env "$@" bash scripts/package-windows.sh >/dev/null 2>"$work/refused.txt" || status=$?
  ((status == 2)) || { cat "$work/refused.txt" >&2; echo "exit $status, not 2" >&2; exit 1; }
  [[ $(cat "$work/refused.txt") == "package-windows.sh: $expected" ]] ||
    { cat "$work/refused.txt" >&2; echo "expected: $expected" >&2; exit 1; }
  ((SECONDS - started < 60)) || { echo "refused only after $((SECONDS - started)) s" >&2; exit 1; }
}
refused "QOR_SIGN_PKCS12: $work/missing.pfx: no such readable file" \
  QOR_SIGN_PKCS12="$work/missing.pfx" QOR_SIGN_PASSWORD="$password"
refused "QOR_SIGN_PKCS12: $work/signer.pfx: not a PKCS#12 file, or QOR_SIGN_PASSWORD is not its password" \
  QOR_SIGN_PKCS12="$work/signer.pfx" QOR_SIGN_PASSWORD=wrong
refused "QOR_SIGN_PKCS12: $work/leaf.pem: not a PKCS#12 file, or QOR_SIGN_PASSWORD is not its password" \
  QOR_SIGN_PKCS12="$work/leaf.pem" QOR_SIGN_PASSWORD="$password"
echo "a missing .pfx, a wrong password and a file that is no PKCS#12 are refused before the build"

# A .pfx made without a password signs with an empty one.
QOR_SIGN_PKCS12=$work/no-password.pfx QOR_SIGN_PASSWORD='' bash scripts/package-windows.sh >/dev/null
verify_packages
echo "Every program and DLL in the zip and the installer, and the installer, are signed and verify against the test CA."
