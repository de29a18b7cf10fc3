#!/usr/bin/env bash
# The Windows zip as a user gets it: cpack makes it, it is unzipped afresh into a folder
# that wine sees as drive P:, and the worked example's run.cmd runs there under cmd.
#
#   zip_example.sh CPACK_CONFIG PREFIXES SOURCE VERSION OBJDUMP
#
# Checked: the zip holds the programs, stripped, and its texts with CR LF line ends; run.cmd
# ends with status 0 after "SUCCESS !" and leaves the expected files in example\out. Wine's
# fc is a stub that prints nothing, so what fc shows is not checked here.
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

scratch=$(mktemp -d "${TMPDIR:-/tmp}/zandrel-zip.XXXXXX")
drive=
cleanup() {
  if [[ -n $drive ]]; then rm -f -- "$drive"; fi
  rm -rf -- "$scratch"
}
trap cleanup EXIT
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

# The prefix exists before its drive is mapped.
wine_run=$here/wine-run
"$wine_run" "$prefixes" cmd.exe /c exit 0 </dev/null
drive=$prefixes/$(id -un)/dosdevices/p:
ln -sfn "$scratch/drive" "$drive"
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
echo "zip example: pass"
