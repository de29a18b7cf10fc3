#!/usr/bin/env bash
# The Windows zip as a user gets it: cpack makes it, it is unzipped afresh into a folder
# that wine sees as drive P:, the worked example's run.cmd runs there under cmd, and then
# zandrel-script.exe makes and checks a script for the example that zandrel.exe applies.
#
#   zip_example.sh CPACK_CONFIG PREFIXES SOURCE VERSION OBJDUMP
#
# Checked: the zip holds the programs, stripped, and its texts with CR LF line ends; run.cmd
# ends with status 0 after "SUCCESS !" and leaves the expected files in example\out; the
# made script, checked and applied, gives those files again; in a read-only folder run.cmd
# says that it cannot write there. Wine's fc is a stub that prints nothing, so what fc shows
# is not checked here.
# Exit status: 0 pass, 1 fail, 77 skipped.
set -euo pipefail
if [[ $# -ne 5 ]]; then
  echo "usage: $0 CPACK_CONFIG PREFIXES SOURCE VERSION OBJDUMP" >&2
  exit 1
fi
config=$1
prefixes=$2
source=$(realpath -- "$3")
version=$4
objdump=$5
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
command -v unzip >/dev/null ||
  { echo "skipped: no unzip (tools/install-deps tools/packages-windows.txt)" >&2; exit 77; }

# shellcheck source=tests/windows/drive.sh
source "$here/drive.sh" zip
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

"${CPACK:-cpack}" --config "$config" -G ZIP -B "$scratch/package" >"$scratch/cpack.log" ||
  { cat "$scratch/cpack.log"; fail "cpack"; }
name=zandrel-$version-windows-x86_64
mkdir "$scratch/drive"
unzip -q "$scratch/package/$name.zip" -d "$scratch/drive"
top=$scratch/drive/$name

want='LICENSE.txt README.txt example/run.cmd example/src/lib/lamp.c example/src/settings.ini
example/zandrel.dat zandrel-script.exe zandrel.exe'
got=$(cd "$top" && find . -type f | sed 's|^\./||' | LC_ALL=C sort | paste -sd ' ')
[[ $got == "$(tr '\n' ' ' <<<"$want" | sed 's/ $//')" ]] || fail "the zip holds: $got"

for program in zandrel.exe zandrel-script.exe; do
  ! "$objdump" -h "$top/$program" | grep -q ' \.debug_' || fail "$program is not stripped"
done
for text in README.txt LICENSE.txt example/run.cmd example/zandrel.dat \
  example/src/settings.ini example/src/lib/lamp.c; do
  [[ $(grep -c $'\r$' "$top/$text") -eq $(wc -l <"$top/$text") ]] ||
    fail "$text has line ends other than CR LF"
done
[[ $(head -n 1 "$top/README.txt") == $'zandrel for Windows\r' ]] ||
  fail "README.txt does not begin with the Windows part"
grep -qF "$name" "$top/README.txt" || fail "README.txt does not name the zip's folder $name"
! LC_ALL=C grep -n '[^[:print:][:space:]]' "$top/README.txt" ||
  fail "README.txt holds characters beyond ASCII (above), which a Windows console garbles"

map_drive "$prefixes" p "$scratch/drive"
status=0
"$wine_run" "$prefixes" cmd.exe /c "cd /d P:\\$name\\example && run.cmd" </dev/null \
  >"$scratch/run.out" 2>&1 || status=$?
output=$(tr -d '\r' <"$scratch/run.out")
[[ $status -eq 0 ]] || fail "run.cmd ended with status $status: $output"
grep -qx 'Please enter the directory of the original TV sources:Please enter the destination directory:SUCCESS !' \
  <<<"$output" || fail "run.cmd shows no SUCCESS: $output"
grep -qxF '== fc src\lib\lamp.c out\lib\lamp.c' <<<"$output" || fail "run.cmd runs no fc: $output"
diff -r -- "$source/tests/packaging/demo-expected" "$top/example/out" ||
  fail "run.cmd left other files in example\\out than expected"
[[ ! -e $top/example/answers.txt ]] || fail "run.cmd leaves answers.txt behind"

# zandrel-script.exe from the zip, in P:\work: make writes the script that turns example\src
# into the example's result, check runs it over example\src and predicts success, and
# zandrel.exe, run with that script, writes the same files again, byte for byte.
mkdir -p "$scratch/drive/work/out/lib"
at_work() {
  "$wine_run" "$prefixes" cmd.exe /c "cd /d P:\\work && $1" >"$scratch/work.out" 2>&1
}
program=P:\\$name\\zandrel-script.exe
example=P:\\$name\\example
at_work "$program --version" </dev/null || fail "zandrel-script.exe --version: $(cat "$scratch/work.out")"
[[ $(tr -d '\r' <"$scratch/work.out") == "zandrel-script $version" ]] ||
  fail "zandrel-script.exe --version: $(cat "$scratch/work.out")"
at_work "$program make -o P:\\work\\zandrel.dat $example\\src $example\\out" </dev/null ||
  fail "zandrel-script.exe make: $(cat "$scratch/work.out")"
[[ -s $scratch/drive/work/zandrel.dat ]] || fail "zandrel-script.exe make wrote no zandrel.dat"
at_work "$program check $example\\src" </dev/null ||
  fail "zandrel-script.exe check: $(cat "$scratch/work.out")"
[[ $(tr -d '\r' <"$scratch/work.out" | tail -n 1) == "SUCCESS !" ]] ||
  fail "zandrel-script.exe check predicts no success: $(cat "$scratch/work.out")"
printf '%s\r\n' "$example\\src" 'P:\work\out' >"$scratch/answers"
at_work "P:\\$name\\zandrel.exe" <"$scratch/answers" ||
  fail "zandrel.exe with the made script: $(cat "$scratch/work.out")"
diff -r -- "$source/tests/packaging/demo-expected" "$scratch/drive/work/out" ||
  fail "zandrel.exe with the made script wrote other files than the example's result"

# run.cmd in a folder that its user may not write (as under Program Files): it says so and
# ends with status 1, without running zandrel, both in a fresh copy of the example and in one
# that holds the out\ of an earlier run. Root may write anywhere, so root runs it as nobody.
readonly_run() {
  local copy
  copy=$(mktemp -d "${TMPDIR:-/tmp}/zandrel-readonly.XXXXXX")
  cp -R -- "$top" "$copy/zip" && cp -- "$wine_run" "$copy/"
  if [[ $1 == fresh ]]; then rm -rf -- "$copy/zip/example/out"; fi
  chmod -R a+rX,a-w -- "$copy/zip" && chmod 755 -- "$copy"
  local as=()
  if [[ $(id -u) -eq 0 ]]; then
    as=(setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups --)
  fi
  status=0
  "${as[@]}" "$copy/wine-run" "$prefixes" cmd.exe /c "Z:${copy//\//\\}\\zip\\example\\run.cmd" \
    </dev/null >"$scratch/readonly.out" 2>&1 || status=$?
  output=$(tr -d '\r' <"$scratch/readonly.out")
  chmod -R u+w -- "$copy" && rm -rf -- "$copy"
  [[ $status -eq 1 ]] || fail "run.cmd in a read-only folder ($1) ended with status $status: $output"
  if ! grep -q '^run\.cmd: cannot write in ' <<<"$output" ||
    ! grep -q 'not under Program Files' <<<"$output"; then
    fail "run.cmd in a read-only folder ($1) does not say so: $output"
  fi
  ! grep -q 'Please enter' <<<"$output" || fail "run.cmd in a read-only folder ($1) ran zandrel"
}
readonly_run fresh
readonly_run "with an earlier out"
echo "zip example: pass"
