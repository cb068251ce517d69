#!/usr/bin/env bash
# Installs the build into a temporary prefix, then builds a small host program against it
# twice, with pkg-config and with CMake's find_package, and runs both without LD_LIBRARY_PATH.
# The installed program must run too, and the man page and completion must be in place.
# Usage: install_test.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
unset LD_LIBRARY_PATH

cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(ls -d "$prefix"/lib*/ | head -n1)
for file in bin/lantern include/lantern/lantern.h share/man/man1/lantern.1 \
            share/bash-completion/completions/lantern; do
  [[ -e $prefix/$file ]] || { echo "not installed: $file"; exit 1; }
done
soname=$(objdump -p "$libdir"/liblantern.so | awk '/SONAME/ {print $2}')
[[ $soname == liblantern.so.0 ]] || { echo "soname is '$soname'"; exit 1; }
"$prefix/bin/lantern" --version | grep -q '^lantern [0-9]'
grep -q '^\.SH COMMANDS' "$prefix/share/man/man1/lantern.1"
grep -q 'render' "$prefix/share/bash-completion/completions/lantern"

cat > "$work/host.c" <<'SOURCE'
#include <lantern/lantern.h>
#include <stdio.h>
#include <string.h>
int main(void) {
    if (strcmp(lantern_version(), LANTERN_VERSION_STRING) != 0) return 1;
    lantern_song* song = lantern_songOpen("not a song", 10);
    if (song != NULL || lantern_lastError()[0] == '\0') return 2;
    printf("host %s\n", lantern_version());
    return 0;
}
SOURCE

export PKG_CONFIG_PATH=$libdir/pkgconfig
# shellcheck disable=SC2046
cc "$work/host.c" -o "$work/host-pkgconfig" $(pkg-config --cflags --libs lantern)
"$work/host-pkgconfig"

mkdir "$work/cmake-host"
cp "$work/host.c" "$work/cmake-host/"
cat > "$work/cmake-host/CMakeLists.txt" <<'LISTS'
cmake_minimum_required(VERSION 3.25)
project(host C)
find_package(lantern 0 REQUIRED)
add_executable(host host.c)
target_link_libraries(host PRIVATE lantern::lantern)
LISTS
cmake -S "$work/cmake-host" -B "$work/cmake-host/build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake-host/build" >/dev/null
"$work/cmake-host/build/host"
echo "installed and used from $prefix"
