# shellcheck shell=bash
# Sourced by the scripts of tests/windows that run programs on a drive of wine's of their own.
# It gives wine_run, the wine-run beside this file; scratch, a new temporary folder, which the
# end of the script removes together with the drive; and map_drive.
#
#   source "$(dirname "${BASH_SOURCE[0]}")/drive.sh" NAME    scratch is zandrel-NAME.XXXXXX
#   map_drive PREFIXES LETTER FOLDER
#
# map_drive makes the user's wine prefix under PREFIXES where it is not there yet (a drive is
# mapped into an existing prefix), then shows FOLDER to wine as drive LETTER:.
wine_run=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/wine-run
scratch=$(mktemp -d "${TMPDIR:-/tmp}/zandrel-$1.XXXXXX")
drive=
cleanup() {
  if [[ -n $drive ]]; then rm -f -- "$drive"; fi
  rm -rf -- "$scratch"
}
trap cleanup EXIT

map_drive() {
  "$wine_run" "$1" cmd.exe /c exit 0 </dev/null
  drive=$1/$(id -un)/dosdevices/$2:
  ln -sfn "$3" "$drive"
}
