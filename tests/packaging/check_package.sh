#!/usr/bin/env bash
# Makes the Debian package of the build twice and checks it: both are byte-identical, lintian
# finds no error, and the package unpacked into a scratch root runs there.
#   check_package.sh CPACK BUILD_DIR SOURCE_DIR
set -u
cpack=$1 build=$2 source=$3
source "$(dirname "$0")/checks.sh"

have dpkg-deb dpkg && have dpkg-shlibdeps dpkg-dev || finish
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
arch=$(dpkg --print-architecture)
deb=quillora_${version}_$arch.deb
# Time stamps in the package come from the commit, as scripts/dev.sh package sets them.
SOURCE_DATE_EPOCH=$(git -C "$source" log -1 --format=%ct 2>/dev/null || echo 1700000000)
export SOURCE_DATE_EPOCH

for n in 1 2; do
  if ! "$cpack" --config "$build/CPackConfig.cmake" -B "$tmp/$n" >"$tmp/cpack$n.log" 2>&1; then
    cat "$tmp/cpack$n.log"
    fail "cpack"
    finish
  fi
  [ -f "$tmp/$n/$deb" ] || { ls "$tmp/$n"; fail "cpack made no $deb"; finish; }
done
cmp "$tmp/1/$deb" "$tmp/2/$deb" || fail "two packages of the same build differ"
deb=$tmp/1/$deb

# Control data: computed dependencies, no maintainer scripts.
control=$(dpkg-deb -f "$deb")
grep -q "^Depends: .*libc6" <<<"$control" || fail "Depends lacks the computed libraries: $control"
scripts=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -Ev '^\./$|^\./(control|md5sums)$')
[ -z "$scripts" ] || fail "unexpected control files: $scripts"
# Contents: owned by root, manual pages and changelog compressed.
listing=$(dpkg-deb -c "$deb")
grep -v " root/root " <<<"$listing" && fail "files not owned by root"
grep -q "share/man/man1/quillora-cli.1.gz$" <<<"$listing" || fail "quillora-cli.1.gz missing"
grep -q "share/doc/quillora/changelog.gz$" <<<"$listing" || fail "changelog.gz missing"

dpkg -x "$deb" "$tmp/root" || fail "dpkg -x"
expect_output "quillora-cli (Quillora) $version" "$tmp/root/usr/bin/quillora-cli" --version

if have lintian lintian; then
  # Errors fail; warnings and the rest are shown.
  lintian --fail-on error --tag-display-limit 0 "$deb" || fail "lintian reports errors"
fi
finish
