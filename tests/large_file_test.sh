#!/usr/bin/env bash
# A source of 4.5 GiB patched by the built binary on the real file system: the anchor lies
# after the 4 GiB mark, so block numbers and offsets past 32 bits must be right. Checks the
# exit status, SUCCESS !, the target's length, the bytes around the 4 GiB mark and its tail,
# and that the source is unchanged.
#
#   large_file_test.sh BINARY
#
# Needs 12 GiB free in ${TMPDIR:-/tmp} (source and target are about 4.5 GiB each); skipped
# (exit 77) with a message where there is less. Everything it writes is removed at the end.
set -euo pipefail
readonly SKIP=77
readonly GiB=$((1024 * 1024 * 1024))

binary=$(realpath -- "$1")
tmp=${TMPDIR:-/tmp}
free=$(df --output=avail -B1 -- "$tmp" | tail -1 | tr -d ' ')
if ((free < 12 * GiB)); then
  echo "skipped: $((free / GiB)) GiB free in $tmp, the test needs 12 GiB"
  exit "$SKIP"
fi

root=$(mktemp -d "$tmp/zandrel-large.XXXXXX")
trap 'rm -rf -- "$root"' EXIT
mkdir "$root/work" "$root/src" "$root/dst"
started=$SECONDS

# 4 GiB and a little of one repeated line (61 bytes with CR LF, so that lines straddle the
# 4 GiB mark and block borders), the anchor, a dropped range, then filler up to 4.5 GiB.
filler="filler line, the same all the way to the 4 GiB mark and on."
line=$((${#filler} + 2))
head_bytes=$(((4 * GiB + 1024 * 1024 + line - 1) / line * line))
{
  (yes "$filler"$'\r' || true) | head -c "$head_bytes"
  printf 'ANCHOR after 4 GiB\r\ndropped one\r\ndropped two\r\nEND OF RANGE\r\n'
  (yes "$filler"$'\r' || true) | head -c $(((GiB / 2 - 1024 * 1024) / line * line))
  printf 'last line of the source\r\n'
} >"$root/src/BIG.TXT"
source_size=$(stat -c %s "$root/src/BIG.TXT")
source_mtime=$(stat -c %Y "$root/src/BIG.TXT")
printf '!BIG.TXT\r\n#ANCHOR after 4 GiB\r\n#END OF RANGE\r\n>inserted after 4 GiB\r\n!!\r\n' \
  >"$root/work/zandrel.dat"
echo "source of $source_size bytes written in $((SECONDS - started)) s"

run_started=$SECONDS
status=0
(cd "$root/work" && printf '../src\n../dst\n' | "$binary") >"$root/stdout" || status=$?
echo "patched in $((SECONDS - run_started)) s, exit status $status"

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
[[ $status -eq 0 ]] || fail "exit status $status"
[[ $(tail -c 11 "$root/stdout") == $'SUCCESS !\r' ]] || fail "no SUCCESS !: $(tail -c 300 "$root/stdout")"

target=$root/dst/BIG.TXT
insert=$'inserted after 4 GiB\r\n'
expected_size=$((head_bytes + ${#insert}))
actual_size=$(stat -c %s "$target" 2>/dev/null || echo missing)
[[ $actual_size == "$expected_size" ]] || fail "target of $actual_size bytes, expected $expected_size"
# The tail: the last filler line before the anchor, then the insert line.
expected_tail="$filler"$'\r\n'"$insert"
actual_tail=$(tail -c ${#expected_tail} "$target" 2>/dev/null | od -An -c || true)
[[ $actual_tail == "$(printf '%s' "$expected_tail" | od -An -c)" ]] || fail "target tail: $actual_tail"
# Around the 4 GiB mark the target holds the source's bytes.
slice() { dd if="$1" bs=4096 skip=$(((4 * GiB - 8192) / 4096)) count=4 status=none | od -An -c; }
[[ $(slice "$target") == "$(slice "$root/src/BIG.TXT")" ]] || fail "target differs at 4 GiB"
[[ $(stat -c %s "$root/src/BIG.TXT") == "$source_size" ]] || fail "the source changed its size"
[[ $(stat -c %Y "$root/src/BIG.TXT") == "$source_mtime" ]] || fail "the source was written"

echo "done in $((SECONDS - started)) s"
((failures == 0)) || exit 1
echo PASS
