#!/usr/bin/env bash
# The whole Windows suite, from a clean clone: installs what it needs, cross-builds zandrel.exe
# and its tests with MinGW-w64 (build-windows/), and runs every test under wine: the unit
# tests, the fault test, the platform test of windows.cpp and the golden cases with their
# Windows texts. Takes a few minutes; the exit status is ctest's (a failed test gets one more
# run, below).
#   tests/windows/run_wine_suite.sh
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."

tools/install-deps tools/packages-windows.txt
cmake --preset windows
cmake --build --preset windows

# Each user's wine prefix is made before the tests start (about 15 s each), so that no test
# spends its time limit on it: root's, and, running as root, that of the unprivileged user the
# read-only cases run as.
prefixes=$PWD/build-windows/wine
tests/windows/wine-run "$prefixes" cmd.exe /c exit 0 </dev/null
if [[ $(id -u) -eq 0 ]]; then
  copy=$(mktemp -d "${TMPDIR:-/tmp}/zandrel-wine-run.XXXXXX")
  cp tests/windows/wine-run "$copy/" && chmod -R a+rX "$copy"
  setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups -- \
    "$copy/wine-run" "$prefixes" cmd.exe /c exit 0 </dev/null
  rm -rf -- "$copy"
fi

# One server for root's programs during the whole run, so that no program meets a server that
# is just ending after an idle moment of its own.
tests/windows/wine-run "$prefixes" --keep-server
trap 'tests/windows/wine-run "$prefixes" --stop-server || true' EXIT
# The first program under the kept server starts wine's own services, which live as long as
# the server and keep the standard streams they were started with: started here they hold
# /dev/null, not the output of a test, which ctest would wait for until the run ends.
tests/windows/wine-run "$prefixes" cmd.exe /c exit 0 </dev/null >/dev/null 2>&1
# Wine now and then fails to start a program on a loaded machine: once, two tests that share
# nothing failed in a few hundredths of a second, and passed in every run before and since.
# A test that fails is run once more, and only the second run counts; both runs' output is
# shown. The native suites run the same tests with no second chance.
if ! ctest --preset windows; then
  echo "run_wine_suite.sh: the tests that failed, once more:" >&2
  ctest --preset windows --rerun-failed
fi
