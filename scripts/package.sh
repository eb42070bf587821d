#!/usr/bin/env bash
# Builds the Debian package of the application for one service host:
#
#   scripts/package.sh [HOST]      HOST defaults to localhost, the stand-in's
#
# and prints the package's path (build/package/HOST/<name>_<version>_<arch>.deb). A package for
# the stand-in trusts the stand-in's certificate for localhost alone, as the test and demo build
# does; a package for any other host is built without any extra certificate, and is checked to
# carry none before it is handed out. The desktop entry and the metainfo are validated too.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="${PELMORA_BUILD_DIR:-$root/build}"
host="${1:-localhost}"

"$root/scripts/setup.sh" --no-build >&2

# The stand-in's package is a test build: a release build refuses an extra certificate.
options=(-DCMAKE_BUILD_TYPE=Release -DPELMORA_TRUST_CERT=)
[ "$host" != localhost ] ||
  options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELMORA_TRUST_CERT="$build/stand-in/cert.pem")
out="$build/package/$host"
cmake -S "$root" -B "$out/tree" "${options[@]}" -DBUILD_TESTING=OFF \
  -DPELMORA_WERROR=ON -DPELMORA_SERVICE_HOST="$host" >&2
cmake --build "$out/tree" -j"$(nproc)" >&2
desktop-file-validate "$out/tree/data/generated/"*.desktop >&2
appstreamcli validate --no-net "$out/tree/data/generated/"*.metainfo.xml >&2

rm -f "$out"/*.deb
(cd "$out/tree" && cpack -B "$out" >&2)
rm -rf "$out/_CPack_Packages"
deb=$(ls "$out"/*.deb)

if [ "$host" != localhost ]; then
  contents=$(mktemp -d)
  trap 'rm -rf "$contents"' EXIT
  dpkg-deb -x "$deb" "$contents"
  if grep -rlF -- "-----BEGIN CERTIFICATE" "$contents" >&2; then
    rm -f "$deb"
    echo "package: a certificate was built into the package for $host; refused" >&2
    exit 1
  fi
fi
echo "$deb"
