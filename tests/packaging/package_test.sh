#!/usr/bin/env bash
# The Linux packages, as a user gets them. One step per call:
#
#   package_test.sh make    BUILD SOURCE VERSION   cpack both packages into BUILD/package-test/
#   package_test.sh deb     BUILD SOURCE VERSION   the .deb: its fields and files, and its
#                                                  programs run from a scratch root (dpkg -x)
#   package_test.sh lintian BUILD SOURCE VERSION   lintian finds no error and no warning
#   package_test.sh tarball BUILD SOURCE VERSION   the .tar.gz: static programs that run
#   package_test.sh install BUILD SOURCE VERSION   what `cmake --install` puts where
#
# The steps after make use its packages. Exit status: 0 pass, 1 fail, 77 skipped (the reason
# on standard error). CPACK and CMAKE may name the programs to use.
set -euo pipefail
readonly SKIP=77
if [[ $# -ne 4 ]]; then
  echo "usage: $0 make|deb|lintian|tarball|install BUILD SOURCE VERSION" >&2
  exit 1
fi
step=$1
build=$(realpath -- "$2")
source=$(realpath -- "$3")
version=$4
packages=$build/package-test
deb=$packages/zandrel_${version}_amd64.deb
tarball=$packages/zandrel-$version-linux-x86_64.tar.gz
scratch=$(mktemp -d "${TMPDIR:-/tmp}/zandrel-package.XXXXXX")
trap 'rm -rf -- "$scratch"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

needs() {
  local tool
  for tool; do
    command -v "$tool" >/dev/null ||
      { echo "skipped: no $tool (tools/install-deps tools/packages-packaging.txt)" >&2; exit $SKIP; }
  done
}

# zandrel from the package runs the bundled example; its output files must be the expected
# ones, byte for byte.
runs_example() {
  local zandrel=$1 work=$scratch/example
  rm -rf -- "$work"
  cp -r -- "$source/examples/demo" "$work"
  rm -rf -- "$work/out"
  mkdir -p "$work/out/lib"
  local output
  output=$(cd "$work" && printf 'src\nout\n' | "$zandrel") || fail "$zandrel failed on the example: $output"
  [[ $output == *"SUCCESS !"* ]] || fail "$zandrel printed no SUCCESS: $output"
  diff -r -- "$source/tests/packaging/demo-expected" "$work/out" ||
    fail "$zandrel wrote other files than expected"
}

# zandrel-script from the package: its version, and make and check over the example.
runs_script() {
  local script=$1 work=$scratch/script
  rm -rf -- "$work" && mkdir -p "$work"
  [[ $("$script" --version) == "zandrel-script $version" ]] || fail "$script --version"
  "$script" make -o "$work/zandrel.dat" "$source/examples/demo/src" \
    "$source/tests/packaging/demo-expected" || fail "$script make"
  local report
  report=$(cd "$work" && "$script" check "$source/examples/demo/src") || fail "$script check: $report"
  [[ $report == *"SUCCESS !"* ]] || fail "$script check: $report"
}

# A program linked statically has no program interpreter; one linked dynamically names one.
is_static() { ! readelf -lW -- "$1" | grep -q 'Requesting program interpreter'; }
is_stripped() { ! readelf -SW -- "$1" | grep -qE ' \.(symtab|debug_[a-z]+) '; }

# gzip -9n: no file name, no time stamp (bytes 3 to 7 zero), best compression (byte 8 is 2).
is_gzip_9n() {
  [[ $(od -An -tx1 -j3 -N5 -- "$1" | tr -d ' \n') == 0000000000 ]] &&
    [[ $(od -An -tx1 -j8 -N1 -- "$1" | tr -d ' \n') == 02 ]] && gzip -t -- "$1"
}

case $step in
make)
  needs dpkg-shlibdeps
  rm -rf -- "$packages"
  mkdir -p "$packages"
  "${CPACK:-cpack}" --config "$build/CPackConfig.cmake" -B "$packages" -G "TGZ;DEB" >"$packages/cpack.log" ||
    { cat "$packages/cpack.log"; fail "cpack"; }
  [[ -f $deb && -f $tarball ]] || fail "cpack made no $deb or $tarball"
  ;;

deb)
  needs dpkg-deb readelf
  root=$scratch/root
  dpkg-deb -x "$deb" "$root"
  for program in zandrel zandrel-script; do
    binary=$root/usr/bin/$program
    [[ -x $binary ]] || fail "the .deb has no usr/bin/$program"
    ! is_static "$binary" || fail "usr/bin/$program is linked statically"
    is_stripped "$binary" || fail "usr/bin/$program is not stripped"
  done
  runs_example "$root/usr/bin/zandrel"
  runs_script "$root/usr/bin/zandrel-script"

  depends=$(dpkg-deb -f "$deb" Depends)
  for library in libc6 libstdc++6; do
    [[ $depends == *"$library "* ]] || fail "Depends lacks $library: $depends"
  done
  description=$(dpkg-deb -f "$deb" Description)
  long=$(awk 'length > 80' <<<"$description")
  [[ -z $long ]] || fail "description lines over 80 columns: $long"

  doc=$root/usr/share/doc/zandrel
  for page in zandrel zandrel-script; do
    manual=$root/usr/share/man/man1/$page.1.gz
    [[ -f $manual ]] || fail "no compressed manual page $page.1.gz"
    is_gzip_9n "$manual" || fail "$page.1.gz is not compressed with gzip -9n"
    cmp -s <(gzip -dc -- "$manual") "$source/man/$page.1" || fail "$page.1.gz is not man/$page.1"
  done
  is_gzip_9n "$doc/changelog.gz" || fail "changelog.gz is not compressed with gzip -9n"
  [[ $(gzip -dc -- "$doc/changelog.gz" | head -n 1) == "zandrel ($version) "* ]] ||
    fail "the changelog's latest entry is not version $version"
  [[ $(head -n 1 -- "$doc/copyright") == Format:\ *copyright-format/1.0/ ]] ||
    fail "copyright is not in the machine-readable format"
  # The licence in copyright is LICENSE's, from "Permission" on, as Debian writes it: each
  # line indented by one blank, empty lines as " .".
  cmp -s <(sed -n '/^ Permission/,$p' "$doc/copyright") \
    <(sed -n '/^Permission/,$p' "$source/LICENSE" | sed 's/^$/./; s/^/ /') ||
    fail "the licence in copyright differs from LICENSE"
  cmp -s "$root/usr/share/bash-completion/completions/zandrel-script" \
    "$source/completion/zandrel-script" || fail "no bash completion of zandrel-script"
  ;;

lintian)
  needs lintian
  # Errors and warnings fail; informational tags are printed for the record. The program's
  # fixed report texts are waived in the package's own overrides.
  status=0
  report=$(lintian --info --fail-on error,warning "$deb" 2>&1) || status=$?
  grep -v 'running with root privileges' <<<"$report" || true
  [[ $status -eq 0 ]] || fail "lintian finds errors or warnings (exit status $status)"
  ;;

tarball)
  needs readelf
  tar -xzf "$tarball" -C "$scratch"
  top=$scratch/zandrel-$version-linux-x86_64
  for program in zandrel zandrel-script; do
    is_static "$top/bin/$program" || fail "bin/$program in the .tar.gz is not static"
    is_stripped "$top/bin/$program" || fail "bin/$program in the .tar.gz is not stripped"
  done
  runs_example "$top/bin/zandrel"
  runs_script "$top/bin/zandrel-script"
  for file in share/man/man1/zandrel.1 share/man/man1/zandrel-script.1 \
    share/doc/zandrel/LICENSE share/bash-completion/completions/zandrel-script; do
    [[ -f $top/$file ]] || fail "the .tar.gz has no $file"
  done
  ;;

install)
  prefix=$scratch/prefix
  "${CMAKE:-cmake}" --install "$build" --prefix "$prefix" >/dev/null
  cmp -s "$prefix/share/bash-completion/completions/zandrel-script" \
    "$source/completion/zandrel-script" || fail "cmake --install puts no bash completion"
  # The .deb's own files stay out of a plain install.
  leftovers=$(cd "$prefix" && find . -name '*.gz' -o -name copyright -o -path '*lintian*')
  [[ -z $leftovers ]] || fail "cmake --install installs the .deb's files: $leftovers"
  ;;

*)
  fail "unknown step $step"
  ;;
esac
echo "$step: pass"
