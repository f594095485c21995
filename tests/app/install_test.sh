#!/usr/bin/env bash
# cmake --install of the build tree into a temporary prefix puts both programs, their
# manual pages and the documents there, and the installed programs run.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "install_test: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" > "$prefix.log" 2>&1 || { cat "$prefix.log"; fail "cmake --install failed"; }
rm -f "$prefix.log"
for f in bin/korvanex bin/korvanex-pack share/man/man1/korvanex.1 share/man/man1/korvanex-pack.1 \
         share/doc/korvanex/README.md share/doc/korvanex/headless.md \
         share/doc/korvanex/script-language.md share/doc/korvanex/packaging.md \
         share/doc/korvanex/machine-profile.md share/doc/korvanex/architecture.md; do
    [ -s "$prefix/$f" ] || fail "missing $f"
done
[ -x "$prefix/bin/korvanex" ] && [ -x "$prefix/bin/korvanex-pack" ] || fail "programs not executable"
# The installed installer is the built one, blank package trailer included.
cmp -s "$build/bin/korvanex" "$prefix/bin/korvanex" || fail "installed korvanex differs from the built one"
"$prefix/bin/korvanex" --version | grep -qx "korvanex 2.15" || fail "installed korvanex --version"
"$prefix/bin/korvanex-pack" --version | grep -qx "korvanex-pack 2.15" || fail "installed korvanex-pack --version"
# The pages hold the programs' own help.
grep -qF -- '\-\-check' "$prefix/share/man/man1/korvanex.1" || fail "korvanex.1 lacks --check"
grep -q "extract" "$prefix/share/man/man1/korvanex-pack.1" || fail "korvanex-pack.1 lacks extract"
grep -q '^\.TH KORVANEX' "$prefix/share/man/man1/korvanex.1" || fail "korvanex.1 is no manual page"
echo "install_test: ok"
