#!/usr/bin/env python3
# Today's files, as bench/headless.sh runs it: the same prose as UTF-8 read with
# RUVEL_ENCODING=utf-8, and as UTF-16 with RUVEL_ENCODING=utf-16, against it already in CP932,
# side by side; RUVEL_ENCODING=auto on the CP932 text against no setting; peak memory with the
# settings on a file of a gigabyte; and the hint's false alarms over every Japanese manual page,
# each a file of its own, in CP932 and in EUC-JP. Usage: bench/todays_files.py RUVEL CP932_CORPUS WORK_DIR
import concurrent.futures, glob, gzip, os, subprocess, sys, time
ruvel, corpus, work = sys.argv[1], sys.argv[2], sys.argv[3]
env = {k: v for k, v in os.environ.items() if not k.startswith("RUVEL_")}
env["RUVEL_DISPLAY"] = "none"
sjis = open(corpus, "rb").read()
utf8_text = sjis.decode("cp932", errors="replace").encode("utf-8")
# What the filter gives for it is the CP932 text itself: the comparison is of the same pages.
sjis_file, utf8_file = os.path.join(work, "same.sjis"), os.path.join(work, "same.utf8")
open(sjis_file, "wb").write(sjis.decode("cp932", errors="replace").encode("cp932", errors="replace"))
open(utf8_file, "wb").write(utf8_text)
lines = sjis.count(b"\n")
keys = b" " * (lines // 15 + 2)

def run(path, extra, keys=keys):
    e = dict(env, **extra)
    t = time.perf_counter()
    r = subprocess.run(["/usr/bin/time", "-f", "%M", ruvel, path], input=keys, env=e,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    return time.perf_counter() - t, int(r.stderr.split()[-1]) / 1024

plain, converted = [], []
for _ in range(5):
    plain.append(run(sjis_file, {}))
    converted.append(run(utf8_file, {"RUVEL_ENCODING": "utf-8"}))
p, c = min(plain), min(converted)
print(f"today's files: {os.path.getsize(utf8_file) / 1e6:.1f} MB of UTF-8 with RUVEL_ENCODING=utf-8 "
      f"{c[0]:.3f} s, the same text in CP932 ({os.path.getsize(sjis_file) / 1e6:.1f} MB) {p[0]:.3f} s: "
      f"ratio {c[0] / p[0]:.2f}x; peak memory {c[1]:.1f} MB against {p[1]:.1f} MB")
big = os.path.join(work, "big.utf8")
with open(big, "wb") as out:
    while out.tell() < 1 << 30:
        out.write(utf8_text)
big_size = os.path.getsize(big)
big_lines = utf8_text.count(b"\n") * (big_size // len(utf8_text))
seconds, memory = run(big, {"RUVEL_ENCODING": "utf-8", "RUVEL_LINE_ENDS": "lf", "RUVEL_TABS": "8"},
                      b" " * (big_lines // 15 + 2))
os.remove(big)
print(f"  {big_size / 1e9:.2f} GB of UTF-8 with all three settings: "
      f"{seconds:.1f} s, peak memory {memory:.1f} MB (flat: {c[1]:.1f} MB on "
      f"{os.path.getsize(utf8_file) / 1e6:.1f} MB)")

# The same prose as UTF-16 (little-endian with its BOM, as Windows saves it) against CP932; and
# RUVEL_ENCODING=auto against no setting on the CP932 text with CR LF line ends, the machine's
# own kind of file, which auto passes as it is; side by side.
utf16_file = os.path.join(work, "same.utf16")
open(utf16_file, "wb").write(sjis.decode("cp932", errors="replace").encode("utf-16"))
crlf_file = os.path.join(work, "same.crlf")
open(crlf_file, "wb").write(open(sjis_file, "rb").read().replace(b"\n", b"\r\n"))
plain, utf16, crlf, auto = [], [], [], []
for _ in range(5):
    plain.append(run(sjis_file, {}))
    utf16.append(run(utf16_file, {"RUVEL_ENCODING": "utf-16"}))
    crlf.append(run(crlf_file, {}))
    auto.append(run(crlf_file, {"RUVEL_ENCODING": "auto"}))
p, u, c, a = min(plain), min(utf16), min(crlf), min(auto)
print(f"  the same text as UTF-16 ({os.path.getsize(utf16_file) / 1e6:.1f} MB) with "
      f"RUVEL_ENCODING=utf-16 {u[0]:.3f} s against CP932 {p[0]:.3f} s: ratio {u[0] / p[0]:.2f}x")
print(f"  the CP932 text with CR LF line ends: RUVEL_ENCODING=auto {a[0]:.3f} s against no "
      f"setting {c[0]:.3f} s: ratio {a[0] / c[0]:.2f}x")

# The hint over every Japanese manual page, each a file of its own: in CP932 (the Shift JIS
# corpus) and through iconv in EUC-JP (the EUC-JP corpus). An alarm is a hint that names
# another encoding than the file's.
pages = sorted(glob.glob("/usr/share/man/ja/man*/*.gz"))
def hint(i_path_encoding):
    i, path, encoding = i_path_encoding
    text = gzip.open(path).read().decode("utf-8", errors="replace")
    data = text.encode("cp932", errors="ignore")
    if encoding == "euc-jp":
        data = subprocess.run(["iconv", "-c", "-f", "CP932", "-t", "EUC-JP"], input=data,
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
    f = os.path.join(work, f"page{i}.{encoding}")
    open(f, "wb").write(data)
    r = subprocess.run([ruvel, f], input=b" " * (data.count(b"\n") // 15 + 2), env=env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    os.remove(f)
    return r.stderr.decode("utf-8", errors="replace")
if pages:
    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        sjis_said = list(pool.map(hint, [(i, p, "cp932") for i, p in enumerate(pages)]))
        euc_said = list(pool.map(hint, [(i, p, "euc-jp") for i, p in enumerate(pages)]))
    names = ["UTF-8", "EUC-JP", "UTF-16", "Shift JIS"]
    def alarms(said, own):
        return sum(any(f"looks like {n}" in s for n in names if n != own) for s in said)
    sjis_alarms, euc_alarms = alarms(sjis_said, "Shift JIS"), alarms(euc_said, "EUC-JP")
    lf = sum("looks like Shift JIS with LF line ends" in s for s in sjis_said)
    euc = sum("looks like EUC-JP" in s for s in euc_said)
    print(f"  the hint over {len(pages)} manual pages in CP932, each a file: another encoding "
          f"said of {sjis_alarms} (false alarms: {sjis_alarms / len(pages):.1%}); Shift JIS with "
          f"LF line ends said of {lf}")
    print(f"  the same {len(pages)} pages in EUC-JP: another encoding said of {euc_alarms} "
          f"(false alarms: {euc_alarms / len(pages):.1%}); EUC-JP said of {euc}")
