#!/usr/bin/env bash
# Whole-process figures of the built binary, each run side by side with what it is set against
# (alternating, so that both meet the same load on a shared machine), as min / median / max:
#   - paging headless (keys from a pipe of spaces, RUVEL_DISPLAY=none) against the frame-buffer
#     work alone (bench/frame_buffer_alone: the same glyph stores, row clears and scroll copies
#     on an in-memory copy of the file), on the sample repeated, on real Japanese prose, on
#     100 MB of carriage returns and on 100 MB of lead bytes;
#   - page images (RUVEL_SNAPSHOT, a new directory each run) against paging alone;
#   - kitty mode's CPU per page, its output going to /dev/null, at scale 1 and 4;
#   - start-up to the first key read, and peak memory;
# then the per-operation benchmarks. Usage: bench/headless.sh [BUILD_DIR] [MEGABYTES] [RUNS]
set -euo pipefail
build=${1:-build}
megabytes=${2:-64}
runs=${3:-5}
here=$(cd "$(dirname "$0")/.." && pwd)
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

python3 - "$ruvel" "$big" "$corpus" "$corpus_name" "$work" "$runs" <<'PY'
import os, shutil, statistics, struct, subprocess, sys, tempfile, time, zlib
ruvel, big, corpus, corpus_name, work, runs = sys.argv[1:7]
runs = int(runs)
alone_program = os.path.join(os.path.dirname(ruvel), "bench", "frame_buffer_alone")
env = {k: v for k, v in os.environ.items() if not k.startswith("RUVEL_")}
env["RUVEL_DISPLAY"] = "none"

def keys_for(path):
    # A space at every pause: one pause for each 15 lines, then the end wait.
    with open(path, "rb") as f:
        lines = sum(chunk.count(b"\n") for chunk in iter(lambda: f.read(1 << 20), b""))
    return lines, b" " * (lines // 15 + 2)

peak_file = os.path.join(work, "peak")

def run(argv, keys=None, extra=None, stdout=subprocess.DEVNULL, memory=False):
    """Wall seconds, CPU seconds (user + system) and, with memory, peak resident MB of one
    process. The peak comes from GNU time, whose child is a small C program: the resident set
    that wait4 reports counts this Python's own memory, which the child has until its exec."""
    e = dict(env, **(extra or {}))
    if memory:
        argv = ["/usr/bin/time", "-f", "%M", "-o", peak_file] + argv
    start = time.perf_counter()
    # Its stderr goes: the hint about LF line ends would come at every run.
    child = subprocess.Popen(argv, stdin=subprocess.PIPE if keys is not None else None,
                             stdout=stdout, stderr=subprocess.DEVNULL, env=e)
    if keys is not None:
        try:
            child.stdin.write(keys)
        except BrokenPipeError:
            pass
        child.stdin.close()
    _, _, usage = os.wait4(child.pid, 0)
    child.returncode = 0
    wall = time.perf_counter() - start
    peak = int(open(peak_file).read().split()[-1]) / 1024 if memory else 0.0
    return wall, usage.ru_utime + usage.ru_stime, peak

def spread(values, unit="s", scale=1.0, digits=3):
    v = sorted(x * scale for x in values)
    return f"{v[0]:.{digits}f} / {statistics.median(v):.{digits}f} / {v[-1]:.{digits}f} {unit}"

def ratio(a, b):
    return statistics.median(a) / statistics.median(b), min(a) / min(b)

def paging_against_alone(name, path, count):
    lines, keys = keys_for(path)
    paging, alone = [], []
    for _ in range(count):
        paging.append(run([ruvel, path], keys)[0])
        alone.append(run([alone_program, path])[0])
    size = os.path.getsize(path)
    med, best = ratio(paging, alone)
    print(f"{name}: {size / 1e6:.1f} MB, {lines} lines, {count} pairs (min / median / max)")
    print(f"  paging headless        {spread(paging)}  "
          f"({size / 1e6 / statistics.median(paging):.1f} MB/s, "
          f"{lines / 15 / statistics.median(paging):.0f} pages/s)")
    print(f"  frame-buffer work alone {spread(alone)}")
    print(f"  ratio {med:.2f}x of the medians, {best:.2f}x of the minimums")

print(f"min / median / max of {runs} runs each, alternated")
paging_against_alone("the sample, repeated", big, runs)
paging_against_alone(corpus_name, corpus, runs)
for name, byte in (("carriage returns", b"\r"), ("lead bytes (0x88)", b"\x88")):
    path = os.path.join(work, "fill.txt")
    with open(path, "wb") as f:
        for _ in range(100):
            f.write(byte * 1000000)
    paging_against_alone(f"100 MB of {name}", path, max(3, runs // 2))
    os.remove(path)

# Page images against paging alone, on the prose: a new directory for every run.
lines, keys = keys_for(corpus)
headless, images, pages, sizes = [], [], 0, []
for _ in range(runs):
    headless.append(run([ruvel, corpus], keys, memory=True))
    folder = tempfile.mkdtemp(dir=work)
    images.append(run([ruvel, corpus], keys, {"RUVEL_SNAPSHOT": folder}, memory=True))
    names = os.listdir(folder)
    pages = len(names)
    sizes = [os.path.getsize(os.path.join(folder, n)) for n in names]
    if len(images) < runs:
        shutil.rmtree(folder)
last_folder = folder

def idat(path):
    """The zlib stream of a PNG: its IDAT chunks' data, one after another."""
    with open(path, "rb") as f:
        data = f.read()
    at, stream = 8, b""
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        if kind == b"IDAT":
            stream += data[at + 8:at + 8 + length]
        at += 12 + length
    return stream

# Against the stream earlier versions wrote (libpng: zlib level 1 with Z_RLE, filter None, in
# the same chunks): how many pages of the last run have a larger one now.
larger, worst = 0, 0.0
for n in names:
    stream = idat(os.path.join(last_folder, n))
    packer = zlib.compressobj(1, zlib.DEFLATED, 15, 8, zlib.Z_RLE)
    earlier = len(packer.compress(zlib.decompress(stream)) + packer.flush())
    if len(stream) > earlier:
        larger += 1
        worst = max(worst, len(stream) / earlier - 1)
shutil.rmtree(last_folder)
h_wall, i_wall = [r[0] for r in headless], [r[0] for r in images]
med, best = ratio(i_wall, h_wall)
print(f"page images: {corpus_name}, {pages} pages, {sum(sizes) / max(pages, 1):.0f} bytes a page "
      f"on average, {sum(sizes) / 1e6:.1f} MB in all")
print(f"  paging alone       {spread(h_wall)}; CPU {spread([r[1] for r in headless])}")
print(f"  with RUVEL_SNAPSHOT {spread(i_wall)}; CPU {spread([r[1] for r in images])}")
print(f"  pages whose stream is larger than zlib's level 1 with Z_RLE makes (earlier versions' "
      f"writer): {larger} of {pages}" + (f", by up to {100 * worst:.1f} %" if larger else ""))
print(f"  page-image ratio {med:.2f}x of the medians, {best:.2f}x of the minimums; peak memory "
      f"{max(r[2] for r in headless):.1f} MB alone, {max(r[2] for r in images):.1f} MB with "
      f"page images")

# Kitty mode, its output to /dev/null: the CPU it adds to paging, per page.
part = os.path.join(work, "part.txt")
with open(corpus, "rb") as f, open(part, "wb") as out:
    out.write(f.read(1500000))
lines, keys = keys_for(part)
page_count = lines // 15 + 1
for scale in (1, 4):
    costs = []
    for _ in range(runs):
        plain = run([ruvel, part], keys)[1]
        with open(os.devnull, "wb") as null:
            kitty = run([ruvel, part], keys,
                        {"RUVEL_DISPLAY": "kitty", "RUVEL_SCALE": str(scale)}, stdout=null)[1]
        costs.append((kitty - plain) / page_count)
    print(f"kitty mode, scale {scale}, output to /dev/null: CPU a page "
          f"{spread(costs, 'us', 1e6, 0)} ({page_count} pages)")

# Start-up to the first key read: an empty file ends at its end wait, the first key read.
empty = os.path.join(work, "empty.txt")
open(empty, "wb").close()
times = sorted(run([ruvel, empty], b"x")[0] for _ in range(200))
true_times = sorted(run(["/bin/true"])[0] for _ in range(200))
print(f"start-up to the first key read, whole process (empty file, 200 runs): "
      f"{spread(times, 'ms', 1e3, 2)} (/bin/true: {spread(true_times, 'ms', 1e3, 2)})")

lines, keys = keys_for(big)
print(f"peak memory paging {os.path.getsize(big) / 1e6:.0f} MB: "
      f"{run([ruvel, big], keys, memory=True)[2]:.2f} MB maximum resident set")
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
