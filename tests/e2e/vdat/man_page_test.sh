#!/usr/bin/env bash
# The generated manual page: a page of section 1 with a section for every
# command `vdat --help` lists, each with its exit statuses.
#
#   man_page_test.sh VDAT MAN_PAGE
set -euo pipefail
vdat=$1
page=$2
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

grep -q '^\.TH VDAT "1"' "$page" || fail "no .TH VDAT \"1\" line in $page"
grep -q '^\.SH NAME' "$page" || fail "no NAME section"
commands=$("$vdat" --help | awk '/^Subcommands:/ { listing = 1; next } listing && /^  [a-z]/ { print $1 } /^$/ { listing = 0 }')
[[ -n $commands ]] || fail "no commands found in vdat --help"
count=0
for command in $commands; do
  grep -q "^\.SS \"vdat $command:\"" "$page" || fail "no section for vdat $command"
  count=$((count + 1))
done
statuses=$(grep -c 'Exit status:' "$page" || true)
((statuses > count)) || fail "$statuses exit status paragraphs for $count commands and vdat itself"

((failures == 0)) || exit 1
echo "manual page: a section for each of $count commands"
