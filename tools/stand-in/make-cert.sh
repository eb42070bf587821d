#!/usr/bin/env bash
# Creates a self-signed certificate for the local stand-in server.
# Usage: make-cert.sh DIR   -> DIR/cert.pem, DIR/key.pem
#
# Safe to call from every test run: existing files are left untouched so
# a trust store pointed at DIR/cert.pem keeps working.
set -euo pipefail

if [[ $# -ne 1 || -z "$1" ]]; then
    echo "usage: $0 DIR" >&2
    exit 2
fi

dir=$1
cert="$dir/cert.pem"
key="$dir/key.pem"

if [[ -f "$cert" && -f "$key" ]]; then
    exit 0
fi

mkdir -p "$dir"

# Write to temporary names first so a concurrent caller never sees a key
# that does not match the certificate next to it.
tmp_cert=$(mktemp "$dir/.cert.XXXXXX")
tmp_key=$(mktemp "$dir/.key.XXXXXX")
trap 'rm -f "$tmp_cert" "$tmp_key"' EXIT

openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 3650 \
    -subj "/CN=localhost" \
    -addext "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1" \
    -keyout "$tmp_key" -out "$tmp_cert" 2>/dev/null

chmod 600 "$tmp_key"
chmod 644 "$tmp_cert"
mv -f "$tmp_key" "$key"
mv -f "$tmp_cert" "$cert"
