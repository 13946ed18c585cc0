#!/bin/sh
# Pages the bundled sample. Usage: tools/demo.sh BUILD_DIR
set -eu
build=${1:-build}
here=$(cd "$(dirname "$0")/.." && pwd)
pages="$build/demo-pages"
rm -rf "$pages"
mkdir -p "$pages"
# A space at every pause brings the next 15 lines; the last one ends the end wait.
printf '          ' | RUVEL_DISPLAY=none RUVEL_SNAPSHOT="$pages" "$build/ruvel" "$here/samples/sample.txt" || true
echo "The sample's pages, one per key read: $(ls "$pages" | wc -l) PNG files in $pages/"
ls "$pages"
