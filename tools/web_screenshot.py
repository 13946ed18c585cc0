"""Writes a screenshot of the page (make web) showing the bundled sample's first page, in
headless Chromium: the README's picture.

Usage: tools/web_screenshot.py BUILD_WEB OUTPUT.png
"""
import os
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "web"))
from cdp import Browser  # noqa: E402

page = os.path.abspath(os.path.join(sys.argv[1], "index.html"))
output = sys.argv[2]
sample = os.path.abspath(os.path.join(here, "..", "samples", "sample.txt"))

with Browser() as browser:
    browser.call("Emulation.setDeviceMetricsOverride", width=1320, height=640,
                 deviceScaleFactor=1, mobile=False)
    browser.open_page(page)
    browser.choose(sample)
    browser.wait_for("ruvel.state === 'waiting'")
    height = browser.evaluate("Math.ceil(document.getElementById('help').getBoundingClientRect().bottom) + 8")
    png = browser.screenshot({"x": 0, "y": 0, "width": 1320, "height": height, "scale": 1})
    with open(output + ".part", "wb") as out:
        out.write(png)
    os.replace(output + ".part", output)
print(f"wrote {output}")
