#!/usr/bin/env bash
# Usage: check_install.sh BUILD_DIR SOURCE_DIR
# Installs the build into a scratch prefix and uses it as a consumer would:
# a C program through pkg-config, a CMake project through find_package, the
# Python module and the quelto package, and the installed programs.
set -euo pipefail
build=$1 source=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix

fail() { echo "check_install: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null

# The library under its SONAME, with the development link beside it.
lib=$prefix/lib/libquelto.so
[[ -L $lib && -L $lib.1 && -f $(readlink -f "$lib") ]] || fail "libquelto.so, .so.1 and the versioned file expected"
soname=$(readelf -d "$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[[ $soname == libquelto.so.1 ]] || fail "SONAME is '$soname'"
[[ $(readlink -f "$lib") == */libquelto.so.1.* ]] || fail "no versioned file behind libquelto.so"
[[ -f $prefix/include/quelto.h ]] || fail "include/quelto.h missing"

# A C program built with what pkg-config says.
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
flags=$(pkg-config --cflags --libs quelto)
# The .pc file names its directories relative to itself, so that the tree may lie anywhere.
include_dir=$(pkg-config --variable=includedir quelto) lib_dir=$(pkg-config --variable=libdir quelto)
[[ $(realpath "$include_dir") == "$prefix/include" && $(realpath "$lib_dir") == "$prefix/lib" ]] \
  || fail "pkg-config gives $include_dir and $lib_dir"
[[ $flags == *"-I$include_dir"* && $flags == *"-L$lib_dir"* && $flags == *-lquelto* ]] || fail "pkg-config gives '$flags'"
[[ $(pkg-config --modversion quelto) =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "no version in quelto.pc"
cc -std=c11 -Wall -Werror "$source/tests/packages/consumer/consumer.c" $flags -o "$scratch/c_consumer"
[[ $(LD_LIBRARY_PATH=$prefix/lib "$scratch/c_consumer") == SIM-SW ]] || fail "the C program did not run"

# A CMake project with find_package(quelto) and quelto::quelto.
cmake -S "$source/tests/packages/consumer" -B "$scratch/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$scratch/consumer" >/dev/null
[[ $("$scratch/consumer/consumer") == SIM-SW ]] || fail "the CMake project's program did not run"

# Python: the module, its stubs and the package, from the prefix alone.
site=$prefix/lib/python3/dist-packages
[[ -f $site/quelto_api.pyi && -f $site/quelto/cli.py ]] || fail "stubs or package missing in $site"
(cd "$scratch" && PYTHONPATH=$site /usr/bin/python3 -c 'import sys
import quelto_api, quelto.plot, quelto.cli
assert quelto_api.__file__.startswith(sys.argv[1]) and quelto.__file__.startswith(sys.argv[1])
assert quelto_api.create_test_frame().n_points > 0' "$site") || fail "the Python package does not import"

# The programs: the launcher finds its package without PYTHONPATH, the sensor starts.
[[ $(env -u PYTHONPATH "$prefix/bin/quelto" --help) == *"record "* ]] || fail "bin/quelto does not run"
[[ $("$prefix/bin/stelor-sim" --help) == *"--control ADDR"* ]] || fail "bin/stelor-sim does not run"
echo "check_install: ok"
