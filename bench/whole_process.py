#!/usr/bin/env python3
# Whole-process figures of the built binary, each run side by side with what it is set against
# (alternating, so that both meet the same load on a shared machine), as min / median / max.
# bench/headless.sh runs every one of them for doc/figures.md; each runs alone too:
#   whole_process.py paging RUVEL NAME FILE RUNS
#       paging headless (keys from a pipe of spaces, RUVEL_DISPLAY=none) against the frame-buffer
#       work alone (bench/frame_buffer_alone: the same glyph stores, row clears and scroll copies
#       on an in-memory copy of the file)
#   whole_process.py page-images RUVEL FILE RUNS CPUS [ROWS_OUT] [UNDER]
#       page images (RUVEL_SNAPSHOT, a new directory each run) against paging alone, on the
#       processors CPUS (taskset -c: "3", "3,4"; "all" for no pinning), and the same files
#       alone, written again the way ruvel writes them (bench/files_alone); ROWS_OUT: where to
#       keep the last run's pages as filtered rows, for bench/page_streams ("-": nowhere); UNDER:
#       the directory the page images go in (a temporary one of the default place if not given)
#   whole_process.py graphics RUVEL FILE RUNS CPU
#       the CPU a page that kitty and sixel mode add to paging, their output to /dev/null, at
#       scale 1 and 4, pinned to CPU
#   whole_process.py start-up RUVEL
#   whole_process.py memory RUVEL FILE
import os, shutil, statistics, struct, subprocess, sys, tempfile, time, zlib

env = {k: v for k, v in os.environ.items() if not k.startswith("RUVEL_")}
env["RUVEL_DISPLAY"] = "none"
work = tempfile.mkdtemp(prefix="ruvel-bench-")
peak_file = os.path.join(work, "peak")


def keys_for(path):
    # A space at every pause: one pause for each 15 lines, then the end wait.
    with open(path, "rb") as f:
        lines = sum(chunk.count(b"\n") for chunk in iter(lambda: f.read(1 << 20), b""))
    return lines, b" " * (lines // 15 + 2)


def pinned(argv, cpus):
    return argv if cpus == "all" else ["taskset", "-c", cpus] + argv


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


def paging(ruvel, name, path, count):
    alone_program = os.path.join(os.path.dirname(ruvel), "bench", "frame_buffer_alone")
    lines, keys = keys_for(path)
    pages, alone = [], []
    for _ in range(count):
        pages.append(run([ruvel, path], keys)[0])
        alone.append(run([alone_program, path])[0])
    size = os.path.getsize(path)
    med, best = ratio(pages, alone)
    print(f"{name}: {size / 1e6:.1f} MB, {lines} lines, {count} pairs (min / median / max)")
    print(f"  paging headless        {spread(pages)}  "
          f"({size / 1e6 / statistics.median(pages):.1f} MB/s, "
          f"{lines / 15 / statistics.median(pages):.0f} pages/s)")
    print(f"  frame-buffer work alone {spread(alone)}")
    print(f"  ratio {med:.2f}x of the medians, {best:.2f}x of the minimums")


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


def page_images(ruvel, path, count, cpus, rows_out=None, under=None):
    lines, keys = keys_for(path)
    files_alone = os.path.join(os.path.dirname(ruvel), "bench", "files_alone")
    place = tempfile.mkdtemp(dir=under) if under else work
    headless, images, sizes, files = [], [], [], []
    for _ in range(count):
        headless.append(run(pinned([ruvel, path], cpus), keys, memory=True))
        folder = tempfile.mkdtemp(dir=place)
        images.append(run(pinned([ruvel, path], cpus), keys, {"RUVEL_SNAPSHOT": folder},
                          memory=True))
        names = sorted(os.listdir(folder))
        sizes = [os.path.getsize(os.path.join(folder, n)) for n in names]
        again = tempfile.mkdtemp(dir=place)
        written = subprocess.run(pinned([files_alone, folder, again], cpus), capture_output=True,
                                 text=True, check=True).stdout.split()
        files.append(float(written[1]))
        shutil.rmtree(again)
        if len(images) < count:
            shutil.rmtree(folder)
    pages = len(names)
    # Against the stream earlier versions wrote (libpng: zlib level 1 with Z_RLE, filter None,
    # in the same chunks): how many pages of the last run have a larger one now.
    larger, worst = 0, 0.0
    rows = open(rows_out, "wb") if rows_out and rows_out != "-" else None
    for n in names:
        stream = idat(os.path.join(folder, n))
        inflated = zlib.decompress(stream)
        if rows:
            rows.write(inflated)
        packer = zlib.compressobj(1, zlib.DEFLATED, 15, 8, zlib.Z_RLE)
        earlier = len(packer.compress(inflated) + packer.flush())
        if len(stream) > earlier:
            larger += 1
            worst = max(worst, len(stream) / earlier - 1)
    if rows:
        rows.close()
    shutil.rmtree(folder)
    if under:
        shutil.rmtree(place)
    where = "unpinned" if cpus == "all" else f"pinned to processor(s) {cpus}"
    where += f", into {under}" if under else ""
    h_cpu, i_cpu = [r[1] for r in headless], [r[1] for r in images]
    h_wall, i_wall = [r[0] for r in headless], [r[0] for r in images]
    print(f"page images, {where}: {pages} pages, {sum(sizes) / max(pages, 1):.0f} bytes a page "
          f"on average, {sum(sizes) / 1e6:.1f} MB in all, {count} pairs")
    print(f"  paging alone        wall {spread(h_wall)}; CPU {spread(h_cpu)}")
    print(f"  with RUVEL_SNAPSHOT wall {spread(i_wall)}; CPU {spread(i_cpu)}")
    print(f"  CPU a page image, over paging alone: "
          f"{(statistics.median(i_cpu) - statistics.median(h_cpu)) / max(pages, 1) * 1e6:.1f} us")
    print(f"  ratio, CPU {ratio(i_cpu, h_cpu)[0]:.2f}x, wall {ratio(i_wall, h_wall)[0]:.2f}x "
          f"of the medians")
    rest = statistics.median(i_cpu) - statistics.median(h_cpu) - statistics.median(files)
    print(f"  the same files alone, written as ruvel writes them (bench/files_alone): CPU "
          f"{spread(files)}, {statistics.median(files) / statistics.median(h_cpu):.2f}x paging; "
          f"a page image's CPU besides paging and its file: {rest / max(pages, 1) * 1e6:.1f} us")
    print(f"  pages whose stream is larger than zlib's level 1 with Z_RLE makes (earlier "
          f"versions' writer): {larger} of {pages}" +
          (f", by up to {100 * worst:.1f} %" if larger else ""))
    print(f"  peak memory {max(r[2] for r in headless):.1f} MB alone, "
          f"{max(r[2] for r in images):.1f} MB with page images")


def graphics(ruvel, path, count, cpu):
    lines, keys = keys_for(path)
    page_count = lines // 15 + 1
    for mode in ("kitty", "sixel"):
        for scale in (1, 4):
            costs = []
            for _ in range(count):
                plain = run(pinned([ruvel, path], cpu), keys)[1]
                with open(os.devnull, "wb") as null:
                    shown = run(pinned([ruvel, path], cpu), keys,
                                {"RUVEL_DISPLAY": mode, "RUVEL_SCALE": str(scale)}, stdout=null)[1]
                costs.append((shown - plain) / page_count)
            print(f"{mode} mode, scale {scale}, output to /dev/null, pinned to processor {cpu}: "
                  f"CPU a page {spread(costs, 'us', 1e6, 0)} ({page_count} pages, {count} pairs)")


def start_up(ruvel):
    # An empty file ends at its end wait, the first key read.
    empty = os.path.join(work, "empty.txt")
    open(empty, "wb").close()
    times = sorted(run([ruvel, empty], b"x")[0] for _ in range(200))
    true_times = sorted(run(["/bin/true"])[0] for _ in range(200))
    print(f"start-up to the first key read, whole process (empty file, 200 runs): "
          f"{spread(times, 'ms', 1e3, 2)} (/bin/true: {spread(true_times, 'ms', 1e3, 2)})")


def memory(ruvel, path):
    lines, keys = keys_for(path)
    print(f"peak memory paging {os.path.getsize(path) / 1e6:.0f} MB: "
          f"{run([ruvel, path], keys, memory=True)[2]:.2f} MB maximum resident set")


try:
    what, args = sys.argv[1], sys.argv[2:]
    if what == "paging":
        paging(args[0], args[1], args[2], int(args[3]))
    elif what == "page-images":
        page_images(args[0], args[1], int(args[2]), args[3], args[4] if len(args) > 4 else None,
                    args[5] if len(args) > 5 else None)
    elif what == "graphics":
        graphics(args[0], args[1], int(args[2]), args[3])
    elif what == "start-up":
        start_up(args[0])
    elif what == "memory":
        memory(args[0], args[1])
    else:
        sys.exit(f"whole_process.py: no figure called {what}")
finally:
    shutil.rmtree(work, ignore_errors=True)
