"""Headless Chromium driven through the DevTools protocol, over Debian's python3-websocket.

Chromium is started with a new, empty profile and nothing that reaches the network; it is ended
(by its own process id) when the browser is closed.
"""
import base64
import json
import os
import shutil
import subprocess
import tempfile
import time
import urllib.request

import websocket


class Browser:
    def __init__(self, executable=None):
        executable = executable or os.environ.get("RUVEL_CHROMIUM") or shutil.which("chromium")
        self.profile = tempfile.mkdtemp(prefix="ruvel-chromium-")
        args = [executable, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--user-data-dir=" + self.profile, "--remote-debugging-port=0",
                "--window-size=1400,900", "about:blank"]
        if os.geteuid() == 0:
            args.insert(1, "--no-sandbox")  # Chromium's sandbox refuses to run as root
        self.process = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        port_file = os.path.join(self.profile, "DevToolsActivePort")
        deadline = time.time() + 60
        while not os.path.exists(port_file) or os.path.getsize(port_file) == 0:
            if time.time() > deadline or self.process.poll() is not None:
                self.close()
                raise RuntimeError("Chromium did not start its DevTools endpoint")
            time.sleep(0.05)
        port = open(port_file).read().split()[0]
        while True:
            targets = json.load(urllib.request.urlopen(f"http://127.0.0.1:{port}/json/list"))
            pages = [t for t in targets if t["type"] == "page"]
            if pages:
                break
            if time.time() > deadline:
                self.close()
                raise RuntimeError("Chromium opened no page")
            time.sleep(0.05)
        self.socket = websocket.create_connection(pages[0]["webSocketDebuggerUrl"], timeout=60,
                                                  suppress_origin=True)
        self.next_id = 0
        self.events = []

    def call(self, method, **params):
        self.next_id += 1
        self.socket.send(json.dumps({"id": self.next_id, "method": method, "params": params}))
        while True:
            message = json.loads(self.socket.recv())
            if message.get("id") == self.next_id:
                if "error" in message:
                    raise RuntimeError(f"{method}: {message['error']}")
                return message["result"]
            self.events.append(message)

    def evaluate(self, expression, await_promise=False):
        result = self.call("Runtime.evaluate", expression=expression, returnByValue=True,
                           awaitPromise=await_promise)
        if "exceptionDetails" in result:
            raise RuntimeError(f"{expression}: {result['exceptionDetails']}")
        return result["result"].get("value")

    def wait_for(self, expression, timeout=60):
        """Waits until expression is true in the page; returns its value."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            value = self.evaluate(expression)
            if value:
                return value
            time.sleep(0.01)
        raise RuntimeError(f"timed out waiting for {expression}")

    def open_page(self, page, hash_part=""):
        """Loads the page file (ruvel's index.html) afresh, with hash_part after its #, and
        waits until its module is ready for a file."""
        self.call("Page.enable")
        self.call("Page.navigate", url="about:blank")
        self.wait_for("location.href === 'about:blank'")
        self.call("Page.navigate", url="file://" + os.path.abspath(page) + "#" + hash_part)
        self.wait_for("window.ruvel && window.ruvel.ready === true")

    def choose(self, path):
        """Chooses path in the page's file input, as a user picking it would."""
        doc = self.call("DOM.getDocument")
        node = self.call("DOM.querySelector", nodeId=doc["root"]["nodeId"], selector="#file")
        self.call("DOM.setFileInputFiles", files=[path], nodeId=node["nodeId"])

    def center(self, selector):
        """The middle of the first element that selector finds, in CSS pixels of the window,
        once it has been scrolled into view (as a user would scroll to it)."""
        return self.evaluate(f"(() => {{ const e = document.querySelector({selector!r}); "
                             "e.scrollIntoView({block: 'nearest'}); "
                             "const r = e.getBoundingClientRect(); return [r.x + r.width / 2, "
                             "r.y + r.height / 2]; })()")

    def tap(self, selector):
        """A finger's tap on the element: a touch down and up, as a touch screen sends them."""
        x, y = self.center(selector)
        self.call("Input.dispatchTouchEvent", type="touchStart", touchPoints=[{"x": x, "y": y}])
        self.call("Input.dispatchTouchEvent", type="touchEnd", touchPoints=[])

    def click(self, selector):
        """A mouse click on the element: the left button down and up."""
        x, y = self.center(selector)
        for kind in ("mousePressed", "mouseReleased"):
            self.call("Input.dispatchMouseEvent", type=kind, x=x, y=y, button="left",
                      clickCount=1)

    def screenshot(self, clip):
        data = self.call("Page.captureScreenshot", format="png", clip=clip)["data"]
        return base64.b64decode(data)

    def key(self, key, code=None, text=None, key_code=0, ctrl=False):
        """A real key press: down, then up."""
        params = {"key": key, "code": code or key, "windowsVirtualKeyCode": key_code,
                  "modifiers": 2 if ctrl else 0}
        down = dict(params, type="keyDown" if text else "rawKeyDown")
        if text:
            down["text"] = text
        self.call("Input.dispatchKeyEvent", **down)
        self.call("Input.dispatchKeyEvent", **dict(params, type="keyUp"))

    def close(self):
        try:
            if getattr(self, "socket", None):
                self.socket.close()
        finally:
            if self.process.poll() is None:
                self.process.terminate()
                try:
                    self.process.wait(10)
                except subprocess.TimeoutExpired:
                    self.process.kill()
                    self.process.wait()
            shutil.rmtree(self.profile, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
