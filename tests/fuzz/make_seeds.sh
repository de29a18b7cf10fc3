#!/usr/bin/env bash
# Rebuilds the seed corpora in tests/fuzz/corpus/ from the golden cases in tests/cases/ and a
# few hand-made inputs. The seeds are committed; run this only to refresh them.
#
#   tests/fuzz/make_seeds.sh
#
# A seed of the whole-run target is one byte that picks the block size, then the answers, the
# script, and pairs of a source name and its bytes, separated by LF "@@" LF (see run_fuzz.cpp).
# A seed of the line target is one byte that picks the block size, one that picks the wide scan
# and the copy's anchor, then the bytes of a file.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cases=$here/../cases
run=$here/corpus/run
lines=$here/corpus/lines
rm -rf -- "$run" "$lines"
mkdir -p -- "$run" "$lines"

# The golden cases whose trees are small, and which need no set-up outside their folder.
picked=(01-worked-example 02-end-line-first 05-script-without-end-line
  07-damaged-header-without-anchor 08-damaged-range-without-insert 09-damaged-empty-line
  10-header-bang-alone 14-source-ambiguous-name 17-subdir-and-range 18-never-matching-anchor
  23-blanks-tabs-case 24-line-ends-and-controls 25-long-lines 26-two-files-count
  28-answers-crlf 29-answers-lone-cr 30-answer-cut-by-26 39-dotdot-start 40-dotdot-middle
  41-dotdot-end)

block=0
for name in "${picked[@]}"; do
  dir=$cases/$name
  [[ -f $dir/zandrel.dat ]] || continue
  block=$((block + 1))
  {
    printf "\\$(printf '%03o' $((block % 9)))"
    # The cases answer with ../src and ../dst; the in-memory tree has /src and /dst.
    sed -e 's|\.\./src|/src|g' -e 's|\.\./dst|/dst|g' "$dir/stdin"
    printf '\n@@\n'
    cat "$dir/zandrel.dat"
    if [[ -d $dir/src ]]; then
      (cd "$dir/src" && find . -type f | LC_ALL=C sort | head -4) | while read -r file; do
        printf '\n@@\n%s\n@@\n' "${file#./}"
        cat "$dir/src/$file"
      done
    fi
  } >"$run/$name"
  printf "\\$(printf '%03o' $((block % 19)))\\$(printf '%03o' $((block % 9)))" |
    cat - "$dir/zandrel.dat" >"$lines/script-$name"
done

# Line files: the line ends, 26s and long lines of the reader's own cases.
seed() { printf "$2" >"$lines/$1"; }
seed crlf '\000\000A\r\nB\r\n'
seed lf-cr '\001\001A\n\rB'
seed cr-cr '\002\002A\r\rB'
seed eof-mid '\003\003AB\032CD\r\nE\r\n'
seed eof-first '\004\004\032A\r\nB\r\n'
seed eof-after-line '\005\005A\r\n\032B\r\n'
seed controls '\006\006a\tb\000c\014d\r\n'
seed cr-across '\001\007abc\r\ndef\r'
printf '\007\010' >"$lines/x300"
head -c 300 /dev/zero | tr '\0' X >>"$lines/x300"
printf '\r\nY\r\n' >>"$lines/x300"
printf '\010\011' >"$lines/x255-eof"
head -c 255 /dev/zero | tr '\0' X >>"$lines/x255-eof"
printf '\032Q\r\nE\r\n' >>"$lines/x255-eof"
printf '\011\012' >"$lines/x254-eof"
head -c 254 /dev/zero | tr '\0' X >>"$lines/x254-eof"
printf '\032Q\r\nE\r\n' >>"$lines/x254-eof"
for file in "$cases"/24-line-ends-and-controls/src/* "$cases"/25-long-lines/src/*; do
  [[ -f $file ]] && printf '\012\013' | cat - "$file" >"$lines/source-$(basename "$file")"
done
# Runs of plain lines, some with trailing blanks or LF ends, across the 64-byte windows of the
# wide scans, with an anchor among them (picked by the second byte).
for scan in 0 1 2; do
  {
    printf "\\$(printf '%03o' $((13 + scan)))\\$(printf '%03o' $((3 * 5 + scan)))"
    for ((i = 0; i < 60; i++)); do
      case $((i % 7)) in
        3) printf 'line %d with a blank \r\n' "$i" ;;
        5) printf 'line %d ended by LF\n' "$i" ;;
        *) printf 'plain line number %d\r\n' "$i" ;;
      esac
    done
  } >"$lines/stretch-$scan"
done
echo "seeds: $(ls "$run" | wc -l) whole-run, $(ls "$lines" | wc -l) line files"
