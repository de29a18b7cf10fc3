#!/usr/bin/env bash
# Round trips on a drive of wine's other than C: and Z:: zandrel-script.exe make writes the
# script of two trees (with subdirectories) or of two files, each named in a form that a
# Windows user types (relative, D:\x, D:/x, \x, D:x from another drive, with ..); check,
# given the same source, predicts SUCCESS; and zandrel.exe, run in D:\work with answers in the
# same form, must then write exactly the new files. The drive's root is a scratch folder, linked as D: into the user's wine prefix.
#
#   drive_round_trip.sh ZANDREL_SCRIPT ZANDREL PREFIXES
#
# Exit status: 0 pass, 1 fail.
set -euo pipefail
if [[ $# -ne 3 ]]; then
  echo "usage: $0 ZANDREL_SCRIPT ZANDREL PREFIXES" >&2
  exit 1
fi
script_program=$(realpath -- "$1")
zandrel_program=$(realpath -- "$2")
prefixes=$(realpath -m -- "$3")
# shellcheck source=tests/windows/drive.sh
source "$(dirname "${BASH_SOURCE[0]}")/drive.sh" drive-round-trip

root=$scratch/drive
work=$root/work
mkdir -p "$work"
cp -- "$script_program" "$root/zandrel-script.exe"
cp -- "$zandrel_program" "$root/zandrel.exe"
# Every new file is in zandrel's output form already (CR LF, no trailing blanks), so that what
# zandrel writes must equal it byte for byte.
put() { mkdir -p "$(dirname "$1")" && printf "$2" >"$1"; }
put "$work/old/a.txt" 'alpha\r\nbeta\r\ngamma\r\n'
put "$work/new/a.txt" 'alpha\r\nBETA\r\ngamma\r\n'
put "$work/old/lib/b.c" 'int b;\r\n{\r\n}\r\n'
put "$work/new/lib/b.c" 'int b;\r\n{\r\n  b = 1;\r\n}\r\n'
put "$work/old/lib/deep/c.txt" 'one\r\ntwo\r\n'
put "$work/new/lib/deep/c.txt" 'zero\r\none\r\ntwo\r\n'
put "$work/old/same.txt" 'kept\r\n'
put "$work/new/same.txt" 'kept\r\n'
put "$root/lamp.c" 'on\r\noff\r\n'
put "$root/new/lamp.c" 'on\r\ndim\r\noff\r\n'

map_drive "$prefixes" d "$root"

# The files that out/ must hold, as "name bytes" lines: those of NEW that differ from OLD.
listing() { (cd "$1" && find . -type f -printf '%P\n' | LC_ALL=C sort | while read -r f; do
  printf '%s %s\n' "$f" "$(od -An -tx1 -v "$f" | tr -d ' \n')"
done); }

failures=0
# Each row: where make runs, OLD and NEW as typed there, zandrel's two answers as typed in
# D:\work ("-" for an empty answer), and what out\ must then hold: the changed files of the
# trees ("tree"), or one file of NEW at a path below out\.
while read -r at old new source target expected; do
  [[ $source == - ]] && source=
  rm -rf -- "$work/out" "$work/zandrel.dat"
  mkdir -p "$work/out/lib/deep"
  status=0
  "$wine_run" "$prefixes" cmd.exe /c \
    "cd /d D:\\work && cd /d $at && D:\\zandrel-script.exe make -o D:\\work\\zandrel.dat $old $new" \
    </dev/null >"$scratch/make.out" 2>&1 || status=$?
  row="make $old $new in $at, answers '$source' '$target'"
  if [[ $status -ne 0 ]]; then
    printf 'FAIL: %s: make status %d: %s\n' "$row" "$status" "$(cat "$scratch/make.out")"
    failures=$((failures + 1))
    continue
  fi
  # check predicts the run, from the same directory with the same source.
  if [[ -n $source ]]; then
    "$wine_run" "$prefixes" cmd.exe /c "cd /d D:\\work && D:\\zandrel-script.exe check $source" \
      </dev/null >"$scratch/check.out" 2>&1 || status=$?
    if [[ $status -ne 0 || $(tr -d '\r' <"$scratch/check.out" | tail -n 1) != "SUCCESS !" ]]; then
      printf 'FAIL: %s: check status %d: %s\n' "$row" "$status" "$(cat "$scratch/check.out")"
      failures=$((failures + 1))
    fi
  fi
  printf '%s\r\n%s\r\n' "$source" "$target" >"$scratch/answers"
  "$wine_run" "$prefixes" cmd.exe /c "cd /d D:\\work && D:\\zandrel.exe" <"$scratch/answers" \
    >"$scratch/zandrel.out" 2>&1 || status=$?
  # What zandrel writes after its second prompt: the last line.
  closing=$(tr -d '\r' <"$scratch/zandrel.out" | tail -n 1 | sed 's/.*destination directory://')
  if [[ $status -ne 0 || $closing != "SUCCESS !" ]]; then
    printf 'FAIL: %s: zandrel status %d: %s\n  the script: %s\n' "$row" "$status" "$closing" \
      "$(tr -d '\r' <"$work/zandrel.dat" | tr '\n' '|')"
    failures=$((failures + 1))
    continue
  fi
  if [[ $expected == tree ]]; then
    want=$(listing "$work/new" | grep -v '^same.txt ')
  else
    want=$(printf '%s %s\n' "${expected#*:}" "$(od -An -tx1 -v "$root/${expected%%:*}" | tr -d ' \n')")
  fi
  got=$(listing "$work/out")
  if [[ $got != "$want" ]]; then
    printf 'FAIL: %s: out\\ holds\n%s\n  instead of\n%s\n' "$row" "$got" "$want"
    failures=$((failures + 1))
  fi
done <<'ROWS'
D:\work old new old out tree
D:\work D:\work\old D:\work\new D:\work\old D:\work\out tree
D:\work D:/work/old D:/work/new D:/work/old D:/work/out tree
D:\work \work\old \work\new \work\old \work\out tree
C:\ D:old D:new D:old D:out tree
D:\work\old\lib ..\..\old ..\..\new ..\work\old ..\work\out tree
D:\work old\lib\b.c new\lib\b.c old\lib out\lib work/new/lib/b.c:lib/b.c
D:\work old/lib/deep/c.txt new/lib/deep/c.txt old/lib/deep out/lib/deep work/new/lib/deep/c.txt:lib/deep/c.txt
D:\work D:\work\old\a.txt D:/work/new/a.txt D:\work\old D:/work/out work/new/a.txt:a.txt
C:\ D:old\a.txt D:new\a.txt D:old D:out work/new/a.txt:a.txt
D:\work \lamp.c \new\lamp.c - \work\out new/lamp.c:lamp.c
C:\ D:\lamp.c D:\new\lamp.c D: D:out new/lamp.c:lamp.c
ROWS
# check names a script on D: by the drive's own path.
status=0
"$wine_run" "$prefixes" cmd.exe /c "cd /d D:\\work\\old && D:\\zandrel-script.exe check . ..\\none.dat" \
  </dev/null >"$scratch/check.out" 2>&1 || status=$?
if [[ $status -ne 1 || $(tr -d '\r' <"$scratch/check.out" | head -n 1) != \
  'Error occured:Could not open D:\work\none.dat !' ]]; then
  printf 'FAIL: check of a missing script on D:: status %d: %s\n' "$status" "$(cat "$scratch/check.out")"
  failures=$((failures + 1))
fi
# ... and, from another drive, a script named in the current directory of D:.
status=0
"$wine_run" "$prefixes" cmd.exe /c "cd /d D:\\work && cd /d C:\\ && D:\\zandrel-script.exe check . D:none.dat" \
  </dev/null >"$scratch/check.out" 2>&1 || status=$?
if [[ $status -ne 1 || $(tr -d '\r' <"$scratch/check.out" | head -n 1) != \
  'Error occured:Could not open D:\work\none.dat !' ]]; then
  printf 'FAIL: check of D:none.dat from C:: status %d: %s\n' "$status" "$(cat "$scratch/check.out")"
  failures=$((failures + 1))
fi
if ((failures > 0)); then
  echo "$failures round trips on D: fail"
  exit 1
fi
echo "round trips on D: pass"
