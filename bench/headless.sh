#!/usr/bin/env bash
# doc/figures.md, made in one run: every figure of the built binary, each block printed by the
# command written above it, with the machine's load when it ran. What each block measures is in
# the program that prints it: bench/whole_process.py (whole processes, side by side with what
# they are set against), bench/todays_files.py (today's files), bench/page_streams (the page
# images' stream on real pages), and the per-operation benchmarks (bench/*.cpp).
# Usage: bench/headless.sh [BUILD_DIR] [MEGABYTES] [RUNS] [FIGURES_FILE]
set -euo pipefail
build=${1:-build}
megabytes=${2:-64}
runs=${3:-5}
here=$(cd "$(dirname "$0")/.." && pwd)
figures=${4:-$here/doc/figures.md}
ruvel="$build/ruvel"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The bundled sample, repeated.
big="$work/big.txt"
sample_size=$(stat -c %s "$here/samples/sample.txt")
repeats=$(( megabytes * 1048576 / sample_size + 1 ))
for _ in $(seq "$repeats"); do cat "$here/samples/sample.txt"; done > "$big"

# Real Japanese prose: the Japanese manual pages (Debian's manpages-ja) in CP932, cut to 7.4 MB;
# where they are missing, the sample.
corpus="$work/corpus.txt"
if compgen -G "/usr/share/man/ja/man*/*.gz" >/dev/null; then
  # head ends the pipe early on purpose: what writes into it ends by SIGPIPE.
  (for f in /usr/share/man/ja/man*/*.gz; do zcat "$f"; done | iconv -c -f UTF-8 -t CP932 |
    head -c 7400000 > "$corpus") || true
  corpus_name="the Japanese manual pages in CP932"
else
  head -c 7400000 "$big" > "$corpus"
  corpus_name="the sample, repeated (install manpages-ja for real prose)"
fi

# Two processors to pin to, the last two this shell may run on.
cpus=($(python3 -c 'import os; print(*sorted(os.sched_getaffinity(0))[-2:])'))
one=${cpus[-1]}
two=$(IFS=,; echo "${cpus[*]}")
rows="$work/rows.bin"

out="$work/figures.md"
load() { cut -d' ' -f1-3 /proc/loadavg; }
{
  echo "# Figures"
  echo
  echo "Made by \`make bench\` (\`bench/headless.sh $build $megabytes $runs\`) on $(date -u '+%Y-%m-%d %H:%M UTC'):"
  echo "$(nproc) processors of $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//'),"
  echo "$(uname -sr), $(${CXX:-c++} --version 2>/dev/null | head -1), the build in \`$build\`;"
  echo "load average $(load) at the start. Timings vary by a few tens of percent from run to run on"
  echo "a shared machine: each block gives min / median / max, and sets what it measures against"
  echo "a yardstick run alternately with it. Files: big.txt is samples/sample.txt repeated to"
  echo "$megabytes MB; corpus.txt is $corpus_name, cut to 7.4 MB; part.txt its first 1.5 MB."
} > "$out"

# One block: its title, the command, the load as it starts, and what the command prints.
block() {
  local title=$1 shown=$2
  shift 2
  local before
  before=$(load)
  local printed
  # What it says on standard error (the benchmarks' notes on the machine) goes to the terminal.
  printed=$("$@") || printed="$printed
(failed: status $?)"
  {
    echo
    echo "## $title"
    echo
    echo "\`$shown\` (load average $before)"
    echo
    echo '```'
    echo "$printed"
    echo '```'
  } >> "$out"
  echo "$printed"
}

wp="$here/bench/whole_process.py"
head -c 1500000 "$corpus" > "$work/part.txt"
block "Paging headless against the frame-buffer work alone: the sample, repeated" \
  "bench/whole_process.py paging $ruvel big.txt big.txt $runs" \
  python3 "$wp" paging "$ruvel" "the sample, repeated" "$big" "$runs"
block "The same on real Japanese prose" \
  "bench/whole_process.py paging $ruvel corpus.txt corpus.txt $runs" \
  python3 "$wp" paging "$ruvel" "$corpus_name" "$corpus" "$runs"
for fill in "carriage returns:\r" "lead bytes (0x88):\x88"; do
  name=${fill%%:*}
  python3 -c "import sys; open(sys.argv[1], 'wb').write(b'$(echo "${fill#*:}")' * 100000000)" \
    "$work/fill.txt"
  block "The same on 100 MB of $name" \
    "bench/whole_process.py paging $ruvel fill.txt fill.txt $(( runs > 5 ? runs / 2 : 3 ))" \
    python3 "$wp" paging "$ruvel" "100 MB of $name" "$work/fill.txt" "$(( runs > 5 ? runs / 2 : 3 ))"
  rm -f "$work/fill.txt"
done
block "Page images against paging alone, on one processor" \
  "bench/whole_process.py page-images $ruvel corpus.txt $runs $one rows.bin" \
  python3 "$wp" page-images "$ruvel" "$corpus" "$runs" "$one" "$rows"
block "Page images against paging alone, on two processors" \
  "bench/whole_process.py page-images $ruvel corpus.txt $runs $two" \
  python3 "$wp" page-images "$ruvel" "$corpus" "$runs" "$two"
if [ "$(stat -f -c %T /dev/shm 2>/dev/null)" = tmpfs ] && [ -w /dev/shm ]; then
  block "Page images against paging alone, on one processor, into a tmpfs" \
    "bench/whole_process.py page-images $ruvel corpus.txt $runs $one - /dev/shm" \
    python3 "$wp" page-images "$ruvel" "$corpus" "$runs" "$one" - /dev/shm
fi
block "Page images against paging alone, on every processor" \
  "bench/whole_process.py page-images $ruvel corpus.txt $runs all" \
  python3 "$wp" page-images "$ruvel" "$corpus" "$runs" all
block "The page images' stream, the last run's pages, against libdeflate's and zlib's fastest" \
  "taskset -c $one $build/bench/page_streams rows.bin 3" \
  taskset -c "$one" "$build/bench/page_streams" "$rows" 3
rm -f "$rows"
block "Kitty and sixel mode: the CPU a page they add to paging" \
  "bench/whole_process.py graphics $ruvel part.txt $runs $one" \
  python3 "$wp" graphics "$ruvel" "$work/part.txt" "$runs" "$one"
block "Start-up" "bench/whole_process.py start-up $ruvel" python3 "$wp" start-up "$ruvel"
block "Peak memory" "bench/whole_process.py memory $ruvel big.txt" \
  python3 "$wp" memory "$ruvel" "$big"
# Today's files: UTF-8 with the setting against CP932, memory on a gigabyte, the hint's false
# alarms.
block "Today's files" "bench/todays_files.py $ruvel corpus.txt WORK_DIR" \
  python3 "$here/bench/todays_files.py" "$ruvel" "$corpus" "$work"
block "Per-operation costs: paint, glyph fetch, scroll, paging in-process" \
  "$build/bench/viewer_bench --benchmark_min_time=0.2" \
  "$build/bench/viewer_bench" --benchmark_min_time=0.2
# From a key to the next page written to a terminal (a pseudo-terminal read by a thread).
for mode in text sixel kitty; do
  for scale in 1 4; do
    [ "$mode" = text ] && [ "$scale" = 4 ] && continue
    block "A key to the next page written to a terminal: $mode, scale $scale" \
      "$build/bench/display_bench --mode=$mode --scale=$scale" \
      "$build/bench/display_bench" --mode=$mode --scale=$scale
  done
done
block "The terminal graphics encoders on a page of text, in-process" \
  "taskset -c $one $build/bench/graphics_bench" taskset -c "$one" "$build/bench/graphics_bench"
echo >> "$out"
echo "Load average $(load) at the end." >> "$out"
cp "$out" "$figures"
echo "written: $figures"
