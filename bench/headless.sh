#!/usr/bin/env bash
# Whole-process figures of the built binary: paging a large Shift JIS file headless (keys from a
# pipe of spaces, RUVEL_DISPLAY=none), start-up to the first key read, and peak memory; then
# the per-operation benchmarks. Usage: bench/headless.sh [BUILD_DIR] [MEGABYTES]
set -euo pipefail
build=${1:-build}
megabytes=${2:-64}
here=$(cd "$(dirname "$0")/.." && pwd)
ruvel="$build/ruvel"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The bundled sample, repeated.
big="$work/big.txt"
sample_size=$(stat -c %s "$here/samples/sample.txt")
repeats=$(( megabytes * 1048576 / sample_size + 1 ))
for _ in $(seq "$repeats"); do cat "$here/samples/sample.txt"; done > "$big"
bytes=$(stat -c %s "$big")
lines=$(( $(tr -cd '\n' < "$big" | wc -c) ))

python3 - "$ruvel" "$big" "$bytes" "$lines" "$work" <<'PY'
import os, subprocess, sys, time
ruvel, big, size, lines, work = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
env = dict(os.environ, RUVEL_DISPLAY="none")
for k in [k for k in env if k.startswith("RUVEL_") and k != "RUVEL_DISPLAY"]:
    del env[k]

def run(path, keys):
    t = time.perf_counter()
    subprocess.run([ruvel, path], input=keys, env=env, stdout=subprocess.DEVNULL)
    return time.perf_counter() - t

# A space at every pause: one pause for each 15 lines, then the end wait.
keys = b" " * (lines // 15 + 2)
best = min(run(big, keys) for _ in range(3))
print(f"paging {size / 1e6:.1f} MB ({lines} lines): {best:.3f} s, "
      f"{size / 1e6 / best:.1f} MB/s, {lines / 15 / best:.0f} pages/s")

# Start-up to the first key read: an empty file ends at its end wait, the first key read.
empty = os.path.join(work, "empty.txt")
open(empty, "wb").close()
times = sorted(run(empty, b"x") for _ in range(200))
print(f"start-up to the first key read, whole process (empty file, 200 runs): "
      f"median {times[100] * 1e3:.2f} ms, min {times[0] * 1e3:.2f} ms")
true_times = sorted((lambda t: (subprocess.run(["/bin/true"]), time.perf_counter() - t)[1])(time.perf_counter()) for _ in range(200))
print(f"  (/bin/true, the cost of starting any process here: median {true_times[100] * 1e3:.2f} ms)")

# Peak memory: GNU time's child is a small C program, so its maximum resident set is ruvel's.
if os.path.exists("/usr/bin/time"):
    out = subprocess.run(["/usr/bin/time", "-f", "%M", ruvel, big], input=keys, env=env,
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE).stderr.decode().split()
    print(f"peak memory paging {size / 1e6:.0f} MB: {int(out[-1]) / 1024:.2f} MB maximum resident set")
else:
    print("peak memory: needs /usr/bin/time (Debian package time)")
PY

"$build/bench/viewer_bench" --benchmark_min_time=0.2
# From a key to the next page written to a terminal (a pseudo-terminal read by a thread).
for mode in text sixel kitty; do
  for scale in 1 4; do
    [ "$mode" = text ] && [ "$scale" = 4 ] && continue
    "$build/bench/display_bench" --mode=$mode --scale=$scale 2>/dev/null | tail -1
  done
done
"$build/bench/graphics_bench" 2>/dev/null | tail -6
