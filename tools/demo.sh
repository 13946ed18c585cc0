#!/bin/sh
# Pages the bundled sample: in the terminal when there is one, else as PNG page images.
# Usage: tools/demo.sh BUILD_DIR
set -eu
build=${1:-build}
here=$(cd "$(dirname "$0")/.." && pwd)
echo "The program is $build/ruvel (ruvel --help: the keys and settings)."
if [ -t 0 ] && [ -t 1 ]; then
    echo "The bundled sample. Enter: one more line; Ctrl-C: quit; any other key: 15 more lines."
    status=0
    "$build/ruvel" "$here/samples/sample.txt" || status=$?
    echo "ruvel ended with status $status"
    exit 0
fi
pages="$build/demo-pages"
rm -rf "$pages"
mkdir -p "$pages"
# No terminal: a space at every pause brings the next 15 lines; the last ends the end wait.
printf '          ' | RUVEL_DISPLAY=none RUVEL_SNAPSHOT="$pages" "$build/ruvel" "$here/samples/sample.txt" || true
echo "No terminal here; the sample's pages, one per key read: $(ls "$pages" | wc -l) PNG files in $pages/"
ls "$pages"
