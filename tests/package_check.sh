#!/usr/bin/env bash
# package_check.sh: builds the Debian packages (scripts/package.sh, lintian
# included), installs them with dpkg into a throwaway root, and uses only what
# they installed there: the examples built through pkg-config and through
# find_package (before the qelt package is in, so the libraries' CMake package
# must stand alone), the manual pages through man, and the packaged qelt
# round-tripping a corpus file with gzip both ways. Nothing is installed into
# the machine's own system.
# Usage: package_check.sh SOURCE_DIR CORPUS_FILE
# Environment: QELT_PACKAGE_DIR (where the packages go; default build/packages).
set -euo pipefail
source=$(cd "$1" && pwd)
corpus_file=$2
fail() { echo "package_check: $*" >&2; exit 1; }
[[ -f "$corpus_file" ]] || fail "corpus file $corpus_file is missing (the shared corpus is needed)"
command -v gzip >/dev/null || fail "gzip is not installed"

bash "$source/scripts/package.sh"
out=$(cd "${QELT_PACKAGE_DIR:-$source/build/packages}" && pwd)
version=$(dpkg-parsechangelog -l "$source/debian/changelog" -S Version)
arch=$(dpkg --print-architecture)
triplet=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
deb() { echo "$out/${1}_${version}_${arch}.deb"; }
for p in libqelt104-1 libqelt104-dev qelt; do
    [[ -f "$(deb $p)" ]] || fail "package $p was not built"
done

work=$(mktemp -d /tmp/qelt-package-XXXXXX)
trap 'rm -rf "$work"' EXIT
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
# The throwaway root holds none of the system's packages: dependencies on
# them are forced, those between the packages built here must be met.
install_debs() {
    dpkg --root="$root" --log="$work/dpkg.log" --force-depends --force-not-root -i "$@" \
        >"$work/dpkg.out" 2>&1 || { cat "$work/dpkg.out" >&2; fail "dpkg -i $*"; }
    if grep -E 'depends on (libqelt104-1|libqelt104-dev|qelt)\b' "$work/dpkg.out" >&2; then
        fail "unmet dependencies between the packages"
    fi
}
# The development package alone wants the runtime package.
if dpkg --root="$root" --log="$work/dpkg.log" --force-not-root -i "$(deb libqelt104-dev)" \
    >"$work/dpkg.out" 2>&1 || ! grep -q 'depends on libqelt104-1' "$work/dpkg.out"; then
    cat "$work/dpkg.out" >&2
    fail "libqelt104-dev installed without libqelt104-1"
fi
install_debs "$(deb libqelt104-1)" "$(deb libqelt104-dev)"
libdir=$root/usr/lib/$triplet
export LD_LIBRARY_PATH=$libdir

# pkg-config, against the packaged .pc files and nothing else: the C
# examples with qelt104 alone, the C++ ones with every module installed.
export PKG_CONFIG_PATH=$libdir/pkgconfig PKG_CONFIG_LIBDIR=$libdir/pkgconfig
[[ "$(pkg-config --modversion qelt104)" == "$version" ]] || fail "pkg-config --modversion"
read -r -a pc_cflags <<<"$(pkg-config --cflags-only-I qelt104)"
[[ ${#pc_cflags[@]} -eq 1 && "$(realpath "${pc_cflags[0]#-I}")" == "$root/usr/include" ]] ||
    fail "pkg-config --cflags names another include directory: ${pc_cflags[*]}"
modules=()
for pc in "$libdir"/pkgconfig/*.pc; do modules+=("$(basename "$pc" .pc)"); done
examples=$root/usr/share/doc/libqelt104-dev/examples
programs=()
for example in "$examples"/*.c "$examples"/*.cpp; do
    program=$(basename "${example%.*}")
    programs+=("$program")
    if [[ $example == *.c ]]; then
        compiler=(cc) used=(qelt104)
    else
        compiler=(c++ -std=c++20) used=("${modules[@]}")
    fi
    read -r -a cflags <<<"$(pkg-config --cflags "${used[@]}")"
    read -r -a libs <<<"$(pkg-config --libs "${used[@]}")"
    "${compiler[@]}" -Wall -Wextra -Werror "${cflags[@]}" "$example" -o "$work/$program" "${libs[@]}"
    ldd "$work/$program" | grep -q "$libdir/libqelt104.so.1" ||
        fail "$program does not load the packaged library"
    result=$(cd "$work" && "./$program" "$work/$program.gz")
    echo "pkg-config ${used[*]}, $program: $result"
    [[ "$result" == "qelt $version:"* ]] || fail "$program printed '$result'"
done

# find_package, shared and static, without the qelt package installed.
for kind in shared static; do
    static=OFF
    [[ $kind == static ]] && static=ON
    cmake -S "$examples" -B "$work/cmake-$kind" -G Ninja -DCMAKE_PREFIX_PATH="$root/usr" \
        -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF -DQELT_EXAMPLES_STATIC=$static \
        -DCMAKE_C_FLAGS="-Wall -Wextra -Werror" -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror" \
        >"$work/cmake-$kind.log" 2>&1 || { cat "$work/cmake-$kind.log" >&2; fail "configuring ($kind)"; }
    grep -q "$root/usr/lib/$triplet/cmake/qelt104" "$work/cmake-$kind/CMakeCache.txt" ||
        fail "find_package found another qelt104 than the packaged one"
    cmake --build "$work/cmake-$kind" >"$work/build-$kind.log" 2>&1 ||
        { cat "$work/build-$kind.log" >&2; fail "building the examples ($kind)"; }
    for program in "${programs[@]}"; do
        result=$(cd "$work" && "$work/cmake-$kind/$program" "$work/$program-$kind.gz")
        echo "find_package, $kind, $program: $result"
        [[ "$result" == "qelt $version:"* ]] || fail "$program ($kind) printed '$result'"
    done
done
if readelf -d "$work/cmake-static/roundtrip" | grep -q libqelt104; then
    fail "the static example depends on the shared library"
fi

# The manual pages, found by name as a reader would.
for page in qelt deflate inflate compress gzopen crc32 deflateEnd gzread adler32; do
    text=$(MANWIDTH=80 man --warnings=w -M "$root/usr/share/man" 3 "$page" 2>"$work/man.err") ||
        fail "man 3 $page"
    [[ ! -s "$work/man.err" ]] || { cat "$work/man.err" >&2; fail "man 3 $page warned"; }
    grep -q "$page" <<<"$text" || fail "man 3 $page does not name $page"
done

# The tool, from its own package, round-trips a corpus file with gzip.
install_debs "$(deb qelt)"
qelt=$root/usr/bin/qelt
[[ "$("$qelt" --version | sed -n 1p)" == "qelt $version" ]] || fail "qelt --version"
ldd "$qelt" | grep -q "$libdir/libqelt104.so.1" || fail "qelt does not load the packaged library"
"$qelt" -c "$corpus_file" | gzip -dc | cmp - "$corpus_file" || fail "gzip -d of qelt's output differs"
gzip -c "$corpus_file" | "$qelt" -dc | cmp - "$corpus_file" || fail "qelt -d of gzip's output differs"
MANWIDTH=80 man --warnings=w -M "$root/usr/share/man" 1 qelt >/dev/null 2>"$work/man.err" &&
    [[ ! -s "$work/man.err" ]] || fail "man 1 qelt"
dpkg --root="$root" --audit >&2 && [[ -z "$(dpkg --root="$root" --audit)" ]] ||
    fail "dpkg --audit reports packages half installed"
echo "package_check: ok ($(basename "$corpus_file") round trip through gzip, $(ls "$out"/*.deb | wc -l) packages)"
