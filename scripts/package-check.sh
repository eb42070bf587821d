#!/usr/bin/env bash
# The package's round trip on a clean Debian 12: builds the package for the stand-in, makes a
# fresh Debian 12 root with mmdebstrap, installs the package there with apt (so its dependencies
# resolve from Debian), launches pelmora from that root under Xvfb against the stand-in until
# the service page shows, then removes the package and shows that none of its
# files remain while the user's data stays.
#
#   scripts/package-check.sh [--keep]     (as root; needs Debian's package mirror)
#
# --keep leaves the root in build/package-check/root. A screenshot of the launch is written to
# build/package-check/launched.png.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="${PELMORA_BUILD_DIR:-$root/build}"
work="$build/package-check"
chroot_dir="$work/root"
# The launch runs as root, the owner of the sandbox's session bus, which takes no other user.
home=/root

step() { printf '\n== %s\n' "$*"; }

# Inside the sandbox (its own network, X server, session bus and stand-in): the launch.
if [ "${1:-}" = "--launch" ]; then
  mount -t proc proc "$chroot_dir/proc"
  mount --rbind /dev "$chroot_dir/dev"
  mount --rbind /sys "$chroot_dir/sys"
  # The X server and the session bus listen on abstract sockets, which the shared network
  # namespace reaches from inside the root too.
  chroot "$chroot_dir" /usr/bin/env -i HOME="$home" USER=root \
    PATH=/usr/bin:/bin DISPLAY="$DISPLAY" DBUS_SESSION_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS" \
    LANG=C.UTF-8 NO_AT_BRIDGE=1 WEBKIT_DISABLE_COMPOSITING_MODE=1 \
    $(sed -n 's/^Exec=//p' "$chroot_dir"/usr/share/applications/*.desktop) >"$work/app.log" 2>&1 &
  app=$!
  deadline=$((SECONDS + 60))
  until curl -s "$PELMORA_STANDIN_CONTROL/log" | grep -q '"path": "/admin/'; do
    if [ $SECONDS -ge $deadline ] || ! kill -0 $app 2>/dev/null; then
      echo "the service page was not reached; the app said:" >&2
      cat "$work/app.log" >&2
      exit 1
    fi
    sleep 0.5
  done
  sleep 3  # time to paint the page that was asked for
  echo "requests the stand-in served:"
  curl -s "$PELMORA_STANDIN_CONTROL/log" |
    python3 -c 'import json, sys; [print("  GET", e["path"]) for e in json.load(sys.stdin)]' |
    grep -v '/admin/conversations?filter=todas' | head -8
  echo "windows on the X server:"
  for w in $(xdotool search --onlyvisible --name .); do echo "  \"$(xdotool getwindowname "$w")\""; done
  import -window root "$work/launched.png"
  echo "screenshot: $work/launched.png"
  kill -TERM $app
  wait $app || true
  exit 0
fi

[ "$(id -u)" = 0 ] || { echo "package-check: run as root (chroot, namespaces)" >&2; exit 2; }
keep=0
[ "${1:-}" != "--keep" ] || keep=1

step "building the package for the stand-in"
deb=$("$root/scripts/package.sh" localhost 2>"$work.build.log") ||
  { cat "$work.build.log" >&2; exit 1; }
echo "$deb"
dpkg-deb -f "$deb" Package Version Depends Recommends

if ! command -v mmdebstrap >/dev/null; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends mmdebstrap
fi
rm -rf "$work"
mkdir -p "$work"
cleanup() { [ $keep = 1 ] || rm -rf "$chroot_dir"; }
trap cleanup EXIT

step "making a clean Debian 12 root (mmdebstrap, variant apt)"
# The sources a Debian 12 installation has: the release, its updates and its security fixes.
mmdebstrap --quiet --variant=apt bookworm "$chroot_dir" \
  "deb http://deb.debian.org/debian bookworm main" \
  "deb http://deb.debian.org/debian bookworm-updates main" \
  "deb http://deb.debian.org/debian-security bookworm-security main"
cp /etc/resolv.conf "$chroot_dir/etc/resolv.conf"
echo "packages in the clean root: $(chroot "$chroot_dir" dpkg-query -W | wc -l)"

in_root() {  # a command in the root, with /proc and /dev, in a mount namespace of its own
  unshare --mount -- bash -c 'mount -t proc proc "$1/proc" && mount --rbind /dev "$1/dev" &&
    shift && exec chroot "$@"' in_root "$chroot_dir" "$chroot_dir" "$@"
}

step "installing it with apt"
cp "$deb" "$chroot_dir/tmp/"
in_root apt-get update -qq
in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
  "/tmp/$(basename "$deb")" | grep -E '^(Setting up pelmora|[0-9]+ upgraded)'
in_root dpkg-query -W pelmora
in_root dpkg -L pelmora >"$work/files"
in_root sh -c 'command -v pelmora'
echo "what a launcher finds:"
entry="$chroot_dir/usr/share/applications/$(basename "$(grep '\.desktop$' "$work/files")")"
grep -E '^(Name|GenericName|Exec|Icon|Categories)=' "$entry" | sed 's/^/  /'
icon=$(sed -n 's/^Icon=//p' "$entry")
(cd "$chroot_dir/usr/share/icons/hicolor" && ls -d */apps/"$icon".* | sed 's/^/  /')

step "launching pelmora from the root, under Xvfb, against the stand-in"
PELMORA_STANDIN_CERT_DIR="$build/stand-in" "$root/tests/sandbox.sh" -- "$0" --launch

step "the user's data after the launch"
(cd "$chroot_dir$home" && find .config .local/share .cache -maxdepth 2 -path '*pelmora*' | sort)

step "removing the package"
in_root env DEBIAN_FRONTEND=noninteractive apt-get purge -y -q pelmora |
  grep -E '^(Removing|Purging|[0-9]+ upgraded)'
left=0
while read -r path; do
  [ "$path" != /. ] || continue
  [ -e "$chroot_dir$path" ] || [ -L "$chroot_dir$path" ] || continue
  # A folder that other packages hold too (/usr/share/icons/hicolor, ...) rightly stays.
  if [ -d "$chroot_dir$path" ] && [ ! -L "$chroot_dir$path" ] &&
    owners=$(in_root dpkg-query -S "$path" 2>/dev/null </dev/null); then
    echo "stays: $path (also held by ${owners%%[,:]*})"
    continue
  fi
  echo "left behind: $path"
  left=$((left + 1))
done <"$work/files"
echo "$(grep -c . "$work/files") paths were installed; $left remain"
in_root dpkg-query -W pelmora 2>&1 | sed 's/^/dpkg-query: /' || true

step "the user's data after the removal (it stays)"
(cd "$chroot_dir$home" && find .config .local/share .cache -maxdepth 2 -path '*pelmora*' | sort)

[ $left = 0 ] || exit 1
step "done"
