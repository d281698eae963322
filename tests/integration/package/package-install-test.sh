#!/usr/bin/env bash
# The Debian package as an administrator gets it: built with CPack from this build, free of lintian errors, and
# installed with apt-get into a clean Debian 12 root (mmdebstrap, entered with chroot), where every program finds
# its libraries, resurgo-cli answers --help, and the installed programs write an image, describe it (vhd-info) and
# export it (export-vmdk, which reads vmdk.tpl beside the program through the /usr/bin link).
#     package-install-test.sh SOURCE_DIR BINARY_DIR
#
# The bootstrapped root and apt's downloads are kept in BINARY_DIR/package-test, so a second run only unpacks the
# root and installs from the cache. The root is made again after a week, so that its package lists stay current.
set -euo pipefail
source_dir="$1"
binary_dir="$2"
cache="$binary_dir/package-test"
root_tar="$cache/bookworm.tar"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() {
  echo "package-install-test: $*" >&2
  exit 1
}

for tool in cpack mmdebstrap dpkg-shlibdeps lintian unshare; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/setup installs it)"
done

programs=(resurgo resurgo-cli resurgo-image-writer resurgo-backup-server)
cmake --build "$binary_dir" --target "${programs[@]}" man_pages >"$work/build.log" 2>&1 || fail "build failed: $(cat "$work/build.log")"
rm -f "$binary_dir"/resurgo_*_amd64.deb
(cd "$binary_dir" && cpack -G DEB) >"$work/cpack.log" 2>&1 || fail "cpack failed: $(cat "$work/cpack.log")"
debs=("$binary_dir"/resurgo_*_amd64.deb)
[ -f "${debs[0]}" ] || fail "cpack made no resurgo_<version>_amd64.deb in $binary_dir"
deb="${debs[0]}"

lintian --fail-on error "$deb" >"$work/lintian.log" 2>&1 ||
  fail "lintian reports errors: $(cat "$work/lintian.log")"

mkdir -p "$cache/archives/partial"
if [ ! -s "$root_tar" ] || [ -n "$(find "$root_tar" -mtime +6)" ]; then
  mmdebstrap --variant=apt --skip=cleanup/apt/lists bookworm "$cache/bookworm.tmp.tar" \
    "deb http://deb.debian.org/debian bookworm main" \
    "deb http://deb.debian.org/debian bookworm-updates main" \
    "deb http://deb.debian.org/debian-security bookworm-security main" >"$work/mmdebstrap.log" 2>&1 ||
    fail "mmdebstrap failed: $(tail -20 "$work/mmdebstrap.log")"
  mv "$cache/bookworm.tmp.tar" "$root_tar"
fi

root="$work/root"
mkdir "$root"
tar -C "$root" -xf "$root_tar"
cp /etc/resolv.conf "$root/etc/resolv.conf"
cp "$deb" "$root/tmp/"

# A private mount namespace: the cache and /proc mounted into the root vanish with it, also when a step fails.
unshare --mount --propagation private -- sh -c '
  mount --bind "$1/archives" "$2/var/cache/apt/archives"
  mount -t proc proc "$2/proc"
  exec chroot "$2" /bin/bash -s' sh "$cache" "$root" >"$work/chroot.log" 2>&1 <<'EOS' ||
set -euxo pipefail
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq /tmp/resurgo_*_amd64.deb
for program in resurgo resurgo-cli resurgo-image-writer resurgo-backup-server; do
  [ "$(readlink -f "/usr/bin/$program")" = "/usr/lib/resurgo/$program" ]
  ! ldd "/usr/lib/resurgo/$program" | grep 'not found'
done
# Whole outputs are kept before grep looks at them: grep -q on a pipe would end the program with SIGPIPE.
for program in resurgo resurgo-cli resurgo-image-writer resurgo-backup-server; do
  help="$("$program" --help)"
  grep -q "usage: $program" <<<"$help"
  [ -f "/usr/share/man/man1/$program.1.gz" ]
done
help="$(resurgo-cli --help)"
grep -q '^  vhd-info ' <<<"$help"
cd /tmp
head -c 4194304 /dev/urandom >disk.raw
mkdir image
resurgo-image-writer --out image --compression none --cipher 0 disk.raw
resurgo-cli vhd-info image/Disk0.vhd | tee info.txt
grep -q 4194304 info.txt
resurgo-cli export-vmdk image/Disk0.vhd disk.vmdk
grep -q 'disk-flat.vmdk' disk.vmdk
cmp disk.raw disk-flat.vmdk
EOS
  fail "in the installed root: $(tail -40 "$work/chroot.log")"
echo "package-install-test: passed ($(basename "$deb"))"
