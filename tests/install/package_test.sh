#!/usr/bin/env bash
# Builds the Debian package with CPack, checks its name, dependencies and file list, then runs
# the program extracted from it.
# Usage: package_test.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset LD_LIBRARY_PATH

(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" >/dev/null)
deb=$(ls "$work"/lantern_*_amd64.deb)
echo "package: $(basename "$deb")"
depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libsdl2 libsndfile1; do
  [[ $depends == *$library* ]] || { echo "Depends lacks $library: $depends"; exit 1; }
done
files=$(dpkg-deb -c "$deb" | awk '{print $6}')
for file in ./usr/bin/lantern ./usr/include/lantern/lantern.h ./usr/lib/pkgconfig/lantern.pc \
            ./usr/lib/cmake/lantern/lanternConfig.cmake ./usr/share/man/man1/lantern.1 \
            ./usr/share/bash-completion/completions/lantern; do
  grep -qxF "$file" <<<"$files" || { echo "the package lacks $file"; echo "$files"; exit 1; }
done
grep -q '^\./usr/lib/liblantern\.so\.0\.' <<<"$files" || { echo "no versioned library"; exit 1; }
dpkg-deb -x "$deb" "$work/root"
"$work/root/usr/bin/lantern" --version
"$work/root/usr/bin/lantern" render -o "$work/song.wav" --seconds 1
[[ -s $work/song.wav ]]
