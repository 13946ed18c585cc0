#!/usr/bin/env bash
# Whole-process figures of the built binary: paging a large Shift JIS file headless (keys from a
# pipe of spaces, RUVEL_DISPLAY=none) and its ratio to the frame-buffer work alone, start-up to
# the first key read, and peak memory; then the per-operation benchmarks. Usage: bench/headless.sh [BUILD_DIR] [MEGABYTES]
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

# A space at every pause: one pause for each 15 lines, then the end wait. Alternated with the
# frame-buffer work alone on the same file (bench/frame_buffer_alone: the same glyph stores,
# row clears and scroll copies on an in-memory copy of it, as a whole process), so that both
# meet the same load on a shared machine; the best of five each.
keys = b" " * (lines // 15 + 2)
alone_program = os.path.join(os.path.dirname(ruvel), "bench", "frame_buffer_alone")
def run_alone():
    t = time.perf_counter()
    subprocess.run([alone_program, big], stdout=subprocess.DEVNULL, check=True)
    return time.perf_counter() - t
paging, alone = [], []
for _ in range(5):
    paging.append(run(big, keys))
    alone.append(run_alone())
best = min(paging)
print(f"paging {size / 1e6:.1f} MB ({lines} lines): {best:.3f} s, "
      f"{size / 1e6 / best:.1f} MB/s, {lines / 15 / best:.0f} pages/s")
print(f"  the frame-buffer work alone, whole process: {min(alone):.3f} s; "
      f"headless paging ratio {best / min(alone):.2f}x")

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

# Page images against paging alone, side by side, on real Japanese prose: the Japanese manual
# pages (Debian's manpages-ja) in CP932, cut to 7.4 MB; where they are missing, the sample.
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
python3 - "$ruvel" "$corpus" "$corpus_name" <<'PY'
import os, shutil, subprocess, sys, tempfile, time
ruvel, corpus, name = sys.argv[1], sys.argv[2], sys.argv[3]
lines = open(corpus, "rb").read().count(b"\n")
keys = b" " * (lines // 15 + 2)
env = {k: v for k, v in os.environ.items() if not k.startswith("RUVEL_")}
env["RUVEL_DISPLAY"] = "none"

def run(images):
    e = dict(env)
    folder = tempfile.mkdtemp() if images else None
    if folder:
        e["RUVEL_SNAPSHOT"] = folder
    t = time.perf_counter()
    r = subprocess.run(["/usr/bin/time", "-f", "%M", ruvel, corpus], input=keys, env=e,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    seconds = time.perf_counter() - t
    files = len(os.listdir(folder)) if folder else 0
    if folder:
        shutil.rmtree(folder)
    return seconds, int(r.stderr.split()[-1]) / 1024, files

headless = min(run(False) for _ in range(3))
images = min(run(True) for _ in range(3))
print(f"page images: {name}, {os.path.getsize(corpus) / 1e6:.1f} MB, {lines} lines, "
      f"{images[2]} pages")
print(f"  paging alone {headless[0]:.3f} s, with RUVEL_SNAPSHOT {images[0]:.3f} s: "
      f"page-image ratio {images[0] / headless[0]:.1f}x; peak memory {headless[1]:.1f} MB alone, "
      f"{images[1]:.1f} MB with page images")
PY

# Today's files: UTF-8 with the setting against CP932, memory on a gigabyte, the hint's false
# alarms (bench/todays_files.py).
python3 "$here/bench/todays_files.py" "$ruvel" "$corpus" "$work"

"$build/bench/viewer_bench" --benchmark_min_time=0.2
# From a key to the next page written to a terminal (a pseudo-terminal read by a thread).
for mode in text sixel kitty; do
  for scale in 1 4; do
    [ "$mode" = text ] && [ "$scale" = 4 ] && continue
    "$build/bench/display_bench" --mode=$mode --scale=$scale 2>/dev/null | tail -1
  done
done
"$build/bench/graphics_bench" 2>/dev/null | tail -6
