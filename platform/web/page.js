// The page around the viewer: a file chosen or dropped runs ruvel in a module of its own (the
// core's loop waits for keys through the platform's Asyncify key read); each page is drawn on
// the canvas, and a text layer over it holds each cell as the text cells recognise it.
//
// index.html#keys=<hex> replays those key bytes for the file chosen, before any key typed.
// With "&record" in the address, every page a key answers is kept in window.ruvel.pages, as
// the canvas shows it and as the text layer holds it, cell by cell (the tests read them).
"use strict";

(() => {
  const $ = (id) => document.getElementById(id);
  const canvas = $("canvas"), context = canvas.getContext("2d"), textLayer = $("text");
  const statusLine = $("status"), stopButton = $("stop"), saveButton = $("save");
  const scaleChoice = $("scale"), paletteInput = $("palette");

  // What tests and benchmarks read.
  const ruvel = (window.ruvel = {
    state: "idle",     // idle, drawing, waiting, ended
    status: null,      // the exit status once ended
    pages: [],         // with &record: {pixels, cols} at every key read
    timings: [],       // milliseconds from a file chosen or a key to its page on the canvas
    error: null,       // the line shown when something failed
  });

  let settings = readAddress();
  let run = null;        // the run on the page
  let spare = null;      // a module made ready before it is needed
  let scale = 1;
  let picture = null;    // the picture's facts, from the first module ready (readPicture)

  function readAddress() {
    const found = { keys: [], record: false, error: null };
    for (const part of location.hash.replace(/^#/, "").split("&")) {
      if (part === "") continue;
      if (part === "record") {
        found.record = true;
      } else if (part.startsWith("keys=")) {
        const hex = part.slice(5);
        if (!/^([0-9a-fA-F]{2})*$/.test(hex)) {
          found.error = `The key script in the address, "${hex}", is not pairs of hex digits; ` +
                        "no keys are replayed.";
        } else {
          for (let i = 0; i < hex.length; i += 2) found.keys.push(parseInt(hex.slice(i, i + 2), 16));
        }
      }
    }
    return found;
  }

  function say(text, failed = false) {
    statusLine.textContent = text;
    statusLine.classList.toggle("failed", failed);
    if (failed) ruvel.error = text;
  }

  // --- the module -------------------------------------------------------------------------
  const stopped = { ruvelStopped: true };

  function makeModule() {
    const hooks = { run: null };
    const page = {
      stopped,
      showKeyWait: (atEnd) => hooks.run.showKeyWait(atEnd),
      nextKey: () => hooks.run.nextKey(),
      showDrawing: () => hooks.run.showDrawing(),
      stopRequested: () => hooks.run.stopRequested,
    };
    return createRuvel({
      page,
      print: (line) => hooks.run && hooks.run.output.push(line),
      printErr: (line) => console.warn(line),
    }).then((module) => ({ module, hooks }));
  }

  function takeModule() {
    const ready = spare || makeModule();
    spare = makeModule();
    return ready;
  }

  // The module's functions are called directly, never through ccall: while the core waits for
  // a key, ccall would take any call for one that waits too.
  function withString(module, text, use) {
    const size = module.lengthBytesUTF8(text) + 1;
    const at = module._malloc(size);
    module.stringToUTF8(text, at, size);
    try {
      return use(at);
    } finally {
      module._free(at);
    }
  }

  function setPalette(module, text) {
    return withString(module, text, (at) => {
      const error = module._web_set_palette(at);
      return error ? module.UTF8ToString(error) : null;
    });
  }

  function keyBytes(module, key, ctrl) {
    const out = module._malloc(2);
    const n = withString(module, key, (at) => module._web_key_bytes(at, ctrl ? 1 : 0, out));
    const bytes = Array.from(module.HEAPU8.subarray(out, out + n));
    module._free(out);
    return bytes;
  }

  // The picture's size, its grid and cells and the largest scale, as the C++ knows them.
  function readPicture(module) {
    const at = module._web_picture() >> 2;
    const [width, height, cols, rows, cellWidth, cellHeight, largestScale] =
      module.HEAPU32.subarray(at, at + 7);
    return { width, height, cols, rows, cellWidth, cellHeight, largestScale };
  }

  // The colours the module draws the values 0-3 in, each as [r, g, b].
  function readPalette(module) {
    const at = module._web_palette() >> 2;
    return Array.from(module.HEAPU32.subarray(at, at + 4), (c) => [c >> 16, (c >> 8) & 255, c & 255]);
  }

  // --- drawing ------------------------------------------------------------------------------
  function draw(module) {
    const at = module._web_paint();
    const pixels = new Uint8ClampedArray(module.HEAPU8.buffer, at, picture.width * picture.height * 4);
    context.putImageData(new ImageData(pixels, picture.width, picture.height), 0, 0);
  }

  function fillTextLayer(module) {
    const cell = picture.cellWidth * scale, rowHeight = picture.cellHeight * scale;
    const rows = [];
    for (let row = 0; row < picture.rows; ++row) {
      const at = module._web_text_row(row) >> 2;
      const cells = module.HEAPU32.subarray(at, at + 2 * picture.cols);
      const div = document.createElement("div");
      div.style.height = `${rowHeight}px`;
      const cols = [];
      for (let col = 0; col < picture.cols; ++col) {
        const columns = cells[2 * col + 1];
        if (columns === 0) {
          cols.push("");
          continue;
        }
        const span = document.createElement("span");
        span.style.width = `${cell * columns}px`;
        span.style.height = `${rowHeight}px`;
        span.textContent = String.fromCodePoint(cells[2 * col]);
        cols.push(span.textContent);
        div.appendChild(span);
      }
      rows.push(cols);
      textLayer.appendChild(div);
    }
    return rows;
  }

  function showText(module) {
    textLayer.replaceChildren();
    textLayer.style.fontSize = `${14 * scale}px`;
    return fillTextLayer(module);
  }

  // The page as the canvas shows it: each pixel's palette index, as a string of digits 0-3.
  function canvasIndices(module) {
    const data = context.getImageData(0, 0, picture.width, picture.height).data;
    const colours = new Map();
    readPalette(module).forEach((c, i) => colours.set((c[0] << 16) | (c[1] << 8) | c[2], String(i)));
    const out = new Array(picture.width * picture.height);
    for (let i = 0; i < out.length; ++i) {
      const key = (data[4 * i] << 16) | (data[4 * i + 1] << 8) | data[4 * i + 2];
      out[i] = colours.has(key) ? colours.get(key) : "?";
    }
    return out.join("");
  }

  // --- a run --------------------------------------------------------------------------------
  class Run {
    constructor(name, started) {
      this.name = name;
      this.started = started;    // when the file was chosen, or the key pressed
      this.keys = settings.keys.slice();
      this.waiter = null;
      this.stopRequested = false;
      this.output = [];
      this.module = null;
    }

    showKeyWait(atEnd) {
      // A page that a scripted key answers at once is never on the screen for a frame: it is
      // drawn only when recorded.
      if (this.keys.length > 0 && !settings.record) return;
      draw(this.module);
      if (this.started !== null) {
        ruvel.timings.push(performance.now() - this.started);
        this.started = null;
      }
      const cols = showText(this.module);
      if (settings.record) ruvel.pages.push({ pixels: canvasIndices(this.module), cols });
      ruvel.state = "waiting";
      say(atEnd ? `${this.name}: at the end of the file; one more key ends the run.`
                : `${this.name}: waiting at a pause (Enter: one more line, Ctrl-C: quit, ` +
                  "any other key: 15 more lines).");
    }

    showDrawing() {
      draw(this.module);
      ruvel.state = "drawing";
      say(`${this.name}: drawing…`);
    }

    nextKey() {
      const key = this.keys.shift();
      if (key !== undefined) return Promise.resolve(this.answered(key));
      return new Promise((resolve) => { this.waiter = resolve; });
    }

    answered(key) {
      ruvel.state = "drawing";
      return key;
    }

    press(bytes, when) {
      if (ruvel.state === "waiting" && this.keys.length === 0) this.started = when;
      this.keys.push(...bytes);
      if (this.waiter) {
        const resolve = this.waiter;
        this.waiter = null;
        resolve(this.answered(this.keys.shift()));
      }
    }

    // Stops the run as Ctrl-C does: at a pause it is Ctrl-C; while drawing, the run ends at the
    // platform's next turn, the page as it stands.
    stop() {
      this.stopRequested = true;
      if (this.waiter) this.press([3], null);
    }

    async start(bytes, failure) {
      const { module, hooks } = await takeModule();
      if (run !== this) return;  // another file was chosen meanwhile
      this.module = module;
      hooks.run = this;
      setPalette(module, paletteText);
      if (bytes) {
        const at = module._web_file_buffer(bytes.length);
        module.HEAPU8.set(bytes, at);
      } else {
        module._web_file_unreadable();
      }
      ruvel.state = "drawing";
      stopButton.disabled = false;
      saveButton.disabled = false;
      let status;
      try {
        status = await module.ccall("web_run", "number", ["string"], [this.name], { async: true });
      } catch (e) {
        if (e !== stopped) {
          this.end(null, `The viewer failed: ${e}`);
          return;
        }
        status = 0;
        this.output.push("stopped");
      }
      this.end(status, failure);
    }

    end(status, failure) {
      if (run !== this) return;
      draw(this.module);
      showText(this.module);
      ruvel.state = "ended";
      ruvel.status = status;
      stopButton.disabled = true;
      const said = this.output.filter((l) => l !== "stopped").map((l) => l.trim()).join(" ");
      if (status === null) {
        say(failure, true);
      } else if (failure) {
        say(`${failure} ruvel says "${said}" and ended with status ${status}.`, true);
      } else if (this.output.includes("stopped")) {
        say(`${this.name}: stopped, as Ctrl-C stops it; the run ended with status 0.`);
      } else {
        say(`${this.name}: the run ended with status ${status}${said ? ` ("${said}")` : ""}. ` +
            "Choose a file to view another.");
      }
    }
  }

  async function view(file, started) {
    if (run) run.stop();
    settings = readAddress();  // the address may have changed since the page was loaded
    const next = new Run(file.name, started);
    run = next;
    ruvel.state = "drawing";
    ruvel.status = null;
    ruvel.error = null;
    ruvel.pages = [];
    say(`${file.name}: reading…`);
    let bytes = null, failure = null;
    try {
      bytes = new Uint8Array(await file.arrayBuffer());
    } catch (e) {
      failure = `The browser couldn't read ${file.name} (${e.message || e}).`;
    }
    if (run === next) await next.start(bytes, failure);
  }

  // --- controls -----------------------------------------------------------------------------
  let paletteText = "";  // the last palette that was good

  function applyPalette() {
    const text = paletteInput.value.trim();
    const module = run && run.module;
    if (!module) {
      // Checked in a module of its own, so that the check is the same as RUVEL_PALETTE's.
      takeModuleForCheck().then((m) => checkPalette(m, text));
      return;
    }
    checkPalette(module, text);
  }

  let checker = null;
  function takeModuleForCheck() {
    if (!checker) checker = makeModule().then(({ module }) => module);
    return checker;
  }

  function checkPalette(module, text) {
    const error = setPalette(module, text);
    if (error) {
      say(`Palette: ${error.replace(/^RUVEL_PALETTE: /, "")}; the colours stay as they were.`, true);
      return;
    }
    paletteText = text;
    if (run && run.module) {
      if (run.module !== module) setPalette(run.module, text);  // checked in a module of its own
      draw(run.module);
    }
    if (statusLine.classList.contains("failed") && ruvel.error && ruvel.error.startsWith("Palette")) {
      say("Palette set.");
    }
  }

  function fitScale() {
    if (scaleChoice.value !== "fit") return Number(scaleChoice.value);
    const room = document.documentElement.clientWidth - 16;
    const height = window.innerHeight - canvas.getBoundingClientRect().top - 80;
    let s = 1;
    while (picture.width * (s + 1) <= room && picture.height * (s + 1) <= height) ++s;
    return s;
  }

  function applyScale() {
    if (!picture) return;  // until the first module is ready
    scale = fitScale();
    canvas.style.width = `${picture.width * scale}px`;
    canvas.style.height = `${picture.height * scale}px`;
    if (run && run.module) showText(run.module);
  }

  function savePage() {
    const base = run ? run.name.replace(/\.[^.]*$/, "") : "page";
    canvas.toBlob((blob) => {
      const link = document.createElement("a");
      link.href = URL.createObjectURL(blob);
      link.download = `${base}-page.png`;
      link.click();
      setTimeout(() => URL.revokeObjectURL(link.href), 1000);
    }, "image/png");
  }

  function onKey(event) {
    if (event.target === paletteInput || event.target === scaleChoice) return;
    if (event.isComposing || ["Shift", "Control", "Alt", "Meta", "CapsLock"].includes(event.key)) return;
    // Ctrl-C with text selected copies it, as everywhere else.
    if (event.ctrlKey && event.key.toLowerCase() === "c" && String(window.getSelection()) !== "") return;
    if (event.altKey || event.metaKey) return;
    if (!run || !run.module) return;
    if (ruvel.state === "ended") {
      say(`The run of ${run.name} has ended (status ${ruvel.status}); choose a file to view another.`, true);
      return;
    }
    const bytes = keyBytes(run.module, event.key, event.ctrlKey);
    if (bytes.length === 0) return;
    event.preventDefault();
    run.press(bytes, performance.now());
  }

  $("file").addEventListener("change", (event) => {
    const file = event.target.files[0];
    if (file) view(file, performance.now());
  });
  const drop = document.body;
  drop.addEventListener("dragover", (event) => {
    event.preventDefault();
    $("drop").classList.add("dropping");
  });
  drop.addEventListener("dragleave", () => $("drop").classList.remove("dropping"));
  drop.addEventListener("drop", (event) => {
    event.preventDefault();
    $("drop").classList.remove("dropping");
    const file = event.dataTransfer.files[0];
    if (file) view(file, performance.now());
  });
  stopButton.addEventListener("click", () => run && run.stop());
  saveButton.addEventListener("click", savePage);
  scaleChoice.addEventListener("change", applyScale);
  paletteInput.addEventListener("change", applyPalette);
  window.addEventListener("resize", applyScale);
  document.addEventListener("keydown", onKey);

  // The canvas and the scale choice take the picture's size and largest scale from the module.
  function takePicture({ module }) {
    picture = readPicture(module);
    canvas.width = picture.width;
    canvas.height = picture.height;
    for (let s = 1; s <= picture.largestScale; ++s) scaleChoice.add(new Option(String(s)));
    applyScale();
  }

  spare = makeModule();
  spare.then(takePicture).then(() => { if (ruvel.state === "idle") ruvel.ready = true; },
             (e) => say(`The viewer couldn't be loaded: ${e}`, true));
  if (settings.error) say(settings.error, true);
  window.addEventListener("hashchange", () => {
    settings = readAddress();
    if (settings.error) say(settings.error, true);
  });
})();
