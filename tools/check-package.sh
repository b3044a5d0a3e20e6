#!/usr/bin/env bash
# Builds the Debian package (tools/make-package.sh) and checks it as Debian
# and a desktop would: every file where a user and the desktop look for it
# and nothing else, dependencies computed, the desktop entry, the AppStream
# metadata and the man pages valid, lintian without errors or warnings.
set -euo pipefail
cd "$(dirname "$0")/.."
deb=$(./tools/make-package.sh | tail -n 1)
fail() { echo "check-package: $*" >&2; exit 1; }

expected=(
  ./usr/bin/vtdig ./usr/bin/vtdig-mkcatalogue ./usr/bin/vtdig-dump ./usr/bin/vtdig-import ./usr/bin/vtdig-reindex
  ./usr/share/applications/vtdig.desktop
  ./usr/share/icons/hicolor/32x32/apps/vtdig.png
  ./usr/share/icons/hicolor/64x64/apps/vtdig.png
  ./usr/share/icons/hicolor/128x128/apps/vtdig.png
  ./usr/share/metainfo/org.veltrane.vtdig.metainfo.xml
  ./usr/share/man/man1/vtdig.1.gz ./usr/share/man/man1/vtdig-mkcatalogue.1.gz
  ./usr/share/man/man1/vtdig-dump.1.gz ./usr/share/man/man1/vtdig-import.1.gz ./usr/share/man/man1/vtdig-reindex.1.gz
  ./usr/share/doc/vtdig/copyright ./usr/share/doc/vtdig/changelog.gz
)
listing=$(dpkg-deb -c "$deb")
files=$(awk '$1 !~ /^d/ {print $6}' <<<"$listing" | sort)
want=$(printf '%s\n' "${expected[@]}" | sort)
if [ "$files" != "$want" ]; then
  diff <(echo "$want") <(echo "$files") >&2 || true
  fail "$deb does not hold exactly the expected files (< missing, > unexpected)"
fi
for program in vtdig vtdig-mkcatalogue vtdig-dump vtdig-import vtdig-reindex; do
  grep -q "^-rwxr-xr-x root/root .* ./usr/bin/$program\$" <<<"$listing" || fail "$program is not an executable of root's"
done
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libqt6widgets6 libstdc++6 libc6; do
  [[ "$depends" == *"$lib "* ]] || fail "Depends lacks $lib: $depends"
done

unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$deb" "$unpacked"
desktop-file-validate "$unpacked/usr/share/applications/vtdig.desktop" || fail "the desktop entry is not valid"
appstreamcli validate --no-net --pedantic "$unpacked/usr/share/metainfo/org.veltrane.vtdig.metainfo.xml" >/dev/null ||
  fail "the AppStream metadata is not valid: $(appstreamcli validate --no-net --pedantic \
    "$unpacked/usr/share/metainfo/org.veltrane.vtdig.metainfo.xml")"
for page in "$unpacked"/usr/share/man/man1/*.1.gz; do
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l -Tutf8 "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
done
for program in vtdig vtdig-mkcatalogue vtdig-dump vtdig-import vtdig-reindex; do
  "$unpacked/usr/bin/$program" --version | grep "^$program.* $(dpkg-deb -f "$deb" Version)\$" >/dev/null ||
    fail "$program --version does not name the package's version"
done
lintian --fail-on error,warning "$deb" 2> >(grep -v 'running with root privileges' >&2) || fail "lintian: see above"
echo "$deb: $(echo "$files" | wc -l) files, Depends: $depends"
