#!/usr/bin/env bash
# Fuzzes ruvel: builds the libFuzzer targets with the `fuzz` preset (clang, ASan and UBSan, in
# build-fuzz/), then runs viewer_fuzz, text_cells_fuzz, font_file_fuzz, bdf_boxes_fuzz,
# key_stream_fuzz, text_filter_fuzz and row_deflate_fuzz side by side for SECONDS_PER_TARGET
# seconds each (default 60), each on a scratch copy of its seed corpus from fuzz/corpus/, and
# prints each one's executions and coverage. PROCESSES_PER_TARGET (default 1) runs that many
# processes of each target side by side on one corpus, each taking up what the others find; a
# target's executions are theirs summed. Exits 1 when a target crashed, hung or failed one of
# its checks (the input that did it is kept under build-fuzz/artifacts/, and the report is
# printed), 2 on bad usage.
#
# Usage: fuzz/run.sh [SECONDS_PER_TARGET [PROCESSES_PER_TARGET]]
set -euo pipefail
cd "$(dirname "$0")/.."

usage="usage: fuzz/run.sh [SECONDS_PER_TARGET [PROCESSES_PER_TARGET]]  (whole numbers above 0)"
seconds=${1:-60}
processes=${2:-1}
for n in "$seconds" "$processes"; do
  case $n in
    '' | *[!0-9]* | 0) echo "$usage" >&2; exit 2 ;;
  esac
done
[ $# -le 2 ] || { echo "$usage" >&2; exit 2; }

root=$PWD
build=build-fuzz  # the fuzz preset's binaryDir
cmake --preset fuzz >/dev/null
if [ ! -f "$build/fuzz/Makefile" ]; then
  echo "fuzz/run.sh: the build has no fuzz targets: the top-level CMakeLists.txt needs" >&2
  echo "  if(RUVEL_BUILD_FUZZ) add_subdirectory(fuzz) endif()" >&2
  exit 1
fi
cmake --build --preset fuzz --target viewer_fuzz text_cells_fuzz font_file_fuzz bdf_boxes_fuzz key_stream_fuzz text_filter_fuzz row_deflate_fuzz -j "$(nproc 2>/dev/null || echo 2)" >/dev/null

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
artifacts=$root/$build/artifacts
mkdir -p "$artifacts"

# Each target with the longest input it gets: a file and keys for the viewer (longer files
# only repeat what shorter ones reach, more slowly), a selector and one grid row of the frame buffer for the text cells,
# a small font file, the numbers of a BDF font, a script of keys and answers, a short text, a
# page's rows (240 of 161 bytes, with the row size before them).
targets=(viewer text_cells font_file bdf_boxes key_stream text_filter row_deflate)
declare -A max_len=([viewer]=8192 [text_cells]=4097 [font_file]=16384 [bdf_boxes]=512
                   [key_stream]=1024 [text_filter]=4096 [row_deflate]=40000) pid=()

for t in "${targets[@]}"; do
  mkdir -p "$scratch/$t/corpus"
  cp fuzz/corpus/"$t"/* "$scratch/$t/corpus/"
  for ((j = 1; j <= processes; j++)); do
    # -close_fd_mask=1: the viewer's "can't open" line goes nowhere. A hang of 25 s is a
    # failure. -reload: every process takes up, each second, what the others added.
    (cd "$scratch/$t" && exec "$root/$build/fuzz/${t}_fuzz" -max_total_time="$seconds" \
       -max_len="${max_len[$t]}" -timeout=25 -rss_limit_mb=4096 -print_final_stats=1 \
       -reload=1 -close_fd_mask=1 -artifact_prefix="$artifacts/$t-" corpus >"log$j" 2>&1) &
    pid[$t.$j]=$!
  done
done

status=0
total=0
for t in "${targets[@]}"; do
  execs=0 failed=()
  for ((j = 1; j <= processes; j++)); do
    rc=0
    wait "${pid[$t.$j]}" || rc=$?
    log=$scratch/$t/log$j
    n=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    execs=$((execs + ${n:-0}))
    [ "$rc" -eq 0 ] || failed+=("$j:$rc")
  done
  total=$((total + execs))
  cov=$(grep -o 'cov: [0-9]* ft: [0-9]* corp: [0-9]*' "$scratch/$t/log1" | tail -n 1 || true)
  echo "${t}_fuzz: $execs executions in ${seconds} s by $processes process(es) (${cov:-no coverage line})"
  for f in "${failed[@]}"; do
    status=1
    log=$scratch/$t/log${f%%:*}
    echo "${t}_fuzz FAILED (exit status ${f#*:}):"
    { grep -E -A3 'violated' "$log" || true
      grep -E 'runtime error|ERROR: [A-Za-z]*Sanitizer|SUMMARY|Test unit written|ALARM|out-of-memory' "$log" || true
    } | head -n 30 | sed 's/^/  /'
    echo "  (the failing input is under $artifacts)"
  done
done
echo "all targets: $total executions"
exit "$status"
