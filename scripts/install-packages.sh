#!/usr/bin/env bash
# Installs those of the named Debian packages that are missing, through apt-get (as root, or
# through sudo), and says which:
#
#   scripts/install-packages.sh WHO PACKAGE...      WHO names the caller in the message
set -euo pipefail

who=$1
shift
sudo=()
[ "$(id -u)" = 0 ] || sudo=(sudo)
missing=()
for p in "$@"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "$who: installing ${missing[*]}"
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends \
    "${missing[@]}"
fi
