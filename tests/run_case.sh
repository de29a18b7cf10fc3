#!/usr/bin/env bash
# Runs one end-to-end case folder against the built binary.
#
#   run_case.sh [--windows PREFIXES] BINARY CASEDIR
#
# The case runs in a fresh temporary root holding work/ (the current directory, with a copy
# of the case's zandrel.dat), src/ (a copy of the case's src/) and dst/ (empty), after the
# case's optional setup script has run there. The binary gets the words of the case's
# optional args file as its arguments (none without it) and the case's stdin file as
# standard input. Checked byte for byte: the exit status, standard output
# (@WORK@ stands for the absolute path of work/), the destination tree against expected/, and
# that nothing outside dst/ was changed, created or removed (sources and script included).
#
# Optional files in a case: setup (bash, cwd = the temporary root), ulimit-fsize (bytes for
# RLIMIT_FSIZE, with SIGXFSZ ignored), skip-as-root (the case is skipped when run as root),
# run (bash, run in work/ as `bash run BINARY` with the case's stdin, in place of the plain
# run of the binary: its output and status are checked as the binary's would be; for closed
# streams, signals and concurrent runs), expected.tree-extra (lines added to the expected
# listing of dst/, for entries git cannot hold: FIFOs, empty directories), skip-sanitized (the
# case is skipped when ZANDREL_SANITIZED is set: memory limits and sanitizers do not mix),
# platforms (a first line of the words posix and/or windows: the case holds there only and is
# skipped elsewhere; the lines after it say why), run-as (a user name: where the runner is
# root, the binary runs as that user, who gets dst/ and may only read the rest), stdin-pipe
# (standard input comes through a pipe, not from the file), drive (Windows only: a drive
# letter whose root is work/ during the run, so that @WORK@ is "X:"), requires (bash, run in an
# empty scratch folder before anything else: where it fails, the case is skipped and what it
# printed is the reason; for what the machine or the runner may not allow).
#
# --windows: BINARY is zandrel.exe, run under wine (tests/windows/wine-run PREFIXES), and the
# expected texts are the Windows ones: @WORK@ is the Windows path of work/ (Z:\... under
# wine) and paths are joined with a backslash (tests/windows/windows_texts.pl).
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
if [[ $# -ne 2 ]]; then
  echo "usage: $0 [--windows PREFIXES] BINARY CASEDIR" >&2
  exit 1
fi
binary=$(realpath -- "$1") || exit 1
case_dir=$(realpath -- "$2") || exit 1
case_name=$(basename -- "$case_dir")

if [[ ! -x $binary ]]; then
  echo "$case_name: no binary at $binary" >&2
  exit 1
fi
for required in README stdin expected.stdout expected.status; do
  if [[ ! -f $case_dir/$required ]]; then
    echo "$case_name: the case has no $required" >&2
    exit 1
  fi
done

if [[ -f $case_dir/platforms ]] && ! head -n 1 "$case_dir/platforms" | grep -qw "$platform"; then
  echo "$case_name: skipped, holds on $(head -n 1 "$case_dir/platforms") only:" \
    "$(tail -n +2 "$case_dir/platforms")"
  exit "$SKIP"
fi

if [[ -e $case_dir/skip-as-root && $(id -u) -eq 0 ]]; then
  echo "$case_name: skipped, running as root (root may open files without write permission)"
  exit "$SKIP"
fi

if [[ -e $case_dir/skip-sanitized && -n ${ZANDREL_SANITIZED:-} ]]; then
  echo "$case_name: skipped under the sanitizers"
  exit "$SKIP"
fi

root=$(mktemp -d "${TMPDIR:-/tmp}/zandrel-golden.XXXXXX") || exit 1
root=$(cd "$root" && pwd -P)
# The runner's own files live outside the root, so that the root holds only what the case has.
check=$(mktemp -d "${TMPDIR:-/tmp}/zandrel-check.XXXXXX") || exit 1
cleanup() {
  # Setup may have taken permissions away; give them back so that everything can be removed.
  chmod -R u+rwX "$root" 2>/dev/null
  rm -rf -- "$root" "$check"
}
trap cleanup EXIT

if [[ -f $case_dir/requires ]]; then
  mkdir "$check/requires"
  if ! reason=$(cd "$check/requires" && bash "$case_dir/requires" 2>&1); then
    echo "$case_name: skipped, ${reason:-its requirements are not met here}"
    exit "$SKIP"
  fi
fi

failures=0
fail() {
  echo "FAIL $case_name: $*"
  failures=$((failures + 1))
}

mkdir "$root/work" "$root/src" "$root/dst"
if [[ -e $case_dir/zandrel.dat ]]; then cp -- "$case_dir/zandrel.dat" "$root/work/"; fi
if [[ -d $case_dir/src ]]; then cp -R -- "$case_dir/src/." "$root/src/"; fi
if [[ -f $case_dir/setup ]]; then
  if ! (cd "$root" && bash -e "$case_dir/setup"); then
    echo "$case_name: setup failed" >&2
    exit 1
  fi
fi

# Everything in the root but the contents of dst/: type, mode, name, and the bytes of files
# (by digest) or the text of links.
snapshot_outside_dst() {
  (
    cd "$root" &&
      {
        find . \( -path ./dst -printf '%y %m %p\n' -prune \) -o \( -type l -printf '%y %m %p -> %l\n' \) \
          -o \( -type f -printf '%y %m %p\n' \) -o -printf '%y %m %p\n'
        # The bytes of every file by digest, in one pass.
        find . -path ./dst -prune -o -type f -print0 | xargs -0 -r sha256sum | sed 's/^/= /'
      } | LC_ALL=C sort
  )
}

# The entries of a tree, links followed: "type name" per line, sorted; nothing for a
# missing tree.
tree_listing() {
  if [[ -d $1 ]]; then
    (cd "$1" && find -L . -mindepth 1 -printf '%y %P\n' | LC_ALL=C sort)
  fi
}

# A case run as another user gets dst/; the script and the sources stay the runner's, as a
# tree of someone else's that the user may read but not write.
# That user may not reach the runner's own tree, so the programs run from copies beside it.
run_as=()
run_binary=$binary
wine_run=$here/windows/wine-run
if [[ -f $case_dir/run-as && $(id -u) -eq 0 ]]; then
  user=$(tr -d ' \t\r\n' <"$case_dir/run-as")
  chmod 755 "$root" && chown -R "$user:" "$root/dst" || exit 1
  run_as=(setpriv --reuid="$user" --regid="$(id -g "$user")" --clear-groups --)
  mkdir "$check/bin" && cp -- "$binary" "$wine_run" "$check/bin/" || exit 1
  chmod -R a+rX "$check"
  run_binary=$check/bin/$(basename -- "$binary")
  wine_run=$check/bin/wine-run
fi

snapshot_outside_dst >"$check/before"

work_dir=$(cd "$root/work" && pwd -P)

# The command that runs the binary: for Windows a wrapper that runs it under wine.
launch=$run_binary
drive_link=
if [[ $platform == windows ]]; then
  launch=$check/zandrel
  printf '#!/usr/bin/env bash\nexec %q %q %q "$@"\n' "$wine_run" "$wine_prefixes" \
    "$run_binary" >"$launch"
  chmod 755 "$check" "$launch"
  windows_work="Z:${work_dir//\//\\}"
  if [[ -f $case_dir/drive ]]; then
    letter=$(tr -d ' \t\r\n' <"$case_dir/drive" | tr '[:upper:]' '[:lower:]')
    drive_link=$wine_prefixes/$(id -un)/dosdevices/$letter:
    ln -sfn "$work_dir" "$drive_link" || exit 1
    windows_work="${letter^^}:"
  fi
fi
arguments=()
if [[ -f $case_dir/args ]]; then read -r -a arguments <"$case_dir/args"; fi
fsize=
if [[ -f $case_dir/ulimit-fsize ]]; then fsize=$(tr -d ' \t\r\n' <"$case_dir/ulimit-fsize"); fi
if [[ -n $fsize && $platform == windows ]]; then "$wine_run" "$wine_prefixes" --server; fi

# Standard output goes through a pipe: a pipe is not subject to the file-size limit.
(
  cd "$root/work" || exit 125
  if [[ -n $fsize ]]; then
    trap '' XFSZ
    if command -v prlimit >/dev/null; then
      exec prlimit --fsize="$fsize" -- "${run_as[@]}" "$launch" "${arguments[@]}"
    fi
    if ((fsize % 1024 != 0)); then
      echo "$case_name: no prlimit, and ulimit -f cannot set $fsize bytes" >&2
      exit 125
    fi
    ulimit -f $((fsize / 1024)) || exit 125
  fi
  if [[ -f $case_dir/run ]]; then exec "${run_as[@]}" bash "$case_dir/run" "$launch"; fi
  if [[ -f $case_dir/stdin-pipe ]]; then
    cat | "${run_as[@]}" "$launch" "${arguments[@]}"
    exit "${PIPESTATUS[1]}"
  fi
  exec "${run_as[@]}" "$launch" "${arguments[@]}"
) <"$case_dir/stdin" | cat >"$check/stdout"
status=${PIPESTATUS[0]}
if [[ -n $drive_link ]]; then rm -f -- "$drive_link"; fi

# Exit status.
expected_status=$(tr -d ' \t\r\n' <"$case_dir/expected.status")
if [[ $status != "$expected_status" ]]; then
  fail "exit status $status, expected $expected_status"
fi

# Standard output, byte for byte.
if [[ $platform == windows ]]; then
  perl "$here/windows/windows_texts.pl" "$root/work/zandrel.dat" "$windows_work" \
    <"$case_dir/expected.stdout" >"$check/expected.stdout"
else
  escaped_work=$(printf '%s' "$work_dir" | sed 's/[\\|&]/\\&/g')
  sed "s|@WORK@|$escaped_work|g" "$case_dir/expected.stdout" >"$check/expected.stdout"
fi
if ! cmp -s "$check/expected.stdout" "$check/stdout"; then
  fail "standard output differs (cat -A: ^M is CR, \$ is LF, ^Z is 26)"
  diff -u --label expected --label actual <(cat -A "$check/expected.stdout") \
    <(cat -A "$check/stdout")
fi

# The destination tree: the same entries, and every file the same bytes.
{
  tree_listing "$case_dir/expected"
  if [[ -f $case_dir/expected.tree-extra ]]; then cat "$case_dir/expected.tree-extra"; fi
} | LC_ALL=C sort >"$check/expected.tree"
tree_listing "$root/dst" >"$check/actual.tree"
if ! cmp -s "$check/expected.tree" "$check/actual.tree"; then
  fail "the destination tree has other entries"
  diff -u --label expected --label actual "$check/expected.tree" "$check/actual.tree"
fi
while read -r type path; do
  [[ $type == f && -f $root/dst/$path ]] || continue
  if ! cmp -s -- "$case_dir/expected/$path" "$root/dst/$path"; then
    fail "dst/$path differs: $(cmp -- "$case_dir/expected/$path" "$root/dst/$path" 2>&1 | head -1)," \
      "expected $(stat -c %s -- "$case_dir/expected/$path") bytes," \
      "got $(stat -L -c %s -- "$root/dst/$path")"
    diff -u --label "expected/$path" --label "dst/$path" \
      <(od -An -c -w16 -v -- "$case_dir/expected/$path") <(od -An -c -w16 -v -- "$root/dst/$path") |
      head -40
  fi
done <"$check/expected.tree"

# Nothing outside dst/ touched: sources, script, and no new files anywhere else.
snapshot_outside_dst >"$check/after"
if ! cmp -s "$check/before" "$check/after"; then
  fail "something outside dst/ was changed, created or removed"
  diff -u --label before --label after "$check/before" "$check/after"
fi

if ((failures > 0)); then exit 1; fi
echo "PASS $case_name"
exit 0
