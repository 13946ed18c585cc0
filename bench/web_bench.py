"""Figures of the page (make web) in headless Chromium; not a test, nothing is asserted.

Usage: bench/web_bench.py BUILD_WEB BUILD [MEGABYTES [ROUNDS]]
  BUILD_WEB: the page's build folder (make web); BUILD: the native build folder (make).
Prints: the page's size; the "Open the sample" button to the sample's first page drawn; a key
to the next page on the canvas; paging a Shift JIS file of MEGABYTES (default 8) with scripted
keys, in the page and in the native build headless, the two taken in turn ROUNDS times
(default 7), with the ratio; and Stop pressed while 500,000 scripted keys are answered.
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
rounds = int(sys.argv[4]) if len(sys.argv) > 4 else 7
page = os.path.abspath(os.path.join(web_build, "index.html"))
ruvel = os.path.join(native_build, "ruvel")


def spread(values, unit="ms", digits=0):
    return (f"min {min(values):.{digits}f} / median {statistics.median(values):.{digits}f} / "
            f"max {max(values):.{digits}f} {unit}")


size = os.path.getsize(page)
print(f"page size with the wasm: {size / 1e6:.3f} MB ({size} bytes, uncompressed)")

with Browser() as browser, tempfile.TemporaryDirectory() as folder:
    # The sample's button to its first page on the canvas: from the click's handler to the
    # canvas drawn and the text layer set.
    firsts = []
    for _ in range(15):
        browser.open_page(page)
        browser.click("#sample")
        browser.wait_for("ruvel.state === 'waiting'")
        firsts.append(browser.evaluate("ruvel.timings[0]"))
    print(f"Open the sample -> its first page drawn: {spread(firsts, digits=1)} of {len(firsts)}")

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
    print(f"key -> next page on the canvas: {spread(keys, digits=2)} of {len(keys)}")

    # Paging megabytes with scripted keys, nothing drawn between pauses; the page and the
    # native build in turn, so that both see the same load of the machine. The page's time runs
    # from the file chosen (its change event) to the run's end, the native one from the
    # process's start to its exit: each reads the file and pages it whole.
    line = "ページ送りの測定：シフトJISの行です。" * 2
    big = os.path.join(folder, "big.txt")
    with open(big, "wb") as out:
        body = (line + "\r\n").encode("cp932")
        count = int(megabytes * 1e6 / len(body))
        out.write(body * count)
    pauses = count // 15 + 2
    script = bytes([0x20]) * pauses + b"\x03"
    natives, pages, ratios = [], [], []
    for _ in range(rounds):
        started = time.monotonic()
        subprocess.run([ruvel, big], input=script, env=dict(os.environ, RUVEL_DISPLAY="none"),
                       stdout=subprocess.DEVNULL, check=False)
        natives.append((time.monotonic() - started) * 1000)
        browser.open_page(page, "keys=" + script.hex())
        browser.choose(big)
        # Waited for in the page, not by asking it every few milliseconds: each question would be
        # a task of its own between the run's turns.
        browser.evaluate("new Promise((resolve) => { const poll = setInterval(() => { "
                         "if (ruvel.state === 'ended') { clearInterval(poll); resolve(); } }, 100); })",
                         await_promise=True)
        pages.append(browser.evaluate("ruvel.runMs"))
        ratios.append(pages[-1] / natives[-1])
    mb = os.path.getsize(big) / 1e6
    print(f"paging {mb:.1f} MB ({pauses} pauses, scripted keys), {rounds} rounds in turn:")
    print(f"  native headless: {spread(natives)}")
    print(f"  page:            {spread(pages)}")
    print(f"  page / native, round by round: {spread(ratios, 'x', 2)}; "
          f"of the medians {statistics.median(pages) / statistics.median(natives):.2f}x")

    # Stop while a script of 500,000 Enters is answered over 600,000 lines: from the press (the
    # event's time stamp) to the run's end, in the page.
    many = os.path.join(folder, "lines.txt")
    open(many, "wb").write(b"\n" * 600000)
    stops = []
    for _ in range(5):
        browser.open_page(page, "keys=" + "0d" * 500000)
        browser.choose(many)
        browser.wait_for("ruvel.state === 'drawing' && ruvel.keysLeft < 450000")
        browser.click("#stop")
        browser.wait_for("ruvel.state === 'ended'")
        stops.append(browser.evaluate("ruvel.stopMs"))
    print(f"Stop during 500,000 scripted keys -> the run ended: {spread(stops, digits=1)} "
          f"of {len(stops)}")
