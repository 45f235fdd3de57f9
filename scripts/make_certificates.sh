#!/usr/bin/env bash
# Makes the two driver publisher certificates under resources/drivers/ (DER
# X.509, self-signed, for test installations). The private keys live only in
# a temporary folder and are destroyed at the end: the certificates are
# public data, the keys are never kept.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$root/resources/drivers"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

make_certificate() { # file, common name, key size
  openssl req -x509 -newkey "rsa:$3" -nodes -sha256 -days 7300 \
    -keyout "$work/key.pem" -subj "/O=Tamsel/OU=Driver Publisher (test)/CN=$2" \
    -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=codeSigning" \
    -outform DER -out "$out/$1" 2>/dev/null
  rm -f "$work/key.pem"
}

make_certificate qxhcd.cer "Tamsel Virtual USB 2 Host Controller" 2048
make_certificate qxusb3hc.cer "Tamsel Virtual USB 3 Host Controller" 3072
