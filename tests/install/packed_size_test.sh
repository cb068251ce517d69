#!/usr/bin/env bash
# A release build packs the built-in song into a program of at most 1 MB, which still plays
# (on the silent clock) and renders its song.
# Usage: packed_size_test.sh LANTERN_PROGRAM
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$1" pack -o "$work/packed"
size=$(stat -c %s "$work/packed")
echo "packed program: $size bytes"
(( size <= 1048576 )) || { echo "more than 1 MB (1,048,576 bytes)"; exit 1; }
"$work/packed" render -o "$work/song.wav" --seconds 2
[[ -s $work/song.wav ]]
LANTERN_AUDIO=null DISPLAY= timeout --preserve-status -s TERM 2 "$work/packed" play --no-loop \
  </dev/null >"$work/out.txt" || status=$?
[[ ${status:-0} -eq 143 ]] || { echo "play ended with ${status:-0}"; exit 1; }
grep -q "Playing" "$work/out.txt"
