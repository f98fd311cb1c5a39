#!/usr/bin/env bash
# Usage: check_deb.sh BUILD_DIR
# Makes the Debian package as scripts/package does, into a scratch directory,
# and checks its control fields and contents, that its programs run from the
# unpacked tree, and that apt could install it (a simulation: nothing is
# installed).
set -euo pipefail
build=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() { echo "check_deb: $*" >&2; exit 1; }

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch" >/dev/null
debs=("$scratch"/quelto_*.deb)
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || fail "no quelto_*.deb made"
deb=${debs[0]}

info=$(dpkg-deb --info "$deb")
field() { dpkg-deb --field "$deb" "$1"; }
[[ $(field Package) == quelto ]] || fail "Package is '$(field Package)'"
[[ $(field Version) =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "Version is '$(field Version)'"
[[ $(field Architecture) == "$(dpkg --print-architecture)" ]] || fail "Architecture is '$(field Architecture)'"
depends=$(field Depends)
# Found by dpkg-shlibdeps from the libraries linked, and the Python packages named.
for needed in libc6 libstdc++6 libfmt libspdlog python3 python3-numpy python3-click python3-tqdm python3-matplotlib; do
  [[ $depends == *"$needed"* ]] || fail "Depends lacks $needed: $depends"
done
grep -q "shlibs" <<<"$info" || fail "no shlibs control file: $info"

contents=$(dpkg-deb --contents "$deb" | awk '{print $6}')  # paths; a link's target follows in $8
for path in ./usr/lib/libquelto.so.1 ./usr/include/quelto.h ./usr/lib/pkgconfig/quelto.pc \
            ./usr/lib/cmake/quelto/quelto-config.cmake ./usr/lib/cmake/quelto/quelto-targets.cmake \
            ./usr/lib/python3/dist-packages/quelto_api.pyi ./usr/lib/python3/dist-packages/quelto/cli.py \
            ./usr/bin/quelto ./usr/bin/stelor-sim; do
  grep -q -F -x "$path" <<<"$contents" || fail "$path not in the package"
done
grep -q '^./usr/lib/python3/dist-packages/quelto_api\.cpython-.*\.so$' <<<"$contents" || fail "no Python module"
grep -q '__pycache__' <<<"$contents" && fail "compiled Python files in the package"

# The stripped files still work: the command, unpacked, runs on the module beside it.
dpkg-deb --extract "$deb" "$scratch/root"
[[ $(env -u PYTHONPATH "$scratch/root/usr/bin/quelto" --help) == *"record "* ]] || fail "the packaged quelto does not run"
[[ $("$scratch/root/usr/bin/stelor-sim" --help) == *"--control ADDR"* ]] || fail "the packaged stelor-sim does not run"

# apt resolves the dependencies from the archive without installing anything.
if command -v apt-get >/dev/null; then
  apt-get install --simulate -q "$deb" >"$scratch/apt.log" 2>&1 || fail "apt cannot install it: $(cat "$scratch/apt.log")"
fi
echo "check_deb: ok ($(du -k "$deb" | cut -f1) KiB)"
