#!/usr/bin/env bash
# install_check.sh: installs a built tree into a temporary prefix and builds
# the examples against it, the C one through pkg-config and both through
# find_package(qelt104), shared and static; each must run and print the version.
# Usage: install_check.sh BUILD_DIR SOURCE_DIR
# Environment: CC, CXX, CMAKE (default cmake), QELT_SANITIZE (as in the build),
# QELT_TARGET_FLAGS (the build's C flags, such as -m32, for the consumers too).
set -euo pipefail

build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
cmake=${CMAKE:-cmake}
cc=${CC:-cc}
cxx=${CXX:-c++}
work=$(mktemp -d /tmp/qelt-install-XXXXXX)
trap 'rm -rf "$work"' EXIT

read -r -a flags <<<"${QELT_TARGET_FLAGS:-}"
if [[ -n "${QELT_SANITIZE:-}" ]]; then
    flags+=(-fsanitize="$QELT_SANITIZE" -fno-omit-frame-pointer)
fi
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)

fail() { echo "install_check: $*" >&2; exit 1; }
pkg_config=$(command -v pkg-config || command -v pkgconf) ||
    fail "neither pkg-config nor pkgconf is installed (Debian: pkgconf)"

prefix=$work/prefix
"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" ||
    { cat "$work/install.log" >&2; fail "cmake --install failed"; }

libdir=$(sed -n 's/^libdir=\${prefix}\///p' "$build/qelt104.pc")
[[ -n "$libdir" ]] || fail "qelt104.pc names no libdir below the prefix"
for file in include/qelt.h include/qelt.hpp bin/qelt \
            "$libdir/libqelt104.so" "$libdir/libqelt104.so.1" "$libdir/libqelt104.so.1.0.4" \
            "$libdir/libqelt104.a" "$libdir/pkgconfig/qelt104.pc" \
            "$libdir/cmake/qelt104/qelt104Config.cmake" \
            "$libdir/cmake/qelt104/qelt104ConfigVersion.cmake"; do
    [[ -e "$prefix/$file" ]] || fail "not installed: $file"
done
[[ -L "$prefix/$libdir/libqelt104.so" && -L "$prefix/$libdir/libqelt104.so.1" ]] ||
    fail "the library's links are not symbolic links"
if [[ -e "$source/tools/qelt.1" ]]; then
    [[ -e "$prefix/share/man/man1/qelt.1" ]] || fail "not installed: the manual page"
fi
# Nothing of the source or build tree may leak into the installed package.
if grep -rlF -e "$source" -e "$build" "$prefix/$libdir/cmake" "$prefix/$libdir/pkgconfig"; then
    fail "installed package files name the source or build tree"
fi

version=$("$prefix/bin/qelt" --version | sed -n 1p)
[[ "$version" == "qelt 1.0.4" ]] || fail "installed qelt printed '$version'"
command -v gzip >/dev/null || fail "the peer tool gzip, the tool's oracle, is not on PATH (Debian package gzip)"
[[ "$(echo installed | "$prefix/bin/qelt" -c | gzip -dc)" == installed ]] ||
    fail "the installed qelt does not round-trip through gzip"

# pkg-config, C, shared library: moved prefix and all, the .pc file finds it.
# Outside the loader's own directories the program finds the library through
# an rpath, as the README gives it:
#   cc app.c $(pkg-config --cflags --libs qelt104) -Wl,-rpath,$(pkg-config --variable=libdir qelt104)
mv "$prefix" "$work/moved"
prefix=$work/moved
export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
[[ "$("$pkg_config" --modversion qelt104)" == "1.0.4" ]] || fail "pkg-config --modversion"
read -r -a pc_cflags <<<"$("$pkg_config" --cflags qelt104)"
read -r -a pc_libs <<<"$("$pkg_config" --libs qelt104)"
pc_libdir=$("$pkg_config" --variable=libdir qelt104)
[[ "$(realpath "$pc_libdir")" == "$(realpath "$prefix/$libdir")" ]] || fail "pkg-config names libdir '$pc_libdir'"
"$cc" "${flags[@]}" -Wall -Wextra -Werror "${pc_cflags[@]}" "$source/examples/roundtrip.c" \
    -o "$work/roundtrip_pc" "${pc_libs[@]}" "-Wl,-rpath,$pc_libdir"
out=$(env -u LD_LIBRARY_PATH "$work/roundtrip_pc")
echo "pkg-config, C: $out"
[[ "$out" == "qelt 1.0.4:"* ]] || fail "pkg-config consumer printed '$out'"

# pkg-config --static: the archive in place of the shared library, and what
# Libs.private adds is enough for a C program.
read -r -a pc_static <<<"$("$pkg_config" --static --libs qelt104)"
pc_static=("${pc_static[@]/#-lqelt104/$prefix/$libdir/libqelt104.a}")
"$cc" "${flags[@]}" "${pc_cflags[@]}" "$source/examples/roundtrip.c" -o "$work/roundtrip_pc_static" \
    "${pc_static[@]}"
out=$("$work/roundtrip_pc_static")
echo "pkg-config --static, C: $out"
[[ "$out" == "qelt 1.0.4:"* ]] || fail "static pkg-config consumer printed '$out'"

# find_package, C and C++, shared and static.
for kind in shared static; do
    static=OFF
    [[ $kind == static ]] && static=ON
    "$cmake" -S "$source/examples" -B "$work/examples-$kind" "${generator[@]}" \
        -DCMAKE_PREFIX_PATH="$prefix" -DQELT_EXAMPLES_STATIC=$static \
        -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
        -DCMAKE_C_FLAGS="${flags[*]} -Wall -Wextra -Werror" \
        -DCMAKE_CXX_FLAGS="${flags[*]} -Wall -Wextra -Werror" \
        -DCMAKE_EXE_LINKER_FLAGS="${flags[*]}" >"$work/configure-$kind.log" 2>&1 ||
        { cat "$work/configure-$kind.log" >&2; fail "configuring the examples ($kind)"; }
    "$cmake" --build "$work/examples-$kind" >"$work/build-$kind.log" 2>&1 ||
        { cat "$work/build-$kind.log" >&2; fail "building the examples ($kind)"; }
    for program in roundtrip gzip_lines; do
        out=$(cd "$work" && "$work/examples-$kind/$program" "$work/$program-$kind.gz")
        echo "find_package, $kind, $program: $out"
        [[ "$out" == "qelt 1.0.4:"* ]] || fail "$program ($kind) printed '$out'"
    done
done
if [[ $(readelf -d "$work/examples-static/roundtrip") == *libqelt104* ]]; then
    fail "the static example depends on the shared library"
fi
echo "install_check: ok"
