#!/usr/bin/env bash
# The man page as man shows it where servers and CI run (the C locale) and in C.UTF-8: no
# warning from man --warnings, and no character that groff has no fallback for in ASCII (only
# the few glyphs every groff device draws; others are named by their code point). Each section
# once, in man-pages(7)'s order. And --help makes a fair page through help2man: the usage line
# as the synopsis, each option and each setting an item of its own, with no warning either.
# Usage: man_page_test.sh RUVEL_1 RUVEL_BINARY
set -uo pipefail
page=$1 ruvel=$2
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# man --warnings in each locale, on the page and on help2man's page of --help.
help2man -N --no-discard-stderr "$ruvel" >"$work/help.1" 2>"$work/help2man.err" ||
  fail "help2man: $(cat "$work/help2man.err")"
for locale in C C.UTF-8; do
  for man_page in "$page" "$work/help.1"; do
    warnings=$(LC_ALL=$locale MANWIDTH=80 man --warnings -l "$man_page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "man --warnings in $locale on $man_page:"$'\n'"$warnings"
  done
done

# The characters: ASCII only, and of groff's glyphs only those with an ASCII fallback that reads
# as the character (\(mu as x, \(en as -, quotes as quotes, \(bu as o).
LC_ALL=C grep -n '[^ -~]' "$page" && fail "bytes outside printable ASCII in $page (above)"
others=$(grep -on '\\(..\|\\\[[^]]*\]' "$page" | grep -vE ':\\\((mu|en|em|bu|lq|rq|oq|cq|aq|dq)$')
[ -z "$others" ] || fail "glyphs without a fallback in every locale:"$'\n'"$others"

# Each section once, in man-pages(7)'s order; DIAGNOSTICS takes the place of ERRORS, and a
# section of the page's own (KEYS) may come anywhere.
order='NAME|SYNOPSIS|CONFIGURATION|DESCRIPTION|OPTIONS|EXIT STATUS|RETURN VALUE|DIAGNOSTICS|ENVIRONMENT|FILES|VERSIONS|ATTRIBUTES|STANDARDS|NOTES|CAVEATS|BUGS|EXAMPLES|AUTHORS|REPORTING BUGS|COPYRIGHT|SEE ALSO'
sections=$(sed -n 's/^\.SH "\{0,1\}\([^"]*\)"\{0,1\}$/\1/p' "$page")
twice=$(sort <<<"$sections" | uniq -d)
[ -z "$twice" ] || fail "sections more than once: $twice"
last=-1
while read -r section; do
  rank=$(tr '|' '\n' <<<"$order" | grep -nx "$section" | cut -d: -f1)
  [ -n "$rank" ] || continue
  [ "$rank" -gt "$last" ] || fail "$section comes after a section that man-pages(7) puts after it"
  last=$rank
done <<<"$sections"
for needed in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" DIAGNOSTICS ENVIRONMENT "SEE ALSO"; do
  grep -qx "$needed" <<<"$sections" || fail "no $needed section"
done

# help2man's page: SYNOPSIS from the usage line, every option and setting a .TP item.
sed -n '/^\.SH SYNOPSIS/,/^\.SH/p' "$work/help.1" | grep -q 'FILE' ||
  fail "help2man found no usage line: $(sed -n '/^\.SH SYNOPSIS/,/^\.SH/p' "$work/help.1")"
items=$(awk 'prev == ".TP" { print } { prev = $0 }' "$work/help.1")
settings=$("$ruvel" --help | grep -oE '^  RUVEL_[A-Z_]+' | sed 's/^  //')
[ -n "$settings" ] || fail "--help names no setting"
for item in '\\fB\\-\\-help\\fR' '\\fB\\-\\-version\\fR' $settings; do
  grep -q "^$item" <<<"$items" || fail "help2man made no item of $item; its items:"$'\n'"$items"
done

[ "$failures" = 0 ] && echo "the man page and help2man's page of --help are clean in C and C.UTF-8"
[ "$failures" = 0 ]
