"""Writes screenshots of the page (make web) in headless Chromium: the first screen, as someone
who just arrived sees it, and then the bundled sample's first page after "Open the sample".

Usage: tools/web_screenshot.py BUILD_WEB OUTPUT.png [WIDTH HEIGHT [MOBILE]]
  OUTPUT.png: the first screen; OUTPUT-sample.png beside it: the sample's first page.
  WIDTH HEIGHT: the window, in CSS pixels (default 1320 x 960, where the sample's page fits
  at scale 2 with the keys and the status line below it); MOBILE: "mobile", a phone's
  viewport (its width as the page's width, touch).
"""
import os
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests", "web"))
from cdp import Browser  # noqa: E402

page = os.path.abspath(os.path.join(sys.argv[1], "index.html"))
output = sys.argv[2]
width, height = (int(sys.argv[3]), int(sys.argv[4])) if len(sys.argv) > 4 else (1320, 960)
mobile = len(sys.argv) > 5 and sys.argv[5] == "mobile"


def write(png, path):
    with open(path + ".part", "wb") as out:
        out.write(png)
    os.replace(path + ".part", path)
    print(f"wrote {path}")


def shot(browser, last_id):
    """The page from the top down to the bottom of element last_id (all of the window on a
    phone)."""
    browser.evaluate("window.scrollTo(0, 0)")
    bottom = browser.evaluate(
        f"Math.ceil(document.getElementById('{last_id}').getBoundingClientRect().bottom) + 8")
    return browser.screenshot({"x": 0, "y": 0, "width": width,
                               "height": height if mobile else min(bottom, height), "scale": 1})


with Browser() as browser:
    browser.call("Emulation.setDeviceMetricsOverride", width=width, height=height,
                 deviceScaleFactor=1, mobile=mobile)
    if mobile:
        browser.call("Emulation.setTouchEmulationEnabled", enabled=True, maxTouchPoints=1)
    browser.open_page(page)
    write(shot(browser, "help"), output)
    browser.evaluate("document.getElementById('sample').click()")
    browser.wait_for("ruvel.state === 'waiting'")
    write(shot(browser, "help"), os.path.splitext(output)[0] + "-sample.png")
