#!/usr/bin/env bash
# Builds the Windows packages signed (scripts/package-windows.sh) with a throwaway code-signing
# chain made here with openssl: a CA, and a leaf certificate for code signing (extended key usage
# codeSigning) that the CA issued. Then checks with osslsigncode that both programs in the zip and
# the installer carry a valid signature of that chain. The chain lives only as long as the run.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/install-packages.sh
ensure_packages openssl osslsigncode unzip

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

QOR_SIGN_PKCS12=$work/signer.pfx QOR_SIGN_PASSWORD=$password bash scripts/package-windows.sh

version=$(sed -n 's/^project(QorSerial VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
unzip -q "build/windows/QorSerialCfg-$version-win64.zip" "*/QorSerialCfg.exe" "*/ComFeeder.exe" -d "$work/zip"
for file in "$work"/zip/*/QorSerialCfg.exe "$work"/zip/*/ComFeeder.exe "build/windows/QorSerialCfg-$version-x64.msi"; do
  echo "osslsigncode verify $(basename "$file"):"
  osslsigncode verify -CAfile "$work/ca.pem" -in "$file" | tee "$work/verify.txt" |
    grep -E '^(Message digest algorithm|Current message digest|Calculated message digest|Signer #0|[[:space:]]+Subject|Signature verification|Number of verified)' || true
  grep -q '^Signature verification: ok' "$work/verify.txt" || { echo "$file: no valid signature" >&2; exit 1; }
  grep -q 'Message digest algorithm *: SHA256' "$work/verify.txt" || { echo "$file: not signed with SHA-256" >&2; exit 1; }
done
echo "Both programs in the zip and the installer are signed and verify against the test CA."
