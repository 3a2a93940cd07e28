#!/usr/bin/env bash
# Keys across the stand-in and the openssl program. openssl makes PEM keys (PKCS #1, PKCS #8,
# encrypted PKCS #8, both public forms) that the stand-in must read; the stand-in writes its
# keys of both forms, which openssl must read with the same modulus.
#   check_rsa_keys.sh <openssl> [emulator words...] <test program>
set -euo pipefail
openssl="$1"
shift
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$openssl" genrsa -out "$dir/k.pem" 1024 2> /dev/null
"$openssl" rsa -in "$dir/k.pem" -traditional -out "$dir/k.pkcs1.pem" 2> /dev/null
"$openssl" pkcs8 -topk8 -in "$dir/k.pem" -v2 aes-256-cbc -passout pass:pass-phrase -out "$dir/k.enc.pem"
"$openssl" rsa -in "$dir/k.pem" -pubout -out "$dir/k.pub.pem" 2> /dev/null
"$openssl" rsa -in "$dir/k.pem" -RSAPublicKey_out -out "$dir/k.rsapub.pem" 2> /dev/null
"$openssl" rsa -in "$dir/k.pem" -noout -modulus | sed 's/^Modulus=//' > "$dir/k.modulus"
YW_RSA_KEY_DIR="$dir" "$@" --gtest_also_run_disabled_tests --gtest_filter='YwclStandinRsa.DISABLED_ExchangesKeyFilesWithOpenssl' > "$dir/run.log" 2>&1 ||
  { cat "$dir/run.log"; exit 1; }
grep -q 'SKIPPED' "$dir/run.log" && { cat "$dir/run.log"; exit 1; }
for f in pri.pkcs1.der pri.pkcs8.der pub.pkcs1.der pub.spki.der modulus.txt; do
  test -s "$dir/$f" || { echo "missing $f"; cat "$dir/run.log"; exit 1; }
done
want=$(tr 'a-f' 'A-F' < "$dir/modulus.txt")
check() {
  local got
  got=$("$openssl" "$@" -noout -modulus | sed 's/^Modulus=//')
  if [ "$got" != "$want" ]; then echo "modulus differs for: $*"; exit 1; fi
}
check rsa -inform DER -in "$dir/pri.pkcs1.der"
"$openssl" pkcs8 -nocrypt -inform DER -in "$dir/pri.pkcs8.der" -out "$dir/pri.from8.pem"
check rsa -in "$dir/pri.from8.pem"
check rsa -RSAPublicKey_in -inform DER -in "$dir/pub.pkcs1.der"
check rsa -pubin -inform DER -in "$dir/pub.spki.der"
echo ok
