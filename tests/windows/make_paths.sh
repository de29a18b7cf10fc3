#!/usr/bin/env bash
# zandrel-script.exe make with two files under wine, the files named in each form that a
# Windows user types: relative or absolute, with '\' or '/', with or without a drive, and at
# the root of a drive. Every form must give the same script. The files lie on a folder that
# wine sees as drive Q:; the commands run in Q:\work.
#
#   make_paths.sh ZANDREL_SCRIPT PREFIXES
#
# Exit status: 0 pass, 1 fail.
set -euo pipefail
if [[ $# -ne 2 ]]; then
  echo "usage: $0 ZANDREL_SCRIPT PREFIXES" >&2
  exit 1
fi
program=$(realpath -- "$1")
prefixes=$(realpath -m -- "$2")
# shellcheck source=tests/windows/drive.sh
source "$(dirname "${BASH_SOURCE[0]}")/drive.sh" make-paths

root=$scratch/drive
mkdir -p "$root/work/old" "$root/work/new" "$root/new"
cp -- "$program" "$root/zandrel-script.exe"
printf 'one\r\ntwo\r\nthree\r\n' >"$root/work/old/lamp.c"
printf 'one\r\ntwo\r\nthree\r\n' >"$root/lamp.c"
printf 'one\r\n2\r\nthree\r\n' >"$root/work/new/lamp.c"
printf 'one\r\n2\r\nthree\r\n' >"$root/new/lamp.c"
want=$'!lamp.c\r\n#two\r\n>2\r\n>three\r\n!!\r\n'

map_drive "$prefixes" q "$root"

failures=0
# OLD NEW, as typed in Q:\work. ("/lamp.c" is left out: wine reads a path that begins with '/'
# as a path of the host.)
while read -r old new; do
  status=0
  "$wine_run" "$prefixes" cmd.exe /c "cd /d Q:\\work && Q:\\zandrel-script.exe make $old $new" \
    </dev/null >"$scratch/out" 2>"$scratch/err" || status=$?
  got=$(cat "$scratch/out"; echo .)
  if [[ $status -ne 0 || ${got%.} != "$want" ]]; then
    printf 'FAIL: make %s %s: status %d\n  stdout: %q\n  stderr: %s\n' "$old" "$new" "$status" \
      "${got%.}" "$(cat "$scratch/err")"
    failures=$((failures + 1))
  fi
done <<'CASES'
old\lamp.c new\lamp.c
old/lamp.c new/lamp.c
Q:\work\old\lamp.c Q:\work\new\lamp.c
Q:/work/old/lamp.c Q:/work/new/lamp.c
\work\old\lamp.c \work\new\lamp.c
Q:\lamp.c Q:\new\lamp.c
\lamp.c \new\lamp.c
..\lamp.c ..\new\lamp.c
CASES
if ((failures > 0)); then
  echo "$failures forms of the two paths fail"
  exit 1
fi
echo "make paths: pass"
