#!/usr/bin/env bash
# The generated bash completion: loaded into bash, it completes every
# command `vdat --help` lists, each command's options, help's topics, and
# nothing after an option that takes a value.
#
#   completion_test.sh VDAT COMPLETION_SCRIPT
set -euo pipefail
vdat=$1
script=$2
bash -n "$script"
# shellcheck source=/dev/null
source "$script"

failures=0
# complete WORD... : what completing the last word of "vdat WORD..." offers.
complete_words() {
  COMP_WORDS=(vdat "$@")
  COMP_CWORD=$#
  COMPREPLY=()
  _vdat
  echo "${COMPREPLY[*]:-}"
}
expect() {
  local want=$1 got
  shift
  got=$(complete_words "$@")
  if [[ " $got " != *" $want "* ]]; then
    echo "FAIL: vdat $* <TAB> offers '$got', not '$want'" >&2
    failures=$((failures + 1))
  fi
}
expect_not() {
  local unwanted=$1 got
  shift
  got=$(complete_words "$@")
  if [[ " $got " == *" $unwanted "* ]]; then
    echo "FAIL: vdat $* <TAB> offers '$unwanted'" >&2
    failures=$((failures + 1))
  fi
}
expect_nothing() {
  local got
  got=$(complete_words "$@")
  if [[ -n $got ]]; then
    echo "FAIL: vdat $* <TAB> offers '$got', expected nothing" >&2
    failures=$((failures + 1))
  fi
}

# Every command the help lists, as the first word and as help's topic.
commands=$("$vdat" --help | awk '/^Subcommands:/ { listing = 1; next } listing && /^  [a-z]/ { print $1 } /^$/ { listing = 0 }')
[[ -n $commands ]] || { echo "FAIL: no commands found in vdat --help" >&2; exit 1; }
for command in $commands; do
  expect "$command" ""
  expect "$command" help ""
  expect --help "$command" --
done
expect extract ex
expect --keep-going extract a.dat out --k
expect --sync extract a.dat out --
expect --prefix ls a.dat --p
expect --json info a.dat --
expect --version --v
expect "$script" info --json "$script"  # a file name after a flag
expect TabooTable grep abc a.dat --type Ta
expect other grep abc a.dat --type ""
expect --bytes grep --by
expect_nothing ls a.dat --prefix ""
expect_nothing verify a.dat --jobs ""
# An option's words, a file after --html, a directory as extract's DIR.
expect RenderTexture ls a.dat --type Ren
expect other show a.dat --type o
expect size ls a.dat --sort s
expect "$script" diff a.dat b.dat --html "$script"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/sub"
touch "$scratch/file.txt"
expect "$scratch/sub" extract a.dat "$scratch/"
expect_not "$scratch/file.txt" extract a.dat "$scratch/"
expect "$scratch/file.txt" extract "$scratch/"
expect_nothing ls a.dat ""

((failures == 0)) || exit 1
echo "completion: every command and option offered"
