"""Figures of the page (make web) in headless Chromium; not a test, nothing is asserted.

Usage: bench/web_bench.py BUILD_WEB BUILD [MEGABYTES]
  BUILD_WEB: the page's build folder (make web); BUILD: the native build folder (make).
Prints: the page's size; a file chosen to its first page drawn (the sample); a key to the next
page on the canvas; paging a Shift JIS file of MEGABYTES (default 8) in the page with scripted
keys against the native build's headless time for the same file and keys.
"""
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "web"))
from cdp import Browser  # noqa: E402

web_build, native_build = sys.argv[1], sys.argv[2]
megabytes = float(sys.argv[3]) if len(sys.argv) > 3 else 8
page = os.path.abspath(os.path.join(web_build, "index.html"))
ruvel = os.path.join(native_build, "ruvel")
source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
sample = os.path.abspath(os.path.join(source, "samples", "sample.txt"))


size = os.path.getsize(page)
print(f"page size with the wasm: {size / 1e6:.2f} MB ({size} bytes, uncompressed)")

with Browser() as browser, tempfile.TemporaryDirectory() as folder:
    browser.call("Page.enable")
    # A file chosen to its first page on the canvas, from the input's change event.
    firsts = []
    for _ in range(15):
        browser.open_page(page)
        browser.choose(sample)
        browser.wait_for("ruvel.state === 'waiting'")
        firsts.append(browser.evaluate("ruvel.timings[0]"))
    print(f"file chosen -> first page drawn (sample): median {statistics.median(firsts):.1f} ms, "
          f"worst {max(firsts):.1f} ms of {len(firsts)}")

    # A key to the next page: the keydown event to the canvas drawn and the text layer set.
    lines = "".join(f"{n:05d} " + "日本語の行、キーで次の頁へ。" * 2 + "\r\n" for n in range(2000))
    paged = os.path.join(folder, "paged.txt")
    open(paged, "wb").write(lines.encode("cp932"))
    browser.open_page(page)
    browser.choose(paged)
    browser.wait_for("ruvel.state === 'waiting'")
    for n in range(40):
        browser.key(" ", "Space", " ", 32)
        browser.wait_for(f"ruvel.timings.length > {n + 1} && ruvel.state === 'waiting'")
    keys = browser.evaluate("ruvel.timings.slice(1)")
    print(f"key -> next page on the canvas: median {statistics.median(keys):.2f} ms, "
          f"worst {max(keys):.2f} ms of {len(keys)}")

    # Paging megabytes with scripted keys; nothing drawn between pauses.
    line = "ページ送りの測定：シフトJISの行です。" * 2
    big = os.path.join(folder, "big.txt")
    with open(big, "wb") as out:
        body = (line + "\r\n").encode("cp932")
        count = int(megabytes * 1e6 / len(body))
        out.write(body * count)
    pauses = count // 15 + 2
    script = bytes([0x20]) * pauses + b"\x03"
    started = time.monotonic()
    subprocess.run([ruvel, big], input=script, env=dict(os.environ, RUVEL_DISPLAY="none"),
                   stdout=subprocess.DEVNULL, check=False)
    native = time.monotonic() - started
    browser.open_page(page, "keys=" + script.hex())
    started = time.monotonic()
    browser.choose(big)
    browser.wait_for("ruvel.state === 'ended'", timeout=300)
    in_page = time.monotonic() - started
    mb = os.path.getsize(big) / 1e6
    print(f"paging {mb:.1f} MB ({pauses} pauses), scripted keys: page {in_page * 1000:.0f} ms, "
          f"native headless {native * 1000:.0f} ms, {in_page / native:.2f}x")
