#!/usr/bin/env bash
# cmake --install, and the Debian package as a user gets it: made by cpack from this build, its fields and files
# read back, unpacked into a temporary folder and the program run from there.
#   deb_package_test.sh BUILD_DIR SOURCE_DIR VERSION
# Exit code 77 (a skip) when the Debian packaging tools are not installed.
set -euo pipefail
build=$1 source=$2 version=$3

for tool in cpack dpkg-deb dpkg-shlibdeps gzip; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# cmake --install under a prefix of its own: the program and the manual page.
cmake --install "$build" --prefix "$work/prefix" >/dev/null
for f in bin/dupsnoop share/man/man1/dupsnoop.1.gz; do
  [ -f "$work/prefix/$f" ] || fail "cmake --install did not install $f"
done
[ "$("$work/prefix/bin/dupsnoop" --version)" = "dupsnoop $version" ] || fail "installed --version"

# Its own output folder, so that two builds (or two runs) never share cpack's work files.
if ! cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  fail "cpack did not make the package"
fi
debs=("$work"/out/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one .deb, got: ${debs[*]}"
deb=${debs[0]}

[ "$(dpkg-deb -f "$deb" Package)" = dupsnoop ] || fail "package name: $(dpkg-deb -f "$deb" Package)"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "version: $(dpkg-deb -f "$deb" Version)"
# A program linked statically needs no library; one linked to shared libraries (the C library,
# and a sanitizer's runtime in such a build) depends on their packages. The hash's code is
# compiled in: its library is never one of them.
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
needed=$(readelf -d "$build/dupsnoop" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
if [ -z "$needed" ]; then
  [ -z "$depends" ] || fail "a program linked statically depends on: $depends"
else
  [[ $depends == *libc6* ]] || fail "the C library is not a dependency: $depends"
fi
[[ $needed$depends != *xxhash* ]] || fail "the hash library is linked: $needed / $depends"

files=$(dpkg-deb -c "$deb" | awk '{print $NF}')
for f in ./usr/bin/dupsnoop ./usr/share/man/man1/dupsnoop.1.gz ./usr/share/doc/dupsnoop/README.md; do
  grep -qx -- "$f" <<<"$files" || fail "$f is not in the package:"$'\n'"$files"
done

root=$work/root
dpkg-deb -x "$deb" "$root"
program=$root/usr/bin/dupsnoop
gzip -dc "$root/usr/share/man/man1/dupsnoop.1.gz" | cmp -s - "$source/doc/dupsnoop.1" ||
  fail "the packaged manual page is not doc/dupsnoop.1"

shown=$("$program" --version)
[ "$shown" = "dupsnoop $version" ] || fail "--version printed: $shown"

# A small batch run from the unpacked program: a copy padded with 00h bytes is a duplicate.
mkdir -p "$work/data/photos"
cd "$work/data"
printf 'same bytes' >photos/a.txt
printf 'same bytes\0\0' >photos/b.txt
printf 'other' >photos/c.txt
set +e
out=$("$program" photos photos dups.bat '>' </dev/null 2>"$work/err")
code=$?
set -e
[ $code -eq 0 ] || fail "the run ended with $code: $(cat "$work/err")"
grep -qx ' FILE = PHOTOS\\A.TXT *' <<<"$out" || fail "no FILE line in:"$'\n'"$out"
grep -qx ' DUP  = PHOTOS\\B.TXT *' <<<"$out" || fail "no DUP line in:"$'\n'"$out"
[ -f DUPS.BAT ] || fail "no report written"
tail -n 1 DUPS.BAT | grep -q '^REM END OF FILE DUPS.BAT' || fail "the report is not complete"
echo "package ${deb##*/}: unpacked and run"
