#!/usr/bin/env bash
# Runs one end-to-end case folder against the built binary.
#
#   run_case.sh BINARY CASEDIR
#
# The case runs in a fresh temporary root holding work/ (the current directory, with a copy
# of the case's zandrel.dat), src/ (a copy of the case's src/) and dst/ (empty), after the
# case's optional setup script has run there. The binary gets no arguments and the case's
# stdin file as standard input. Checked byte for byte: the exit status, standard output
# (@WORK@ stands for the absolute path of work/), the destination tree against expected/, and
# that nothing outside dst/ was changed, created or removed (sources and script included).
#
# Optional files in a case: setup (bash, cwd = the temporary root), ulimit-fsize (bytes for
# RLIMIT_FSIZE, with SIGXFSZ ignored), skip-as-root (the case is skipped when run as root),
# run (bash, run in work/ as `bash run BINARY` with the case's stdin, in place of the plain
# run of the binary: its output and status are checked as the binary's would be; for closed
# streams, signals and concurrent runs), expected.tree-extra (lines added to the expected
# listing of dst/, for entries git cannot hold: FIFOs, empty directories), skip-sanitized (the
# case is skipped when ZANDREL_SANITIZED is set: memory limits and sanitizers do not mix).
#
# Exit status: 0 pass, 1 fail, 77 skipped.

set -u
readonly SKIP=77

if [[ $# -ne 2 ]]; then
  echo "usage: $0 BINARY CASEDIR" >&2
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

snapshot_outside_dst >"$check/before"

work_dir=$(cd "$root/work" && pwd -P)
fsize=
if [[ -f $case_dir/ulimit-fsize ]]; then fsize=$(tr -d ' \t\r\n' <"$case_dir/ulimit-fsize"); fi

# Standard output goes through a pipe: a pipe is not subject to the file-size limit.
(
  cd "$root/work" || exit 125
  if [[ -n $fsize ]]; then
    trap '' XFSZ
    if command -v prlimit >/dev/null; then
      exec prlimit --fsize="$fsize" -- "$binary"
    fi
    if ((fsize % 1024 != 0)); then
      echo "$case_name: no prlimit, and ulimit -f cannot set $fsize bytes" >&2
      exit 125
    fi
    ulimit -f $((fsize / 1024)) || exit 125
  fi
  if [[ -f $case_dir/run ]]; then exec bash "$case_dir/run" "$binary"; fi
  exec "$binary"
) <"$case_dir/stdin" | cat >"$check/stdout"
status=${PIPESTATUS[0]}

# Exit status.
expected_status=$(tr -d ' \t\r\n' <"$case_dir/expected.status")
if [[ $status != "$expected_status" ]]; then
  fail "exit status $status, expected $expected_status"
fi

# Standard output, byte for byte.
escaped_work=$(printf '%s' "$work_dir" | sed 's/[\\|&]/\\&/g')
sed "s|@WORK@|$escaped_work|g" "$case_dir/expected.stdout" >"$check/expected.stdout"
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
