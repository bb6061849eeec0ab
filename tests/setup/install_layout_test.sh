#!/usr/bin/env bash
# Installs a build into a scratch root and checks the layout, then builds the Debian
# package and checks its file list and maintainer scripts. Usage: install_layout_test.sh
# BUILD_DIR. Exit 77 (skipped) when the build has not made the installed programs.
set -euo pipefail
build=$(cd "$1" && pwd)

for f in app/pagorad app/pagoinst tools/pagotool tools/pagoctl tools/astet-term \
         app/LOGMSG.DAT app/pagomsg.catalog; do
  if [ ! -e "$build/$f" ]; then
    echo "SKIP: $build/$f has not been built"
    exit 77
  fi
done

scratch=$(mktemp -d /tmp/pagora-install-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The files every installed system has, below the prefix /usr.
expected=(
  usr/lib/pagora/pagorad usr/lib/pagora/pagoinst
  usr/lib/pagora/LOGMSG.DAT usr/lib/pagora/pagomsg.catalog
  usr/lib/systemd/catalog/pagomsg.catalog
  usr/sbin/pagorad usr/sbin/pagoinst
  usr/bin/pagotool usr/bin/pagoctl usr/bin/astet-term
  usr/share/pagora/pagorad.ini
  usr/share/pagora/demo/P100.tti
  usr/share/doc/pagora/README.md usr/share/doc/pagora/service.md
  usr/share/doc/pagora/copyright usr/share/doc/pagora/changelog.gz
  usr/lib/systemd/system/pagora.service
  usr/share/man/man8/pagorad.8.gz usr/share/man/man8/pagoinst.8.gz
  usr/share/man/man1/pagoctl.1.gz usr/share/man/man1/pagotool.1.gz
  usr/share/man/man1/astet-term.1.gz
)

echo "== cmake --install into $scratch/root"
DESTDIR="$scratch/root" cmake --install "$build" --prefix /usr > "$scratch/install.log"
root="$scratch/root"
for f in "${expected[@]}"; do
  [ -e "$root/$f" ] || fail "not installed: /$f"
done
for p in pagorad pagoinst; do
  [ -x "$root/usr/lib/pagora/$p" ] || fail "/usr/lib/pagora/$p is not executable"
  # The link must lead to the program directory, where the message files are.
  target=$(readlink "$root/usr/sbin/$p" || true)
  [ "$target" = "../lib/pagora/$p" ] || fail "/usr/sbin/$p links to '$target'"
done
for p in pagotool pagoctl astet-term; do
  [ -x "$root/usr/bin/$p" ] || fail "/usr/bin/$p is not executable"
done
cmp -s "$root/usr/lib/pagora/pagomsg.catalog" "$root/usr/lib/systemd/catalog/pagomsg.catalog" ||
  fail "the two catalogue copies differ"
ini="$root/usr/share/pagora/pagorad.ini"
grep -qx 'Path=/var/lib/pagora/repository' "$ini" || fail "pagorad.ini: repository not in the state directory"
grep -qx 'LogToConsole=0' "$ini" || fail "pagorad.ini: console log not off"
# Apart from those, it is the shipped file.
diff <(grep -v -e '^;' -e '^Path=' -e '^LogToConsole=' -e '^$' "$build/app/pagorad.ini") \
     <(grep -v -e '^;' -e '^Path=' -e '^LogToConsole=' -e '^$' "$ini") > /dev/null ||
  fail "pagorad.ini differs from the shipped settings in other keys"
for f in "$(dirname "$0")"/../../demo/*.tti; do
  [ -e "$root/usr/share/pagora/demo/$(basename "$f")" ] || fail "demo page $(basename "$f") missing"
done
# The shipped unit is the one "pagorad -I" writes, for the installed program.
unit="$root/usr/lib/systemd/system/pagora.service"
grep -qx 'ExecStart=/usr/lib/pagora/pagorad -c /var/lib/pagora/pagorad.ini' "$unit" ||
  fail "the unit does not start the installed program on the state directory's file"
mkdir -p "$scratch/units"
PAGORA_UNIT_DIR="$scratch/units" "$build/app/pagorad" -c /var/lib/pagora/pagorad.ini -I > /dev/null ||
  fail "pagorad -I failed"
# (pagorad -I adds DynamicUser= where the system has no pagora user; the package makes one.)
grep -qx 'DynamicUser=yes' "$unit" && fail "the shipped unit allocates a user of its own"
diff <(tail -n +2 "$unit" | grep -v -e '^ExecStart=' -e '^DynamicUser=') \
     <(tail -n +2 "$scratch/units/pagora.service" | grep -v -e '^ExecStart=' -e '^DynamicUser=') \
     > /dev/null || fail "the shipped unit differs from the one pagorad -I writes"
# The manual pages are well-formed.
if command -v man > /dev/null; then
  for page in "$root"/usr/share/man/man*/*.gz; do
    warnings=$(man --warnings -l "$page" 2>&1 > /dev/null || true)
    [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
  done
fi

# Nothing lands outside the prefix: no unit is enabled, no state is made by installing.
outside=$(cd "$root" && find . -mindepth 1 -maxdepth 1 ! -name usr)
[ -z "$outside" ] || fail "installed outside /usr: $outside"

if ! command -v dpkg-deb > /dev/null || ! command -v cpack > /dev/null; then
  echo "SKIP: no dpkg-deb or cpack, the package is not built"
  [ "$failures" -eq 0 ] && exit 0 || exit 1
fi

echo "== cpack -G DEB"
# The dependency scan of the shared libraries is left out: it takes long and lists only
# what the package needs from the system, not what it holds.
(cd "$scratch" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/package" \
   -D CPACK_DEBIAN_PACKAGE_SHLIBDEPS=OFF > "$scratch/cpack.log" 2>&1) ||
  { cat "$scratch/cpack.log"; fail "cpack failed"; exit 1; }
deb=$(ls "$scratch"/package/*.deb 2>/dev/null | head -n 1)
[ -n "$deb" ] || { fail "no package made"; exit 1; }
listing=$(dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./||')
for f in "${expected[@]}"; do
  grep -qx "$f" <<< "$listing" || fail "package lacks /$f"
done
if grep -q -e '^etc/' -e '^var/' -e '^lib/' <<< "$listing"; then
  fail "the package holds files outside /usr: $(grep -e '^etc/' -e '^var/' -e '^lib/' <<< "$listing")"
fi
dpkg-deb -f "$deb" Package | grep -qx pagora || fail "package name"
dpkg-deb -f "$deb" Depends | grep -q adduser || fail "package does not depend on adduser"

control="$scratch/control"
dpkg-deb -e "$deb" "$control"
for s in postinst prerm postrm; do
  [ -x "$control/$s" ] || { fail "no $s script"; continue; }
  sh -n "$control/$s" || fail "$s is no valid shell script"
  # Nothing is enabled or started, and nothing of the state is removed.
  if grep -q -e 'systemctl enable' -e 'systemctl start' -e 'rm -' "$control/$s"; then
    fail "$s enables, starts or removes something"
  fi
done
grep -q 'adduser --system' "$control/postinst" || fail "postinst does not create the user"
[ ! -e "$control/postrm" ] || ! grep -q '/var/lib/pagora' "$control/postrm" ||
  fail "postrm touches the state directory"

[ "$failures" -eq 0 ] || exit 1
echo "install layout and package: ok"
