#!/usr/bin/env bash
# Checks that every C++ file of the tree is laid out as .clang-format says: those git tracks and
# the new ones it doesn't ignore, so that a file not yet added is checked too. Names those that
# are not. `tools/check-format.sh --fix` rewrites them in place instead.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null ||
  { echo "check-format: clang-format is not installed (tools/install-deps.sh ci installs it)" >&2; exit 1; }
mapfile -t files < <(git ls-files --cached --others --exclude-standard '*.cpp' '*.h' |
  while IFS= read -r f; do [ -f "$f" ] && printf '%s\n' "$f"; done)
if [ "${1:-}" = "--fix" ]; then
  clang-format -i "${files[@]}"
  exit 0
fi
bad=()
for f in "${files[@]}"; do
  clang-format --dry-run --Werror "$f" >/dev/null 2>&1 || bad+=("$f")
done
[ ${#bad[@]} -eq 0 ] ||
  { echo "check-format: not laid out as .clang-format says (tools/check-format.sh --fix): ${bad[*]}" >&2; exit 1; }
