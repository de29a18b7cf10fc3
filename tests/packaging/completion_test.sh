#!/usr/bin/env bash
# The bash completion of zandrel-script: loaded into bash, asked as bash asks a completion
# function (COMP_WORDS, COMP_CWORD), in a small tree of directories and files. Given the
# program, the verbs and options completed must be exactly those of its --help: nothing that
# it would reject, nothing that it shows left out.
#
#   completion_test.sh COMPLETION_FILE [ZANDREL_SCRIPT]
#
# Exit status: 0 pass, 1 fail.
set -u
if [[ $# -lt 1 || $# -gt 2 ]]; then
  echo "usage: $0 COMPLETION_FILE [ZANDREL_SCRIPT]" >&2
  exit 1
fi
program=${2:+$(realpath -- "$2")}
# shellcheck source=/dev/null
source "$1" || exit 1
tree=$(mktemp -d "${TMPDIR:-/tmp}/zandrel-completion.XXXXXX")
trap 'rm -rf -- "$tree"' EXIT
cd "$tree" && mkdir -p lamp-1.0/lib lamp-1.1 'with blank' && touch zandrel.dat notes.txt || exit 1

failures=0
# The replies to completing the last of WORDS, sorted, joined with "|".
replies() {
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE="${COMP_WORDS[*]}"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  _zandrel_script zandrel-script "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd '|'
}

# expect REPLIES WORDS...: completing the last of WORDS gives REPLIES (empty: no reply). An
# empty last word is a cursor after a blank.
expect() {
  local want=$1 got
  shift
  got=$(replies "$@")
  if [[ $got != "$want" ]]; then
    printf 'FAIL: %s\n  want: %s\n  got:  %s\n' "${COMP_WORDS[*]}|" "$want" "$got"
    failures=$((failures + 1))
  fi
}

all='lamp-1.0|lamp-1.1|notes.txt|with blank|zandrel.dat'
dirs='lamp-1.0|lamp-1.1|with blank'

# Verbs and options.
expect '--help|--version|apply|check|make|prepare' zandrel-script ''
expect 'check' zandrel-script ch
expect '--help|--left-out|--name|-k|-o|-x' zandrel-script make -
expect '--dest|--diff' zandrel-script check --d
expect '--help|--mkdir' zandrel-script apply -
expect '' zandrel-script frob ''
# Option values, also in the form "--option=value", which bash splits at "=".
expect 'always|auto|never' zandrel-script check --color =
expect 'never' zandrel-script check --color = n
expect "$dirs" zandrel-script check --dest ''
expect 'lamp-1.0|lamp-1.1' zandrel-script check --dest = l
expect "$all" zandrel-script make -o ''
expect "$all" zandrel-script make --output = ''
expect "$all" zandrel-script make --left-out ''
expect '' zandrel-script make -x ''
expect '' zandrel-script make --name ''
# Operands: make's OLD and NEW are trees or files; check's SRC is a tree, SCRIPT a file.
expect "$all" zandrel-script make ''
expect "$all" zandrel-script make -x '*.o' lamp-1.0 ''
expect '' zandrel-script make -k --left-out extra.txt lamp-1.0 lamp-1.1 ''
expect '' zandrel-script make lamp-1.0 lamp-1.1 ''
expect "$dirs" zandrel-script check ''
expect 'lamp-1.0/lib' zandrel-script check lamp-1.0/
expect "$dirs" zandrel-script check --dest lamp-1.1 --diff ''
expect "$dirs" zandrel-script check --dest = lamp-1.1 --color = never ''
expect "$all" zandrel-script check lamp-1.0 ''
expect 'zandrel.dat' zandrel-script check --diff lamp-1.0 z
expect '' zandrel-script check lamp-1.0 zandrel.dat ''
expect "$dirs" zandrel-script apply ''
expect "$dirs" zandrel-script apply --mkdir lamp-1.0 ''
expect "$all" zandrel-script apply lamp-1.0 lamp-1.1 ''
expect '' zandrel-script apply lamp-1.0 lamp-1.1 zandrel.dat ''
expect '--help' zandrel-script prepare -
expect "$dirs" zandrel-script prepare ''
expect "$all" zandrel-script prepare lamp-1.1 ''
expect '' zandrel-script prepare lamp-1.1 zandrel.dat ''
# After "--" every word is an operand, options and their values included.
expect "$all" zandrel-script make -- -x ''
expect '' zandrel-script check -- --dest zandrel.dat ''

# The words of the program's --help: the verbs of its usage lines, such as
# "zandrel-script check [--dest DIR] [--diff] [--color[=WHEN]] SRC [SCRIPT]", each verb's
# options there and in the lines under the verb's own paragraph ("  -o FILE  ..."), and the
# options listed apart from any verb ("  --version  ..."); and the options of each verb's own
# help (VERB --help), where those apart are the verb's. What is completed after the program
# and after "VERB -" must be exactly these, "--color=" counted as "--color".
# help_words APART: "VERB OPTION" per line, "APART OPTION" for those apart, "verbs VERB" per
# verb.
help_words() {
  local apart=$1 block=$1 line word
  while IFS= read -r line; do
    if [[ $line =~ ^(Usage:)?\ *zandrel-script\ ([a-z]+)(.*)$ ]]; then
      echo "verbs ${BASH_REMATCH[2]}"
      for word in $(grep -o '\[-[-a-zA-Z]*' <<<"${BASH_REMATCH[3]}" | tr -d '['); do
        echo "${BASH_REMATCH[2]} $word"
      done
    elif [[ -z $line ]]; then
      block=$apart
    elif [[ $line =~ ^([a-z]+)\  ]]; then
      block=${BASH_REMATCH[1]}
    elif [[ $line =~ ^\ \ (-[-a-zA-Z]+) ]]; then
      echo "$block ${BASH_REMATCH[1]}"
    fi
  done
}
# compare WHAT WANT GOT: both "|"-joined sets.
compare() {
  if [[ $2 != "$3" ]]; then
    printf 'FAIL: %s\n  in --help:   %s\n  completed: %s\n' "$1" "$2" "$3"
    failures=$((failures + 1))
  fi
}
joined() { LC_ALL=C sort -u | paste -sd '|'; }
if [[ -n $program ]]; then
  words=$("$program" --help | help_words top)
  verbs=$(awk '$1 == "verbs" {print $2}' <<<"$words" | joined)
  if [[ -z $verbs ]]; then
    echo "FAIL: no usage lines in $program --help"
    failures=$((failures + 1))
  fi
  compare "the words after zandrel-script" \
    "$(awk '$1 == "verbs" || $1 == "top" {print $2}' <<<"$words" | joined)" \
    "$(replies zandrel-script '')"
  for verb in ${verbs//|/ }; do
    words+=$'\n'$("$program" "$verb" --help 2>/dev/null | help_words "$verb")
  done
  for verb in ${verbs//|/ }; do
    compare "the options of $verb" "$(awk -v verb="$verb" '$1 == verb {print $2}' <<<"$words" | joined)" \
      "$(replies zandrel-script "$verb" - | tr '|' '\n' | sed 's/=$//' | joined)"
  done
fi

registered=$(complete -p zandrel-script 2>&1)
if [[ $registered != "complete -F _zandrel_script zandrel-script" ]]; then
  echo "FAIL: complete -p zandrel-script: $registered"
  failures=$((failures + 1))
fi

if ((failures > 0)); then
  echo "$failures completion cases fail"
  exit 1
fi
echo "completion: pass"
