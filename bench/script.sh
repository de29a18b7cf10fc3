#!/usr/bin/env bash
# Benchmark of zandrel-script against GNU diff, and of its check against zandrel's own run.
#
#   bench/script.sh      about 3 minutes on a 15-core VM with the files in the page cache
#
# Data (in a temporary folder under $TMPDIR, about 3.3 GiB; removed unless BENCH_KEEP=1):
#   - the 2,000-file tree of bench/gen (16 to 64 KiB each) and a copy with one line edited in
#     every file;
#   - two release-like pairs of bench/gen (gen release): 3,000 and 8,000 files, most of them
#     unchanged, some edited, added or removed, a few with long lines that make -k leaves out;
#   - a 512 MiB source of bench/gen and a copy with 100 lines edited, evenly spread.
# Timed, BENCH_RUNS times each (default 3), alternating, medians; peak RSS the largest of the
# runs: `zandrel-script make -k OLD NEW` against `diff -U0 -r OLD NEW` on the trees, on all
# processors and both pinned to two (taskset -c 0,1), and on the 512 MiB pair; on the 512 MiB
# pair, `zandrel-script check` of the made script against zandrel applying it; zandrel on the
# 2,000-file tree against cp -r. Every made script is checked by applying it with zandrel and
# comparing the result with NEW. Results go to bench/out/script-results.txt (BENCH_OUT
# overrides the folder).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${ZANDREL_BENCH_BUILD:-$root/build-bench-script}
out=${BENCH_OUT:-$root/bench/out}
runs=${BENCH_RUNS:-3}
started=$SECONDS
die() {
  echo "bench/script.sh: $*" >&2
  exit 1
}
note() { printf '%s\n' "$*" >&2; }

for tool in cmake g++ diff awk sed cp taskset /usr/bin/time; do
  command -v "$tool" >/dev/null || die "$tool is missing"
done
diff --version | grep -q 'GNU diffutils' || die "diff is not GNU diff"

note "building $build"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZANDREL_TESTS=OFF >/dev/null
cmake --build "$build" -j 6 --target zandrel zandrel-script >/dev/null
zandrel=$build/zandrel
script=$build/zandrel-script
mkdir -p "$out"

work=$(mktemp -d "${TMPDIR:-/tmp}/zandrel-script-bench.XXXXXX")
if [[ ${BENCH_KEEP:-0} == 1 ]]; then note "data kept in $work"; else trap 'rm -rf "$work"' EXIT; fi
g++ -O2 -std=c++20 "$root/bench/gen.cpp" -o "$work/gen"

# --- Data ---------------------------------------------------------------------------------------
note "generating data in $work"
tree=$work/tree
mkdir -p "$tree"
"$work/gen" tree 2000 "$tree" >/dev/null
mv "$tree/src" "$tree/old"
cp -r "$tree/old" "$tree/new"
# One line of every file edited in place, its bytes otherwise kept.
find "$tree/new" -type f -name '*.txt' -print0 |
  xargs -0 sed -i 's/^  \$marker of file \([0-9]*\);\r$/  Replaced \1;\r/'
mkdir -p "$tree/out"
(cd "$tree/old" && find . -mindepth 1 -type d -exec mkdir -p "$tree/out/{}" \;)

# Two releases each: OUT gets OLD's directories, since zandrel creates none.
for r in r1:3000:1 r2:8000:2; do
  IFS=: read -r name count seed <<<"$r"
  mkdir -p "$work/$name"
  "$work/gen" release "$count" "$work/$name" "$seed"
  (cd "$work/$name/old" && find . -mindepth 1 -type d -exec mkdir -p "$work/$name/out/{}" \;)
done
r1=$work/r1 r2=$work/r2
# zandrel's own run on the tree, against cp -r into the same existing directories.
mkdir -p "$tree/dst"
(cd "$tree/old" && find . -mindepth 1 -type d -exec mkdir -p "$tree/dst/{}" \;)

big=$work/big
mkdir -p "$big"
"$work/gen" text $((512 << 20)) "$big" >/dev/null
mkdir -p "$big/old" "$big/new" "$big/out"
mv "$big/src/big.txt" "$big/old/big.txt"
lines=$(wc -l <"$big/old/big.txt")
awk -v step=$((lines / 100)) 'BEGIN { ORS = "" }
  FNR % step == int(step / 2) { print "    edited line " FNR ";\r\n"; next }
  { print $0 "\n" }' "$big/old/big.txt" >"$big/new/big.txt"

# --- Commands ----------------------------------------------------------------------------------
# Each records its peak RSS in KiB in $work/rss; diff exits with 1 when the files differ.
timed() { /usr/bin/time -f '%M' -o "$work/rss" "$@"; }
# make_on DIR [PIN...]: make -k of DIR's trees; diff_on likewise; each pinned where asked.
make_on() { timed "${@:2}" "$script" make -k "$1/old" "$1/new" >"$1/script.dat" 2>"$1/make.err" || [[ $? == 1 ]]; }
diff_on() { timed "${@:2}" diff -U0 -r "$1/old" "$1/new" >"$1/diff.out" || [[ $? == 1 ]]; }
pinned=(taskset -c 0,1)
for c in tree r1 r2; do
  eval "run_make_$c() { make_on \"\$$c\"; }"
  eval "run_diff_$c() { diff_on \"\$$c\"; }"
  eval "run_make_${c}_2() { make_on \"\$$c\" \"\${pinned[@]}\"; }"
  eval "run_diff_${c}_2() { diff_on \"\$$c\" \"\${pinned[@]}\"; }"
done
run_make_big() { timed "$script" make -k "$big/old/big.txt" "$big/new/big.txt" >"$big/script.dat"; }
run_diff_big() {
  timed diff -U0 "$big/old/big.txt" "$big/new/big.txt" >"$big/diff.out" || [[ $? == 1 ]]
}
run_tree_zandrel() { (cd "$tree" && printf 'old\ndst\n' | timed "$zandrel" >"$tree/zandrel.out"); }
run_tree_cp() { timed cp -r "$tree/old/." "$tree/dst/"; }
run_check_big() { (cd "$big/apply" && timed "$script" check ../old >"$big/check.out"); }
run_zandrel_big() {
  rm -f "$big/out/big.txt"
  (cd "$big/apply" && printf '../old\n../out\n' | timed "$zandrel" >"$big/zandrel.out")
}

# --- Checks, which also warm the page cache -----------------------------------------------------
note "checking the made scripts"
run_make_tree
cp "$tree/script.dat" "$tree/zandrel.dat"
(cd "$tree" && printf 'old\nout\n' | "$zandrel" | tail -c 11 | grep -q 'SUCCESS !') ||
  die "zandrel did not apply the tree's script"
for f in d00/f0000.txt d03/f1003.txt d07/f1999.txt; do
  sed 's/ *\r$/\r/' "$tree/new/$f" | cmp -s - "$tree/out/$f" || die "the tree's $f differs"
done
# A release pair: every target that zandrel writes is NEW's file in zandrel's output form.
for c in r1 r2; do
  d=${!c}
  run_make_$c
  cp "$d/script.dat" "$d/zandrel.dat"
  (cd "$d" && printf 'old\nout\n' | "$zandrel" | tail -c 11 | grep -q 'SUCCESS !') ||
    die "zandrel did not apply the script of $c"
  made=0
  while IFS= read -r -d '' f; do
    sed 's/ *\r$/\r/' "$d/new/${f#"$d/out/"}" | cmp -s - "$f" || die "$c: ${f#"$d/out/"} differs"
    made=$((made + 1))
  done < <(find "$d/out" -type f -print0)
  note "$c: $made files made exactly; $(tail -1 "$d/make.err")"
done
run_make_big
mkdir -p "$big/apply"
cp "$big/script.dat" "$big/apply/zandrel.dat"
run_zandrel_big
grep -q 'SUCCESS !' "$big/zandrel.out" || die "zandrel did not apply the big script"
sed 's/ *\r$/\r/' "$big/new/big.txt" | cmp -s - "$big/out/big.txt" || die "the big target differs"
run_check_big
tail -c 11 "$big/check.out" | grep -q 'SUCCESS !' || die "check does not predict success"
for c in tree r1 r2; do run_diff_$c; done
run_diff_big

# --- Timing -------------------------------------------------------------------------------------
declare -A samples peak
# measure LABEL FUNCTION [LABEL FUNCTION]...: wall time and peak RSS of each, alternating.
measure() {
  local -a labels=() functions=()
  while (($#)); do
    labels+=("$1")
    functions+=("$2")
    shift 2
  done
  local n=${#labels[@]} r k i start end rss
  for ((r = 0; r < runs; r++)); do
    for ((k = 0; k < n; k++)); do
      i=$(((k + r) % n))
      [[ ${labels[i]} == tree-zandrel || ${labels[i]} == tree-cp ]] &&
        find "$tree/dst" -type f -delete
      sync
      start=${EPOCHREALTIME/./}
      ${functions[i]}
      end=${EPOCHREALTIME/./}
      samples[${labels[i]}]+="$((end - start)) "
      rss=$(tail -1 "$work/rss")
      if ((rss > ${peak[${labels[i]}]:-0})); then peak[${labels[i]}]=$rss; fi
    done
  done
}
median() {
  tr ' ' '\n' <<<"${samples[$1]}" | grep . | sort -n |
    awk '{ a[NR] = $1 } END { m = NR % 2 ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2;
                              printf "%.3f\n", m / 1e6 }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f\n", a / b }'; }
verdict() { awk -v v="$1" -v g="$2" 'BEGIN { print (v <= g ? "met" : "NOT met") }'; }

for c in tree r1 r2; do
  note "timing $c, $runs runs each, on all processors and on two"
  measure "make-$c" "run_make_$c" "diff-$c" "run_diff_$c" \
    "make-$c-2" "run_make_${c}_2" "diff-$c-2" "run_diff_${c}_2"
done
note "timing the 512 MiB pair, $runs runs each"
measure make-big run_make_big diff-big run_diff_big
note "timing check against zandrel on the 512 MiB source, $runs runs each"
measure check-big run_check_big zandrel-big run_zandrel_big
note "timing zandrel against cp -r on the tree, $runs runs each"
measure tree-zandrel run_tree_zandrel tree-cp run_tree_cp

# --- Report -------------------------------------------------------------------------------------
script_lines() { wc -l <"$1"; }
label() {
  case $1 in
    tree) echo "2000 files, one edit each" ;;
    r1) echo "release-like, 3000 files" ;;
    r2) echo "release-like, 8000 files" ;;
    big) echo "2 x 512 MiB, 100 edits" ;;
  esac
}
{
  echo "zandrel-script benchmark, $(date -u '+%Y-%m-%d %H:%M UTC')"
  echo "machine: $(nproc) cores, $(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo)," \
    "$(free -g | awk '/^Mem:/ { print $2 }') GiB; $(diff --version | head -1); $runs runs each, medians"
  echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
  echo
  printf '%-38s %9s %9s %7s %10s %10s %7s\n' case "make s" "diff s" ratio "make KiB" "diff KiB" ratio
  for c in tree tree-2 r1 r1-2 r2 r2-2 big; do
    m=$(median "make-$c") d=$(median "diff-$c")
    printf '%-38s %9s %9s %7s %10s %10s %7s\n' \
      "$(label "${c%-2}")$([[ $c == *-2 ]] && echo ", two cores")" \
      "$m" "$d" "$(ratio "$m" "$d")" "${peak[make-$c]}" "${peak[diff-$c]}" \
      "$(ratio "${peak[make-$c]}" "${peak[diff-$c]}")"
  done
  echo
  echo "script lines against diff -U0 output lines:"
  for c in tree r1 r2 big; do
    echo "  $c: $(script_lines "${!c}/script.dat") against $(script_lines "${!c}/diff.out")"
  done
  echo
  c=$(median check-big) z=$(median zandrel-big)
  echo "check on the 512 MiB source: $c s, zandrel applying the script: $z s," \
    "ratio $(ratio "$c" "$z"); peak RSS ${peak[check-big]} KiB and ${peak[zandrel-big]} KiB"
  z=$(median tree-zandrel) p=$(median tree-cp)
  echo "zandrel on the 2000-file tree: $z s, cp -r: $p s, ratio $(ratio "$z" "$p")"
  echo
  echo "goals:"
  for c in tree r1 r2; do
    for k in "$c" "$c-2"; do
      r=$(ratio "$(median "make-$k")" "$(median "diff-$k")")
      printf '  %-46s %6s <= 1.0  %s\n' "make -k / diff wall time ($k)" "$r" "$(verdict "$r" 1.0)"
    done
    r=$(ratio "${peak[make-$c]}" "${peak[diff-$c]}")
    printf '  %-46s %6s <= 1.5  %s\n' "make -k / diff peak RSS ($c)" "$r" "$(verdict "$r" 1.5)"
  done
  r=$(ratio "$(median make-big)" "$(median diff-big)")
  printf '  %-46s %6s <= 0.6  %s\n' "make / diff wall time (512 MiB)" "$r" "$(verdict "$r" 0.6)"
  r=$(ratio "${peak[make-big]}" "${peak[diff-big]}")
  printf '  %-46s %6s <= 1.0  %s\n' "make / diff peak RSS (512 MiB)" "$r" "$(verdict "$r" 1.0)"
  for c in tree big; do
    s=$(script_lines "${!c}/script.dat") d=$(script_lines "${!c}/diff.out")
    printf '  %-46s %6s <= %s  %s\n' "script lines ($c)" "$s" "$d" "$(verdict "$s" "$d")"
  done
  r=$(ratio "$(median check-big)" "$(median zandrel-big)")
  printf '  %-46s %6s <= 1.2  %s\n' "check / zandrel wall time (512 MiB)" "$r" "$(verdict "$r" 1.2)"
  r=$(ratio "$(median tree-zandrel)" "$(median tree-cp)")
  printf '  %-46s %6s <= 2.0  %s\n' "zandrel / cp -r wall time (tree)" "$r" "$(verdict "$r" 2.0)"
  echo
  echo "run time of bench/script.sh: $((SECONDS - started)) s"
} | tee "$out/script-results.txt"
