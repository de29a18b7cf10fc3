#!/usr/bin/env bash
# Runs one golden case of zandrel-script check, and zandrel itself on the same files.
#
#   run_case.sh [--windows PREFIXES] ZANDREL_SCRIPT ZANDREL CASEDIR
#
# The case runs in a fresh temporary root holding work/ (the current directory, with the
# case's zandrel.dat), src/ (the case's src/) and dst/ (the case's dst/, or empty). In work/,
# `zandrel-script check` gets the words of the case's args file. Checked byte for byte: its
# standard output (@WORK@ stands for the absolute path of work/) and exit status against
# expected.stdout and expected.status, and that no file anywhere in the root changed. Where
# the case has an answers file, zandrel then runs in work/ with it as standard input, and its
# closing text (what follows its second prompt) must be check's closing text, with the same
# exit status. A mkdirs file lists directories to make in the root first (git keeps no empty
# directory); a setup file is run by bash in the root after that (links, files in the way).
# A cwd file names, in its first line, the directory below the root that check runs in
# instead of work/ (zandrel still runs in work/).
#
# A verb file names another verb than check (prepare). Its case may give expected.stderr,
# compared byte for byte, and expected.made, the directories that the verb may create (paths
# from the root, "./dst/lib"): nothing else may appear, and what was there keeps its mode,
# size, time and bytes, but for the link count and times of the directories they were made
# in. With answers, zandrel then runs in work/ and must succeed.
#
# A case that holds on one system only has a platforms file, as the cases of zandrel itself
# (tests/cases): a first line of the words posix and/or windows, the system or systems where it
# holds, and below it why; elsewhere it is skipped. Write one for a case that needs what
# Windows lacks or does otherwise: root, setpriv, mounts, POSIX modes, signals, symbolic links,
# names that Windows cannot hold (a backslash, a control byte, a trailing blank or dot, two
# names equal ignoring case), paths over 259 bytes.
#
# --windows: the programs are zandrel-script.exe and zandrel.exe, run under wine
# (tests/windows/wine-run PREFIXES), and the expected texts are the Windows ones: @WORK@ is the
# Windows path of work/, and a header's name is joined to its directory with a backslash
# (tests/windows/windows_texts.pl).
#
# Exit status: 0 pass, 1 fail, 77 skipped.
set -u
readonly SKIP=77
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
platform=posix
wine_prefixes=
if [[ ${1:-} == --windows && $# -ge 2 ]]; then
  platform=windows
  wine_prefixes=$2
  shift 2
fi
if [[ $# -ne 3 ]]; then
  echo "usage: $0 [--windows PREFIXES] ZANDREL_SCRIPT ZANDREL CASEDIR" >&2
  exit 1
fi
script_bin=$(realpath -- "$1") && zandrel_bin=$(realpath -- "$2") && case_dir=$(realpath -- "$3") ||
  exit 1
name=$(basename -- "$case_dir")
if [[ -f $case_dir/platforms ]] && ! head -n 1 "$case_dir/platforms" | grep -qw "$platform"; then
  echo "$name: skipped, holds on $(head -n 1 "$case_dir/platforms") only:" \
    "$(tail -n +2 "$case_dir/platforms")"
  exit "$SKIP"
fi
root=$(mktemp -d "${TMPDIR:-/tmp}/zandrel-script-case.XXXXXX") || exit 1
root=$(cd "$root" && pwd -P)
# The runner's own files live outside the root, so that the root holds only what the case has.
out=$(mktemp -d "${TMPDIR:-/tmp}/zandrel-script-check.XXXXXX") || exit 1
trap 'rm -rf -- "$root" "$out"' EXIT
# For Windows each program runs behind a wrapper that runs it under wine.
if [[ $platform == windows ]]; then
  for program in script_bin zandrel_bin; do
    printf '#!/usr/bin/env bash\nexec %q %q %q "$@"\n' "$here/../windows/wine-run" \
      "$wine_prefixes" "${!program}" >"$out/$program"
    chmod 755 "$out/$program"
    printf -v "$program" '%s' "$out/$program"
  done
fi
failures=0
fail() {
  echo "FAIL $name: $*"
  failures=$((failures + 1))
}

mkdir -p "$root/work" "$root/dst"
[[ -f $case_dir/zandrel.dat ]] && cp -- "$case_dir/zandrel.dat" "$root/work/"
[[ -d $case_dir/src ]] && cp -R -- "$case_dir/src" "$root/src"
[[ -d $case_dir/dst ]] && cp -R -- "$case_dir/dst/." "$root/dst/"
if [[ -f $case_dir/mkdirs ]]; then
  while read -r dir; do mkdir -p -- "$root/$dir"; done <"$case_dir/mkdirs"
fi
if [[ -f $case_dir/setup ]]; then
  (cd "$root" && bash "$case_dir/setup") || { echo "FAIL $name: setup failed"; exit 1; }
fi
verb=check
[[ -f $case_dir/verb ]] && read -r verb <"$case_dir/verb"
# Every entry with its mode, size and time of change, and every file's bytes.
snapshot() {
  (cd "$root" && find . -print0 | sort -z | xargs -0 ls -ld --time-style=+%s.%N &&
    find . -type f -print0 | sort -z | xargs -0 -r sha256sum)
}
before=$(snapshot)

read -r -a args <"$case_dir/args"
check_dir=$root/work
[[ -f $case_dir/cwd ]] && check_dir=$root/$(head -n 1 "$case_dir/cwd")
(cd "$check_dir" && exec "$script_bin" "$verb" "${args[@]}") >"$out/stdout" 2>"$out/stderr"
status=$?
if [[ $platform == windows ]]; then
  work_windows="Z:${root//\//\\}\\work"
  # A script named by the case's args is joined to work/ with a backslash too.
  perl -pe 's{\@WORK\@/}{\@WORK\@\\}g' "$case_dir/expected.stdout" |
    perl "$here/../windows/windows_texts.pl" "$case_dir/zandrel.dat" "$work_windows" >"$out/expected"
else
  sed "s|@WORK@|$root/work|g" "$case_dir/expected.stdout" >"$out/expected"
fi
cmp -s "$out/expected" "$out/stdout" ||
  fail "standard output differs:$(echo && diff -u "$out/expected" "$out/stdout" | cat -A | head -40)"
[[ $status == "$(cat "$case_dir/expected.status")" ]] ||
  fail "exit status $status, expected $(cat "$case_dir/expected.status"); stderr: $(cat "$out/stderr")"
if [[ -f $case_dir/expected.stderr ]]; then
  sed "s|@WORK@|$root/work|g" "$case_dir/expected.stderr" >"$out/expected.stderr"
  cmp -s "$out/expected.stderr" "$out/stderr" ||
    fail "standard error differs:$(echo && diff -u "$out/expected.stderr" "$out/stderr" | head -40)"
fi
if [[ $verb == check ]]; then
  [[ $(snapshot) == "$before" ]] || fail "check changed, created or removed a file"
else
  made=()
  [[ -f $case_dir/expected.made ]] && mapfile -t made <"$case_dir/expected.made"
  # The listing without the made directories, and with "-" for the link count and the time
  # of each directory that one was made in.
  masked() {
    awk -v made="${made[*]-}" 'BEGIN { n = split(made, m, " "); for (i = 1; i <= n; i++) {
        skip[m[i]] = 1; p = m[i]; sub(/\/[^\/]*$/, "", p); parent[p] = 1 } }
      NF >= 7 && ($7 in skip) { next }
      NF >= 7 && ($7 in parent) { $2 = "-"; $6 = "-" }
      { print }'
  }
  [[ $(snapshot | masked) == "$(masked <<<"$before")" ]] ||
    fail "$verb changed, removed or created what it should not:$(echo &&
      diff <(masked <<<"$before") <(snapshot | masked) | head -20)"
  for dir in "${made[@]}"; do
    [[ -d $root/$dir && ! -L $root/$dir ]] || fail "$verb did not make the directory $dir"
  done
fi

if [[ -f $case_dir/answers && $verb != check ]]; then
  (cd "$root/work" && exec "$zandrel_bin") <"$case_dir/answers" >"$out/zandrel" 2>&1 ||
    fail "zandrel fails after $verb: $(tail -c 300 "$out/zandrel" | cat -A)"
elif [[ -f $case_dir/answers ]]; then
  (cd "$root/work" && exec "$zandrel_bin") <"$case_dir/answers" >"$out/zandrel" 2>&1
  zandrel_status=$?
  prompt='Please enter the destination directory:'
  zandrel_closing=$(awk -v p="$prompt" 'BEGIN { RS = "\001" } { i = index($0, p); printf "%s", substr($0, i + length(p)) }' "$out/zandrel")
  # check's closing text: from the first line that ends in CR LF.
  check_closing=$(awk 'BEGIN { RS = "\001" } { i = index($0, "\r\n"); s = substr($0, 1, i); n = split(s, parts, "\n"); start = i - length(parts[n]) + 1; printf "%s", substr($0, start) }' "$out/stdout")
  [[ $zandrel_closing == "$check_closing" ]] ||
    fail "zandrel closes otherwise:$(echo && diff <(printf '%s' "$check_closing" | cat -A) <(printf '%s' "$zandrel_closing" | cat -A))"
  [[ $zandrel_status == "$status" ]] || fail "zandrel exits with $zandrel_status, check with $status"
fi
[[ $failures -eq 0 ]] && echo "ok $name"
[[ $failures -eq 0 ]]
