"""The page in real headless Chromium, against the native build.

Every page the page's canvas shows at a key read must be, pixel for pixel, the page image that
the native build writes (RUVEL_SNAPSHOT) for the same file and the same key bytes from a pipe;
its text layer must hold what the terminal's text mode writes for that page.

Usage: page_test.py CASE PAGE RUVEL PAGE_TEXT SOURCE_DIR
CASE: pages | screenshot | keys | failures | stop | first_screen | touch | script_stop |
      todays_files | window_sizes | page_number
"""
import os
import subprocess
import sys
import tempfile
import time
import unicodedata
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from cdp import Browser  # noqa: E402

CASE, PAGE, RUVEL, PAGE_TEXT, SOURCE = sys.argv[1:6]
DEFAULT_PALETTE = [(0, 0, 0), (0x55, 0x55, 0x55), (0xAA, 0xAA, 0xAA), (0xFF, 0xFF, 0xFF)]
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


# --- PNG, read back ---------------------------------------------------------------------------
def read_png(data):
    """(width, height, rows): each row a list of pixels, palette indexes or (r, g, b) tuples."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    at, idat, palette = 8, b"", None
    while at < len(data):
        length = int.from_bytes(data[at:at + 4], "big")
        kind, body = data[at + 4:at + 8], data[at + 8:at + 8 + length]
        at += 12 + length
        if kind == b"IHDR":
            width, height = int.from_bytes(body[0:4], "big"), int.from_bytes(body[4:8], "big")
            depth, colour, interlace = body[8], body[9], body[12]
            assert interlace == 0
        elif kind == b"PLTE":
            palette = [tuple(body[i:i + 3]) for i in range(0, len(body), 3)]
        elif kind == b"IDAT":
            idat += body
    raw = zlib.decompress(idat)
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[colour]
    bits = depth * channels
    stride, step = (width * bits + 7) // 8, max(1, bits // 8)
    rows, previous, at = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[at], bytearray(raw[at + 1:at + 1 + stride])
        at += 1 + stride
        for i in range(stride):
            a = line[i - step] if i >= step else 0
            b, c = previous[i], previous[i - step] if i >= step else 0
            if kind == 1:
                line[i] = (line[i] + a) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + b) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xFF
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
        previous = line
        if depth < 8:
            per = 8 // depth
            row = [(line[x // per] >> (8 - depth * (x % per + 1))) & ((1 << depth) - 1)
                   for x in range(width)]
        else:
            row = [tuple(line[x * channels:x * channels + 3]) if channels >= 3 else line[x]
                   for x in range(width)]
        rows.append(row)
    return width, height, rows, palette


def indices_of_png(path):
    width, height, rows, _ = read_png(open(path, "rb").read())
    assert (width, height) == (640, 240), path
    return "".join(str(p) for row in rows for p in row)


# --- the native build -------------------------------------------------------------------------
def native_pages(path, keys, settings=None):
    """The native build's page images for the file with keys from a pipe: (indices, text rows).
    settings: more RUVEL_* variables."""
    with tempfile.TemporaryDirectory() as pages:
        env = dict(os.environ, RUVEL_DISPLAY="none", RUVEL_SNAPSHOT=pages, **(settings or {}))
        run = subprocess.run([RUVEL, path], input=bytes(keys), env=env, stdout=subprocess.PIPE,
                             timeout=60)
        out = []
        for name in sorted(os.listdir(pages)):
            png = os.path.join(pages, name)
            text = subprocess.run([PAGE_TEXT, png], stdout=subprocess.PIPE, check=True).stdout
            out.append((indices_of_png(png), text.decode("utf-8").split("\n")[:15]))
        return out, run.returncode


def terminal_columns(text):
    """The 80 cells a terminal shows for one row of text mode: a wide character, then ''."""
    screen, cursor, last, at = [" "] * 81, 0, None, 0
    while at < len(text):
        if text.startswith("\x1b[", at):
            end = at + 2
            while not text[end].isalpha():
                end += 1
            assert text[end] == "G", repr(text)
            target = int(text[at + 2:end]) - 1
            if last is not None and target == last + 2 and screen[last + 1] == " ":
                screen[last + 1] = ""  # an ambiguous-width character placed over two cells
            cursor, last, at = target, None, end + 1
            continue
        ch = text[at]
        screen[cursor], last = ch, cursor
        if unicodedata.east_asian_width(ch) in "WF":
            screen[cursor + 1] = ""
            cursor += 2
        else:
            cursor += 1
        at += 1
    return "".join(screen[:80]).rstrip(" ")


# --- the page ---------------------------------------------------------------------------------
def open_page(browser, keys=(), record=True, extra=""):
    browser.open_page(PAGE, "keys=" + bytes(keys).hex() + ("&record" if record else "") + extra)


def answers(browser, expression, times):
    """Evaluates expression in the page times times, one after another: the values, and the
    longest the page took to answer."""
    values, worst = [], 0
    for _ in range(times):
        started = time.monotonic()
        values.append(browser.evaluate(expression))
        worst = max(worst, time.monotonic() - started)
    return values, worst


def page_pages(browser):
    return browser.evaluate("ruvel.pages.map(p => ({pixels: p.pixels, cols: p.cols}))")


def compare(name, web, native):
    check(len(web) == len(native), f"{name}: {len(web)} pages on the canvas, {len(native)} native")
    for n, (page, (pixels, text)) in enumerate(zip(web, native), 1):
        if page["pixels"] != pixels:
            bad = next(i for i in range(len(pixels)) if page["pixels"][i] != pixels[i])
            check(False, f"{name}: page {n} differs first at x={bad % 640} y={bad // 640}")
        for row in range(15):
            layer = "".join(page["cols"][row]).rstrip(" ")
            terminal = terminal_columns(text[row])
            check(layer == terminal, f"{name}: page {n} row {row}: text layer {layer!r}, "
                                     f"text mode {terminal!r}")


def fixtures(folder):
    files = {"sample": os.path.join(SOURCE, "samples", "sample.txt")}
    # Every CP932 character, 39 to a line, single-byte ones first.
    codes = [int(line.split()[0], 16)
             for line in open(os.path.join(SOURCE, "data", "cp932_to_unicode.txt"))
             if line.startswith("0x")]
    body = bytearray()
    for i, code in enumerate(codes):
        body += bytes([code]) if code <= 0xFF else code.to_bytes(2, "big")
        if i % 39 == 38:
            body += b"\r\n"
    files["every_cp932_character"] = os.path.join(folder, "every_cp932.txt")
    open(files["every_cp932_character"], "wb").write(body)
    # Carriage returns over written text, lines of several rows, a lone lead byte at the end.
    mixed = bytearray()
    for n in range(40):
        mixed += b"line %d: " % n + "日本語のテキスト".encode("cp932") * (n % 7) + b"\n"
        if n % 5 == 0:
            mixed += b"overwritten text\rCR\r\n"
        if n % 9 == 0:
            mixed += b"x" * 250 + "長い行".encode("cp932") * 30 + b"\n"
    mixed += b"end \x88"
    files["crs_long_lines_lone_lead"] = os.path.join(folder, "mixed.txt")
    open(files["crs_long_lines_lone_lead"], "wb").write(mixed)
    # 3 MB without a line feed, numbered pieces of odd lengths with a lead byte at every end:
    # the browser reads it in many pieces as the run takes them, and a byte lost, doubled or
    # out of order at any of their seams shifts every cell after it, the last page's too.
    pieces = bytearray()
    n = 0
    while len(pieces) < 3_000_000:
        pieces += b"%d:" % n + "区切".encode("cp932") * (n % 5) + b"\x81"
        n += 1
    files["three_mb_in_pieces"] = os.path.join(folder, "pieces.txt")
    open(files["three_mb_in_pieces"], "wb").write(pieces)
    return files


def case_pages(browser, folder):
    # Spaces, Enters and letters at the pauses, then Ctrl-C: the native run's keys run out there.
    for name, path in fixtures(folder).items():
        keys = [0x20, 0x0D, 0x0D, 0x61, 0x20, 0x0D, 0x20, 0x20, 0x0D, 0x20] + [0x20] * 20
        native, status = native_pages(path, keys)
        open_page(browser, keys + [3])
        browser.choose(path)
        browser.wait_for("ruvel.state === 'ended'")
        compare(name, page_pages(browser), native)
        check(browser.evaluate("ruvel.status") == status, f"{name}: status differs from native")


def case_screenshot(browser, folder):
    path = os.path.join(SOURCE, "samples", "sample.txt")
    native, _ = native_pages(path, [])
    browser.call("Emulation.setDeviceMetricsOverride", width=1200, height=800,
                 deviceScaleFactor=1, mobile=False)
    open_page(browser)
    browser.evaluate("document.getElementById('scale').value = '1';"
                     "document.getElementById('scale').dispatchEvent(new Event('change'))")
    browser.choose(path)
    browser.wait_for("ruvel.state === 'waiting'")
    box = browser.evaluate("(() => { const r = document.getElementById('canvas')"
                           ".getBoundingClientRect(); return [r.x, r.y, r.width, r.height]; })()")
    check(box[2:] == [640, 240], f"the canvas is {box[2]} x {box[3]} at scale 1")
    shot = browser.screenshot({"x": box[0], "y": box[1], "width": 640, "height": 240, "scale": 1})
    width, height, rows, _ = read_png(shot)
    colour = {c: str(i) for i, c in enumerate(DEFAULT_PALETTE)}
    seen = "".join(colour.get(p, "?") for row in rows for p in row)
    check((width, height) == (640, 240), f"the screenshot is {width} x {height}")
    check(seen == native[0][0], "the screenshot of the first page differs from the native page")


def case_keys(browser, folder):
    # Real key events; the native run gets the bytes they stand for from a pipe.
    path = fixtures(folder)["every_cp932_character"]
    presses = [("Enter", "Enter", "\r", 13, [13]), (" ", "Space", " ", 32, [0x20]),
               ("a", "KeyA", "a", 65, [0x61]), ("ArrowDown", "ArrowDown", None, 40, [0, 0x50]),
               ("Enter", "Enter", "\r", 13, [13]), ("PageDown", "PageDown", None, 34, [0, 0x51]),
               ("F1", "F1", None, 112, [0, 0x3B]), ("Z", "KeyZ", "Z", 90, [0x5A]),
               ("あ", "KeyA", "あ", 0, [0x82, 0xA0])]  # a character: its Shift JIS bytes
    keys = [b for *_, bytes_ in presses for b in bytes_] + [3]
    native, status = native_pages(path, keys)
    open_page(browser)
    browser.choose(path)
    browser.wait_for("ruvel.state === 'waiting'")
    for key, code, text, key_code, _ in presses:
        seen = browser.evaluate("ruvel.pages.length")
        browser.key(key, code, text, key_code)
        # A key of two bytes answers two pauses.
        browser.wait_for(f"ruvel.pages.length > {seen} && ruvel.state === 'waiting'")
    while browser.evaluate("ruvel.state") != "ended":
        seen = browser.evaluate("ruvel.pages.length")
        browser.key("c", "KeyC", None, 67, ctrl=True)
        browser.wait_for(f"ruvel.state === 'ended' || ruvel.pages.length > {seen}")
    compare("real keys", page_pages(browser), native)
    check(browser.evaluate("ruvel.status") == status, "real keys: status differs from native")
    # A character at the end wait: its first Shift JIS byte is the status. The bytes are those the
    # terminal's console gives: where CP932 has two codes, the one Windows gives (IBM's ⅰ, not
    # the NEC-selected copy), the overline where the machine's font draws it, and '?' for a
    # character that Shift JIS lacks.
    short = os.path.join(folder, "one_line.txt")
    open(short, "wb").write(b"one line\r\n")
    for char, first in (("ⅰ", 0xFA), ("‾", 0x7E), ("¥", 0x5C), ("漢", 0x8A), ("😀", 0x3F)):
        open_page(browser)
        browser.choose(short)
        browser.wait_for("ruvel.state === 'waiting'")
        browser.key(char, "KeyI", char, 0)
        try:
            browser.wait_for("ruvel.state === 'ended'")
        except RuntimeError:
            check(False, f"{char} at the end wait: the run didn't end")
            continue
        got = browser.evaluate("ruvel.status")
        check(got == first, f"{char} at the end wait: status {got}, not {first}")


def status_line(browser):
    return browser.evaluate("document.getElementById('status').textContent")


def case_failures(browser, folder):
    # A file the browser can't read (a folder): the core's open failure, on the page.
    unreadable = os.path.join(folder, "a folder.txt")
    os.mkdir(unreadable)
    open_page(browser)
    browser.choose(unreadable)
    browser.wait_for("ruvel.state === 'ended'")
    line = status_line(browser)
    check("couldn't read a folder.txt" in line and "can't open" in line,
          f"an unreadable file says {line!r}")
    name_status = len(" a folder.txt can't open\n")
    check(browser.evaluate("ruvel.status") == name_status,
          f"an unreadable file ends with status {browser.evaluate('ruvel.status')}")
    # A key after the run has ended.
    sample = os.path.join(SOURCE, "samples", "sample.txt")
    open_page(browser, [0x20] * 10)
    browser.choose(sample)
    browser.wait_for("ruvel.state === 'ended'")
    browser.key("x", "KeyX", "x", 88)
    line = status_line(browser)
    check("has ended (status 32)" in line, f"a key after the end says {line!r}")
    # A key script that isn't hex, and a palette that isn't one.
    open_page(browser, record=False, extra="&keys=0g")
    line = status_line(browser)
    check('"0g", is not pairs of hex digits' in line, f"a bad key script says {line!r}")
    browser.evaluate("const p = document.getElementById('palette'); p.value = '#12345,#000000';"
                     "p.dispatchEvent(new Event('change'))")
    browser.wait_for("document.getElementById('status').textContent.startsWith('Palette')")
    line = status_line(browser)
    check("'#12345,#000000' is not four colours" in line, f"a bad palette says {line!r}")
    # A reading the page's list never offered, set from the developer tools: refused as
    # RUVEL_ENCODING refuses it, and the file isn't viewed.
    open_page(browser, record=False)
    browser.evaluate("const e = document.getElementById('encoding'); e.add(new Option('latin1'));"
                     "e.value = 'latin1'")
    browser.choose(sample)
    browser.wait_for("ruvel.state === 'ended'")
    line = status_line(browser)
    check("RUVEL_ENCODING: 'latin1' is not one of" in line and
          browser.evaluate("ruvel.status") is None, f"an encoding never offered says {line!r}")


def case_stop(browser, folder):
    # Megabytes without a line feed: the page answers while it draws, and Stop ends the run.
    # 84 MB, which the page takes seconds to draw through: 8 MB it drew whole before Stop came.
    endless = os.path.join(folder, "no_line_feed.txt")
    open(endless, "wb").write(("途切れない行" * 7000000).encode("cp932"))
    open_page(browser)
    browser.choose(endless)
    browser.wait_for("ruvel.state === 'drawing' && ruvel.error === null")
    time.sleep(0.3)
    # The page answers while it draws: each answer is the page's own word that it is still
    # drawing. How fast it answers is the benchmark's to say (make web-bench), not a test's: a
    # loaded machine is slow, not wrong.
    states, worst = answers(browser, "ruvel.state", 10)
    for state in states:
        check(state == "drawing", f"the page answered only once it had stopped drawing ({state})")
    print(f"the page answered within {worst:.2f} s while drawing")
    browser.evaluate("document.getElementById('stop').click()")
    browser.wait_for("ruvel.state === 'ended'")
    line = status_line(browser)
    check(browser.evaluate("ruvel.status") == 0 and "stopped" in line,
          f"Stop ended the run with status {browser.evaluate('ruvel.status')}: {line!r}")


def case_first_screen(browser, folder):
    # What someone who just arrived sees, and the sample's first page from its button.
    sample = os.path.join(SOURCE, "samples", "sample.txt")
    native, _ = native_pages(sample, [])
    browser.call("Network.enable")
    open_page(browser)
    seen = browser.evaluate("""(() => {
        const zone = document.getElementById('dropzone'), r = zone.getBoundingClientRect();
        const link = document.getElementById('readme');
        return {heading: document.querySelector('h1').textContent,
                about: document.getElementById('about').textContent,
                zone: [r.width, r.height, getComputedStyle(zone).borderStyle],
                choose: zone.querySelector('#choose') !== null &&
                        document.getElementById('choose').textContent,
                link: link.getAttribute('href'), keys: document.getElementById('help').textContent};
    })()""")
    check(seen["heading"] == "ruvel", f"the heading is {seen['heading']!r}")
    check("Shift JIS" in seen["about"], f"the line on what ruvel is: {seen['about']!r}")
    check(seen["zone"][0] >= 300 and seen["zone"][1] >= 200 and seen["zone"][2] == "dashed",
          f"the drop zone is {seen['zone']}")
    check(seen["choose"] == "choose a file", f"the drop zone's button is {seen['choose']!r}")
    check(seen["link"] and "://" not in seen["link"] and not seen["link"].startswith("/"),
          f"the README's link is {seen['link']!r}, not a relative address")
    check("Enter" in seen["keys"] and "Ctrl-C" in seen["keys"], f"the keys' line: {seen['keys']!r}")
    browser.click("#sample")
    browser.wait_for("ruvel.state === 'waiting'")
    pages = page_pages(browser)
    check(len(pages) == 1, f"the sample's button recorded {len(pages)} pages")
    compare("the sample's first page", pages[:1], native[:1])
    # Everything the page loaded came from the page file itself.
    page_url = "file://" + os.path.abspath(PAGE)
    fetched = [e["params"]["request"]["url"] for e in browser.events
               if e.get("method") == "Network.requestWillBeSent"]
    outside = [u for u in fetched if not (u.split("#")[0] == page_url or
                                          u.startswith(("data:", "blob:", "about:")))]
    check(not outside, f"the page fetched {outside}")


def case_touch(browser, folder):
    # Taps on the on-screen keys and on the page, against the same key bytes piped natively.
    path = fixtures(folder)["every_cp932_character"]
    taps = [("#keys [data-key='20']", 0x20), ("#keys [data-key='0d']", 0x0D), ("#screen", 0x20),
            ("#keys [data-key='0d']", 0x0D), ("#canvas", 0x20), ("#keys [data-key='20']", 0x20),
            ("#keys [data-key='03']", 0x03)]
    native, status = native_pages(path, [key for _, key in taps])
    open_page(browser)
    browser.choose(path)
    browser.wait_for("ruvel.state === 'waiting'")
    for selector, _ in taps:
        seen = browser.evaluate("ruvel.pages.length")
        browser.tap(selector)
        browser.wait_for(f"ruvel.state === 'ended' || "
                         f"(ruvel.pages.length > {seen} && ruvel.state === 'waiting')")
    check(browser.evaluate("ruvel.state") == "ended", "Quit didn't end the run")
    compare("taps", page_pages(browser), native)
    check(browser.evaluate("ruvel.status") == status, "taps: status differs from native")
    sizes = browser.evaluate("Array.from(document.querySelectorAll('#keys button'), "
                             "b => b.getBoundingClientRect().height)")
    check(len(sizes) == 3 and min(sizes) >= 44, f"the on-screen keys are {sizes} px high")
    # The keyboard still pages from the focused page, and focus shows.
    open_page(browser)
    browser.choose(path)
    browser.wait_for("ruvel.state === 'waiting'")
    focused = browser.evaluate("document.activeElement.id")
    check(focused == "screen", f"the page isn't focused once a file is chosen: {focused!r}")
    ring = browser.evaluate("getComputedStyle(document.activeElement).outlineStyle")
    check(ring != "none", "the focused page shows no outline")


def case_script_stop(browser, folder):
    # 500,000 scripted Enters over 600,000 lines: the page answers while the script runs, and
    # Stop ends the run with keys of the script still unread. How fast is for make web-bench
    # (ruvel.stopMs), not a test's to say.
    lines = os.path.join(folder, "lines.txt")
    open(lines, "wb").write(b"\n" * 600000)
    keys = [0x0D] * 500000
    # A quiet machine answers the whole script in a fraction of a second, before Stop could
    # come: the script is first run through to its end, and the page's processor is then slowed
    # by as much as makes that run last about 20 s, so that Stop comes with keys unread however
    # fast the machine.
    open_page(browser, keys, record=False)
    browser.choose(lines)
    # The first page on the canvas is the one the script's last key answered.
    whole = browser.wait_for("ruvel.state === 'waiting' && ruvel.timings[0]", timeout=120)
    slower = max(1, min(100, round(20000 / max(whole, 1))))
    print(f"the whole script took {whole:.0f} ms; the processor is slowed {slower} times")
    open_page(browser, keys, record=False)
    browser.call("Emulation.setCPUThrottlingRate", rate=slower)
    try:
        browser.choose(lines)
        browser.wait_for("ruvel.state === 'drawing'")
        # Each answer is the page's word, while the script runs, that keys are still unread.
        left, worst = answers(browser, "ruvel.state === 'drawing' && ruvel.keysLeft", 5)
        check(all(left), f"the page answered only once the script was over: {left}")
        # The viewer gives the page its turns from the key script's reads too, not only from
        # the file's: more turns than reads of the file came (one read is 16,384 lines).
        turns, takes = browser.evaluate("[ruvel.turns, ruvel.fileTakes]")
        check(turns > takes, f"{turns} turns of the page came in {takes} reads of the file")
        started = time.monotonic()
        browser.click("#stop")
        browser.wait_for("ruvel.state === 'ended'", timeout=120)
        took = time.monotonic() - started
    finally:
        browser.call("Emulation.setCPUThrottlingRate", rate=1)
    left = browser.evaluate("ruvel.keysLeft") or 0
    line = status_line(browser)
    check("stopped" in line and browser.evaluate("ruvel.status") == 0,
          f"Stop ended the run as {line!r}")
    check(left > 0, "Stop came only after the whole script was answered")
    print(f"slowed {slower} times: the page answered within {worst:.2f} s; Stop answered in "
          f"{browser.evaluate('ruvel.stopMs')} ms (in the page), {took * 1000:.0f} ms seen from "
          f"outside; {left} keys left unread; {turns} turns in {takes} reads")


def case_todays_files(browser, folder):
    # A UTF-8 file with LF ends, TABs and a character CP932 lacks: the hint with no choice, and
    # with the choices made, the native pages with the same settings.
    text = "".join(f"{n}\t列{n % 7}\t日本語の行 © ½ 〜 {'とても長い行' * (n % 4) * 3}\n"
                   for n in range(60))
    path = os.path.join(folder, "notes.txt")
    open(path, "wb").write(text.encode("utf-8"))
    keys = [0x20, 0x0D, 0x20, 0x0D, 0x0D, 0x20] + [0x20] * 10
    open_page(browser, keys + [3])
    browser.choose(path)
    browser.wait_for("ruvel.state === 'ended'")
    hint = browser.evaluate("ruvel.hint") or ""
    line = status_line(browser)
    check("notes.txt looks like UTF-8 with LF line ends and TABs" in hint and hint in line,
          f"no hint on the status line: {line!r}")
    check("Encoding UTF-8" in hint and "Line ends LF" in hint and "Tabs 8" in hint,
          f"the hint doesn't name the choices: {hint!r}")
    native, status = native_pages(path, keys, {"RUVEL_ENCODING": "utf-8",
                                               "RUVEL_LINE_ENDS": "lf", "RUVEL_TABS": "8"})
    open_page(browser, keys + [3])
    browser.evaluate("""for (const [id, value] of [['encoding', 'utf-8'], ['line-ends', 'lf'],
                                                  ['tabs', '8']]) {
                          document.getElementById(id).value = value; }""")
    browser.choose(path)
    browser.wait_for("ruvel.state === 'ended'")
    compare("UTF-8 with the choices", page_pages(browser), native)
    check(browser.evaluate("ruvel.status") == status, "UTF-8: status differs from native")
    check(browser.evaluate("ruvel.hint") is None, "a hint though the encoding was chosen")
    # A Shift JIS file with CR LF ends gets none.
    open_page(browser, [0x20] * 5 + [3])
    browser.choose(os.path.join(SOURCE, "samples", "sample.txt"))
    browser.wait_for("ruvel.state === 'ended'")
    check(browser.evaluate("ruvel.hint") is None, f"a hint for the sample: {status_line(browser)!r}")


def canvas_box(browser):
    return browser.evaluate("(() => { const r = document.getElementById('canvas')"
                            ".getBoundingClientRect(); return [r.x, r.y, r.width, r.height]; })()")


def case_window_sizes(browser, folder):
    # The picture fitted to the window: in a wide one, scaled up by the largest whole step its
    # width holds, each pixel a sharp square block of its colour; on a phone, shrunk to the
    # width. Neither scrolls sideways, and the text layer's cells lie over the picture's.
    path = os.path.join(SOURCE, "samples", "sample.txt")
    native, _ = native_pages(path, [])
    colour = {c: str(i) for i, c in enumerate(DEFAULT_PALETTE)}
    for width, mobile in ((1600, False), (390, True)):
        browser.call("Emulation.setDeviceMetricsOverride", width=width, height=900,
                     deviceScaleFactor=1, mobile=mobile)
        open_page(browser)
        browser.choose(path)
        browser.wait_for("ruvel.state === 'waiting'")
        x, y, w, h = canvas_box(browser)
        sideways = browser.evaluate("document.documentElement.scrollWidth - "
                                    "document.documentElement.clientWidth")
        check(sideways <= 0, f"{width} px wide: the page scrolls {sideways} px sideways")
        check(abs(h * 640 - w * 240) < 640, f"{width} px wide: the picture is {w} x {h}")
        layer = browser.evaluate("(() => { const r = document.getElementById('text')"
                                 ".getBoundingClientRect(); return [r.width, r.height]; })()")
        check(abs(layer[0] - w) <= 1 and abs(layer[1] - h) <= 1,
              f"{width} px wide: the text layer is {layer}, over a picture {w} x {h}")
        if width < 640:
            check(w <= width and w >= width - 40, f"{width} px wide: the picture is {w} px wide")
            continue
        step = int(w) // 640
        check(w == 640 * step and step >= 2 and w <= width < w + 640 + 40,
              f"{width} px wide: the picture is {w} px wide, not the widest whole step")
        # Once the page drawn at its new size is on the screen: two frames on. The browser
        # draws the picture on whole pixels, where the layout put it or nearest.
        browser.evaluate("new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)))",
                         await_promise=True)
        shot = browser.screenshot({"x": round(x), "y": round(y), "width": w, "height": h,
                                   "scale": 1})
        _, _, rows, _ = read_png(shot)
        seen = "".join(colour.get(rows[py][px], "?") for py in range(0, int(h), step)
                       for px in range(0, int(w), step))
        blocks = all(rows[py][px] == rows[py - py % step][px - px % step]
                     for py in range(int(h)) for px in range(int(w)))
        wrong = sum(a != b for a, b in zip(seen, native[0][0]))
        check(seen == native[0][0], f"{width} px wide: {wrong} of the scaled picture's pixels "
                                    f"aren't the native page's (at {x}, {y})")
        check(blocks, f"{width} px wide: a pixel of the picture isn't a sharp {step} x {step} block")
    # A scale the page's list never offered, set from the developer tools, is checked as
    # RUVEL_SCALE is: refused on the status line, and the picture stays fitted.
    browser.evaluate("const s = document.getElementById('scale'); s.add(new Option('100000'));"
                     "s.value = '100000'; s.dispatchEvent(new Event('change'))")
    line = status_line(browser)
    check("'100000' is not a whole number from 1 to 4" in line, f"a scale of 100000 says {line!r}")
    w = canvas_box(browser)[2]
    check(w <= 390, f"a scale of 100000 makes the picture {w} px wide")


def case_page_number(browser, folder):
    # The status line at each pause: the page, counted as the keys page on (any key a page of
    # 15 lines, Enter one line), and the share of the file read so far, all of it at the end.
    # 2 MB of lines, then a gigabyte of NULs, which the viewer ignores: the page reads only
    # the pieces the run takes, not the whole file.
    path = os.path.join(folder, "numbered.txt")
    with open(path, "wb") as out:
        out.write(b"".join(b"line %d\r\n" % n for n in range(200000)))
        out.truncate(1 << 30)
    open_page(browser)
    browser.choose(path)
    browser.wait_for("ruvel.state === 'waiting'")
    presses = [(" ", "Space", " ", 32, 2)] + [("Enter", "Enter", "\r", 13, 2)] * 14 + \
              [("Enter", "Enter", "\r", 13, 3), (" ", "Space", " ", 32, 4)]
    line = status_line(browser)
    check("numbered.txt: page 1, 0% of the file read" in line, f"the first pause says {line!r}")
    for key, code, text, key_code, page in presses:
        seen = browser.evaluate("ruvel.pages.length")
        browser.key(key, code, text, key_code)
        browser.wait_for(f"ruvel.pages.length > {seen} && ruvel.state === 'waiting'")
        line = status_line(browser)
        check(f"page {page}," in line, f"after {key}, at page {page}, the status line: {line!r}")
    read = browser.evaluate("ruvel.bytesRead")
    check(read <= 4 << 20, f"{read} bytes of the file read by the fourth page")
    # The end of a small file: every byte read.
    short = os.path.join(folder, "short.txt")
    open(short, "wb").write(b"".join(b"row %d\r\n" % n for n in range(20)))
    open_page(browser)
    browser.choose(short)
    browser.wait_for("ruvel.state === 'waiting'")
    browser.key(" ", "Space", " ", 32)
    browser.wait_for("ruvel.state === 'waiting' && ruvel.pages.length > 1")
    line = status_line(browser)
    check("short.txt: page 2, 100% of the file read; at the end of the file" in line,
          f"the end of the file says {line!r}")


def main():
    cases = {"pages": case_pages, "screenshot": case_screenshot, "keys": case_keys,
             "failures": case_failures, "stop": case_stop, "first_screen": case_first_screen,
             "touch": case_touch, "script_stop": case_script_stop,
             "todays_files": case_todays_files, "window_sizes": case_window_sizes,
             "page_number": case_page_number}
    with tempfile.TemporaryDirectory() as folder, Browser() as browser:
        cases[CASE](browser, folder)
    if failures:
        print(f"{len(failures)} failed checks")
        return 1
    print(f"web {CASE}: every check passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
