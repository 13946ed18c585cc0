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
  const screenArea = $("screen");
  const statusLine = $("status"), stopButton = $("stop"), saveButton = $("save");
  const scaleChoice = $("scale"), paletteInput = $("palette");
  const readingChoices = [$("encoding"), $("line-ends"), $("tabs")];

  // What tests and benchmarks read.
  const ruvel = (window.ruvel = {
    state: "idle",     // idle, drawing, waiting, ended
    status: null,      // the exit status once ended
    pages: [],         // with &record: {pixels, cols} at every key read
    timings: [],       // milliseconds from a file chosen or a key to its page on the canvas
    error: null,       // the line shown when something failed
    hint: null,        // the hint on the status line that the file is of today
    page: null,        // the page number on the status line at the last pause
    turns: 0,          // turns the page has had while the run went on
    stopMs: null,      // milliseconds from a press of Stop to the run's end
    runMs: null,       // milliseconds from the file chosen to the run's end
  });
  // Key bytes of the run not yet read (the script's among them).
  Object.defineProperty(ruvel, "keysLeft", { get: () => (run ? run.keysAtHand() : 0) });
  // Bytes of the run's file read from the browser so far (taken by the run or held for it).
  Object.defineProperty(ruvel, "bytesRead",
                        { get: () => (run && run.bytes ? run.bytes.taken + run.bytes.held : 0) });
  // How many times the run has taken bytes of its file.
  Object.defineProperty(ruvel, "fileTakes", { get: () => (run && run.bytes ? run.bytes.takes : 0) });

  let settings = readAddress();
  let run = null;        // the run on the page
  let spare = null;      // a module made ready before it is needed
  let scale = 1;
  let picture = null;    // the picture's facts, from the first module ready (readPicture)
  let checkModule = null;  // that module, which checks the page's choices as settings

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

  // The status line; a hint that the file is of today goes first, marked.
  function say(text, failed = false, hint = null) {
    const line = hint ? `${hint} ${text}` : text;
    if (statusLine.textContent !== line) statusLine.textContent = line;
    statusLine.classList.toggle("failed", failed);
    statusLine.classList.toggle("hint", !failed && hint !== null);
    ruvel.hint = hint;
    if (failed) ruvel.error = text;
  }

  // --- the module -------------------------------------------------------------------------
  const stopped = { ruvelStopped: true };

  function makeModule() {
    const hooks = { run: null };
    const page = {
      stopped,
      keyWait: (atEnd) => {
        hooks.run.showKeyWait(atEnd);
        return hooks.run.readyKey();
      },
      nextKey: () => hooks.run.nextKey(),
      fileBytes: (heap, at, most) => hooks.run.bytes.take(heap, at, most),
      fileArrived: () => hooks.run.bytes.arrived(),
      turn: giveTurn,
      showDrawing: () => hooks.run.showDrawing(),
      stopRequested: () => hooks.run.stopRequested,
    };
    return createRuvel({
      page,
      print: (line) => hooks.run && hooks.run.output.push(line),
      printErr: (line) => console.warn(line),
    }).then((module) => {
      // The text cells' index of every glyph is built at the first row read: here, while the
      // page is idle, not at the run's first page.
      module._web_text_row(0);
      return { module, hooks };
    });
  }

  // The page's turn in a long run: the tasks waiting run, then the run goes on at once. Not a
  // timer, which waits at least 4 ms when nested in timers; not scheduler.yield, whose
  // continuation goes before the tasks waiting.
  const turnChannel = new MessageChannel();
  let turnOver = null;
  turnChannel.port1.onmessage = () => turnOver();
  function giveTurn() {
    ++ruvel.turns;
    return new Promise((resolve) => {
      turnOver = resolve;
      turnChannel.port2.postMessage(null);
    });
  }

  // The next run's module is made when the page has nothing else to do: at this run's first
  // pause, or at its end when no key is waited for. Making one decodes the module's half
  // megabyte of base64 and compiles it, tens of milliseconds at once, which would hold up this
  // run's first page, or one of its turns.
  function takeModule() {
    const ready = spare || makeModule();
    spare = null;
    requestIdleCallback(() => { if (!spare) spare = makeModule(); });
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
    const rows = [], html = [];
    for (let row = 0; row < picture.rows; ++row) {
      const at = module._web_text_row(row) >> 2;
      const cells = module.HEAPU32.subarray(at, at + 2 * picture.cols);
      const cols = [];
      html.push(`<div style="height:${rowHeight}px">`);
      for (let col = 0; col < picture.cols; ++col) {
        const columns = cells[2 * col + 1];
        if (columns === 0) {
          cols.push("");
          continue;
        }
        const text = String.fromCodePoint(cells[2 * col]);
        cols.push(text);
        html.push(`<span style="width:${cell * columns}px;height:${rowHeight}px">`,
                  escapes[text] || text, "</span>");
      }
      html.push("</div>");
      rows.push(cols);
    }
    // One parse of the whole layer: far quicker than a thousand elements made one by one.
    textLayer.innerHTML = html.join("");
    return rows;
  }

  const escapes = { "&": "&amp;", "<": "&lt;", ">": "&gt;" };

  function showText(module) {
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

  // The hint that the run's file is of today, as far as it has been read, or null.
  function hintOf(run) {
    const at = withString(run.module, run.name, (name) => run.module._web_hint(name));
    return at ? run.module.UTF8ToString(at) : null;
  }

  // --- the file's bytes ---------------------------------------------------------------------
  // The bytes of the file viewed, read a piece at a time as the run takes them: the next piece
  // is read only once the run has taken most of the one in hand, so that a file of any size
  // holds at most two pieces in the tab's memory, and paging a large file starts at its first
  // bytes.
  class FileBytes {
    constructor(size) {
      this.size = size;      // the file's size as the browser gave it
      this.chunks = [];      // the bytes read and not yet taken: from chunkAt in the first on
      this.chunkAt = 0;
      this.held = 0;         // bytes in chunks not yet taken
      this.taken = 0;        // bytes the run has taken
      this.takes = 0;        // how many times it took some
      this.done = false;     // every byte has been read (or reading failed, or was cancelled)
      this.failure = null;   // what went wrong when reading failed after the first bytes
      this.waiter = null;
      this.file = null;      // the Blob whose pieces are read
      this.offset = 0;       // where its next piece starts
      this.reading = null;   // the piece being read, a promise
    }

    static of(bytes) {
      const all = new FileBytes(bytes.length);
      all.add(bytes);
      all.finish();
      return all;
    }

    // Reads file's first piece; the promise is kept once it is in (or the file is found
    // empty), and broken when the browser can't read the file at all.
    static async read(file, name) {
      const all = new FileBytes(file.size);
      all.name = name;
      if (file.size === 0) return all.readUnsized(file);
      all.file = file;
      const error = await all.readPiece();
      if (error) throw error;
      return all;
    }

    // A file of no size may still hold bytes the browser couldn't size beforehand, or not be
    // readable at all (a name that has gone): it is read as a stream, to its end.
    async readUnsized(file) {
      const reader = file.stream().getReader();
      const first = await reader.read();  // throws when the browser can't read it
      if (first.done) {
        this.finish();
        return this;
      }
      this.size = Infinity;  // its share read is unknown until its end
      this.add(first.value);
      (async () => {
        try {
          for (;;) {
            const { done, value } = await reader.read();
            if (done || this.done) break;
            this.add(value);
          }
        } catch (e) {
          if (!this.done) this.failure = `The browser couldn't read all of ${this.name} (${e.message || e}).`;
        }
        if (this.done) reader.cancel().catch(() => {});
        this.finish();
      })();
      return this;
    }

    // Starts reading the next piece, unless one is being read or the reading has ended; the
    // promise gives the error that ended the reading at its first piece, or nothing.
    readPiece() {
      if (this.done) return Promise.resolve(null);
      if (this.reading) return this.reading;
      const from = this.offset;
      this.reading = this.file.slice(from, from + FileBytes.piece).arrayBuffer().then(
        (buffer) => {
          this.reading = null;
          if (this.done) return null;  // cancelled meanwhile
          this.offset += buffer.byteLength;
          this.add(new Uint8Array(buffer));
          if (buffer.byteLength === 0 || this.offset >= this.size) this.finish();
          return null;
        },
        (e) => {
          this.reading = null;
          if (this.done) return null;
          if (from > 0) this.failure = `The browser couldn't read all of ${this.name} (${e.message || e}).`;
          this.finish();
          return from === 0 ? e : null;
        });
      return this.reading;
    }

    add(chunk) {
      if (chunk.length > 0) {
        this.chunks.push(chunk);
        this.held += chunk.length;
      }
      this.wake();
    }

    finish() {
      this.done = true;
      this.wake();
    }

    // No more bytes are wanted: the run has ended.
    cancel() {
      if (this.done) return;
      this.finish();
      this.chunks = [];
      this.held = 0;
    }

    wake() {
      if (!this.waiter) return;
      const resolve = this.waiter;
      this.waiter = null;
      resolve();
    }

    // Copies the next bytes, most of them at most, into heap at at: how many, 0 at the end, or
    // -1 when none has been read yet (arrived tells when some has).
    take(heap, at, most) {
      let n = 0;
      while (n < most && this.chunks.length > 0) {
        const chunk = this.chunks[0];
        const k = Math.min(most - n, chunk.length - this.chunkAt);
        heap.set(chunk.subarray(this.chunkAt, this.chunkAt + k), at + n);
        n += k;
        this.chunkAt += k;
        if (this.chunkAt === chunk.length) {
          this.chunks.shift();
          this.chunkAt = 0;
        }
      }
      this.held -= n;
      this.taken += n;
      ++this.takes;
      // The next piece is read while the rest of this one is taken.
      if (this.file && this.held < FileBytes.piece / 2) this.readPiece();
      return n > 0 ? n : this.done ? 0 : -1;
    }

    // Kept when more bytes have been read, or the reading has ended.
    arrived() {
      if (this.chunks.length > 0 || this.done) return Promise.resolve();
      if (this.file) this.readPiece();
      return new Promise((resolve) => { this.waiter = resolve; });
    }

    // How much of the file the run has taken, a share from 0 to 1.
    share() {
      if (this.done && this.chunks.length === 0) return 1;
      return this.size > 0 ? Math.min(1, this.taken / this.size) : 1;
    }
  }
  FileBytes.piece = 1 << 20;  // bytes read at a time

  // --- a run --------------------------------------------------------------------------------
  class Run {
    constructor(name, started) {
      this.name = name;
      this.started = started;    // when the file was chosen, or the key pressed
      this.chosenAt = started;   // when the file was chosen
      this.keys = settings.keys.slice();  // keys not yet read: those from keyAt on
      this.keyAt = 0;
      this.waiter = null;
      this.stopRequested = false;
      this.output = [];
      this.module = null;
      this.bytes = null;         // the file's bytes (FileBytes)
      this.drawnAt = -Infinity;  // when showDrawing last drew the page
      this.stopAsked = null;     // when Stop was pressed
      this.linesPaged = 0;       // lines the keys at the pauses have paged on
      this.atEnd = false;        // the key read is the last one, at the end of the file
    }

    // The page on the screen, counted from 1: a page for every picture.rows lines paged on.
    pageNumber() {
      return 1 + Math.floor(this.linesPaged / picture.rows);
    }

    // Where the run stands, for the status line: the page and how much of the file is read.
    where() {
      const share = this.bytes ? Math.floor(100 * this.bytes.share()) : 100;
      return `page ${this.pageNumber()}, ${share}% of the file read`;
    }

    showKeyWait(atEnd) {
      this.atEnd = atEnd;
      // A page that a scripted key answers at once is never on the screen for a frame: it is
      // drawn only when recorded.
      if (this.keysAtHand() > 0 && !settings.record) return;
      placeScreen();
      draw(this.module);
      if (this.started !== null) {
        ruvel.timings.push(performance.now() - this.started);
        this.started = null;
      }
      const cols = showText(this.module);
      ruvel.page = this.pageNumber();
      if (settings.record) ruvel.pages.push({ pixels: canvasIndices(this.module), cols });
      ruvel.state = "waiting";
      say(atEnd ? `${this.name}: ${this.where()}; at the end of the file, one more key ends ` +
                  "the run."
                : `${this.name}: ${this.where()}; waiting at a pause (Enter: one more line, ` +
                  `Ctrl-C: quit, any other key: ${picture.rows} more lines).`, false, hintOf(this));
    }

    // At the platform's turns while drawing: the page is drawn again every 100 ms or so, as the
    // terminal shows it, so that the browser has a canvas to paint anew only then.
    showDrawing() {
      ruvel.state = "drawing";
      const now = performance.now();
      if (now - this.drawnAt < 100) return;
      this.drawnAt = now;
      placeScreen();
      draw(this.module);
      say(`${this.name}: drawing…`);
    }

    keysAtHand() {
      return this.keys.length - this.keyAt;
    }

    takeKey() {
      const key = this.keys[this.keyAt++];
      if (this.keyAt === this.keys.length) this.keys.length = this.keyAt = 0;
      return this.answered(key);
    }

    // A key already at hand, or -1: the core then waits for one through nextKey.
    readyKey() {
      return this.keysAtHand() > 0 ? this.takeKey() : -1;
    }

    nextKey() {
      return new Promise((resolve) => { this.waiter = resolve; });
    }

    // A key at a pause pages on as the viewer does: Enter one line, Ctrl-C none (the run
    // ends), any other key a page's lines.
    answered(key) {
      ruvel.state = "drawing";
      if (!this.atEnd && key !== 3) this.linesPaged += key === 13 ? 1 : picture.rows;
      return key;
    }

    press(bytes, when) {
      if (ruvel.state === "waiting" && this.keysAtHand() === 0) this.started = when;
      this.keys.push(...bytes);
      if (this.waiter) {
        const resolve = this.waiter;
        this.waiter = null;
        resolve(this.takeKey());
      }
    }

    // Stops the run as Ctrl-C does: at a pause it is Ctrl-C; while drawing, the run ends at the
    // platform's next turn, the page as it stands.
    stop() {
      this.stopRequested = true;
      if (this.waiter) this.press([3], null);
      if (this.bytes) this.bytes.wake();  // the file's read, waiting for bytes, looks again
    }

    async start(bytes, failure) {
      const { module, hooks } = await takeModule();
      if (run !== this) {  // another file was chosen meanwhile
        if (bytes) bytes.cancel();
        return;
      }
      this.module = module;
      hooks.run = this;
      setPalette(module, paletteText);
      const choices = readingChoices.map((c) => c.value);
      const refused = withString(module, choices[0], (encoding) =>
        withString(module, choices[1], (lineEnds) =>
          withString(module, choices[2], (tabs) => module._web_set_reading(encoding, lineEnds, tabs))));
      if (refused) {
        this.end(null, `The file's reading can't be set: ${module.UTF8ToString(refused)}.`);
        return;
      }
      if (bytes) {
        this.bytes = bytes;
        module._web_file_chosen(bytes.size);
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
      if (this.bytes) {
        this.bytes.cancel();
        if (!failure) failure = this.bytes.failure;
      }
      if (run !== this) return;
      placeScreen();
      draw(this.module);
      showText(this.module);
      ruvel.state = "ended";
      ruvel.status = status;
      if (this.stopAsked !== null) ruvel.stopMs = performance.now() - this.stopAsked;
      if (this.chosenAt !== null) ruvel.runMs = performance.now() - this.chosenAt;
      stopButton.disabled = true;
      showKeys();
      const said = this.output.filter((l) => l !== "stopped").map((l) => l.trim()).join(" ");
      if (status === null) {
        say(failure, true);
      } else if (failure) {
        say(`${failure} ruvel says "${said}" and ended with status ${status}.`, true);
      } else if (this.output.includes("stopped")) {
        say(`${this.name}: stopped, as Ctrl-C stops it; the run ended with status 0.`, false,
            hintOf(this));
      } else {
        say(`${this.name}: the run ended with status ${status}${said ? ` ("${said}")` : ""}. ` +
            "Choose a file to view another.", false, hintOf(this));
      }
    }
  }

  // The canvas takes its place, and the focus, before the next frame, or before the file's
  // first page where that comes first: done at once, the layout they need would hold up the
  // first page.
  let placing = null;  // the frame that places the canvas, until it has
  function placeScreen() {
    if (placing === null) return;
    cancelAnimationFrame(placing);
    placing = null;
    applyScale();
    screenArea.focus({ preventScroll: true });  // keys typed now page the file
    screenArea.scrollIntoView({ block: "nearest" });  // the picture whole in the window
  }

  // Views a file chosen or dropped, or the sample: read gives its FileBytes (or a promise of
  // them).
  let viewed = null;  // the file viewed last, {name, read}, to read again when a choice changes

  async function view(name, read, started) {
    if (run) run.stop();
    viewed = { name, read };
    settings = readAddress();  // the address may have changed since the page was loaded
    const next = new Run(name, started);
    run = next;
    ruvel.state = "drawing";
    ruvel.status = null;
    ruvel.error = null;
    ruvel.stopMs = null;
    ruvel.runMs = null;
    ruvel.pages = [];
    ruvel.page = null;
    ruvel.turns = 0;
    document.body.classList.remove("idle");
    placing = requestAnimationFrame(placeScreen);
    showKeys();
    say(`${name}: reading…`);
    let bytes = null, failure = null;
    try {
      bytes = await read();
    } catch (e) {
      failure = `The browser couldn't read ${name} (${e.message || e}).`;
    }
    if (run === next) {
      await next.start(bytes, failure);
    } else if (bytes) {
      bytes.cancel();  // another file was chosen meanwhile
    }
  }

  function viewFile(file, started) {
    view(file.name, () => FileBytes.read(file, file.name), started);
  }

  // The bundled sample, samples/sample.txt, as the build put it in the page (hex digits).
  const sampleHex = "@SAMPLE_HEX@";
  let sample = null;
  function sampleBytes() {
    if (!sample) {
      sample = new Uint8Array(sampleHex.length / 2);
      for (let i = 0; i < sample.length; ++i) {
        sample[i] = parseInt(sampleHex.substr(2 * i, 2), 16);
      }
    }
    return sample;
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

  // The scale the picture is shown at: the one chosen, checked as RUVEL_SCALE is; or, fitted,
  // the largest whole scale at which the window holds the picture whole, its margins given up
  // where that makes room, up to the largest scale; in a window narrower than the picture (a
  // phone), the picture shrunk to the window's width.
  function fitScale() {
    const chosen = scaleChoice.value;
    if (chosen !== "fit") {
      const error = withString(checkModule, chosen, (at) => checkModule._web_check_scale(at));
      if (!error) return Number(chosen);
      say(`Scale: ${checkModule.UTF8ToString(error).replace(/^RUVEL_SCALE: /, "")}; the ` +
          "picture fits the window instead.", true);
    }
    const room = document.documentElement.clientWidth;
    if (room - 2 * margin < picture.width) {
      return Math.max(room - 2 * margin, picture.width / 4) / picture.width;
    }
    const across = Math.floor(room / picture.width);
    const down = Math.floor(window.innerHeight / picture.height);
    return Math.max(1, Math.min(picture.largestScale, across, down));
  }
  const margin = 8;  // the page's own, on each side (page.css)

  function applyScale() {
    if (!picture) return;  // until the first module is ready
    const before = scale;
    scale = fitScale();
    const width = picture.width * scale;
    canvas.style.width = `${width}px`;
    canvas.style.height = `${picture.height * scale}px`;
    // A picture wider than the room inside the margins is put in the middle of the window.
    const spare = document.documentElement.clientWidth - width;
    screenArea.style.marginLeft = spare < 2 * margin ? `${Math.floor(spare / 2) - margin}px` : "";
    if (scale !== before && run && run.module) showText(run.module);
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

  // Whether the run takes keys now; after its end, says so.
  function takingKeys() {
    if (!run || !run.module) return false;
    if (ruvel.state === "ended") {
      say(`The run of ${run.name} has ended (status ${ruvel.status}); choose a file to view another.`, true);
      return false;
    }
    return true;
  }

  function onKey(event) {
    // A field's keys are its own; Enter and Space press the button or follow the link focused.
    const target = event.target;
    if (target.closest && target.closest("input, select, textarea")) return;
    if (target.closest && target.closest("button, a") && (event.key === "Enter" || event.key === " ")) return;
    if (event.isComposing || ["Shift", "Control", "Alt", "Meta", "CapsLock"].includes(event.key)) return;
    // Ctrl-C with text selected copies it, as everywhere else.
    if (event.ctrlKey && event.key.toLowerCase() === "c" && String(window.getSelection()) !== "") return;
    if (event.altKey || event.metaKey) return;
    if (!takingKeys()) return;
    const bytes = keyBytes(run.module, event.key, event.ctrlKey);
    if (bytes.length === 0) return;
    event.preventDefault();
    run.press(bytes, performance.now());
  }

  // The on-screen keys and a tap on the page: the bytes of the keys they stand for, into the
  // same queue as typed keys.
  const keyButtons = Array.from(document.querySelectorAll("#keys button"));
  function showKeys() {
    const off = !run || ruvel.state === "ended";
    for (const button of keyButtons) button.disabled = off;
  }

  function onKeyButton(event) {
    if (!takingKeys()) return;
    run.press([parseInt(event.currentTarget.dataset.key, 16)], performance.now());
  }

  function onTap() {
    // A click that ends a selection of the page's text selects; it doesn't page.
    if (String(window.getSelection()) !== "") return;
    screenArea.focus({ preventScroll: true });
    if (takingKeys()) run.press([0x20], performance.now());
  }

  $("file").addEventListener("change", (event) => {
    const file = event.target.files[0];
    if (file) viewFile(file, performance.now());
  });
  $("choose").addEventListener("click", () => $("file").click());
  $("sample").addEventListener("click",
                              () => view("sample.txt", () => FileBytes.of(sampleBytes()), performance.now()));
  for (const button of keyButtons) button.addEventListener("click", onKeyButton);
  screenArea.addEventListener("click", onTap);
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
    if (file) viewFile(file, performance.now());
  });
  stopButton.addEventListener("click", (event) => {
    if (!run) return;
    run.stopAsked = event.timeStamp;  // when the press came, however long it then waited
    run.stop();
  });
  saveButton.addEventListener("click", savePage);
  scaleChoice.addEventListener("change", applyScale);
  // A choice of how the file is read views it again from its start.
  for (const choice of readingChoices) {
    choice.addEventListener("change", () => {
      if (viewed) view(viewed.name, viewed.read, performance.now());
    });
  }
  paletteInput.addEventListener("change", applyPalette);
  window.addEventListener("resize", applyScale);
  document.addEventListener("keydown", onKey);

  // The canvas and the scale choice take the picture's size and largest scale from the module.
  function takePicture({ module }) {
    picture = readPicture(module);
    checkModule = module;
    canvas.width = picture.width;
    canvas.height = picture.height;
    for (let s = 1; s <= picture.largestScale; ++s) scaleChoice.add(new Option(String(s)));
    const hex = (c) => "#" + c.map((v) => v.toString(16).padStart(2, "0")).join("");
    paletteInput.placeholder = readPalette(module).map(hex).join(",");  // the default's colours
    applyScale();
  }

  // The module's code is compiled as it first runs, and compiled once for every module made from
  // it: the sample is viewed once, unseen, in a module of its own and up to its first pause, so
  // that the first page of the first file chosen comes without that wait.
  function warmUp() {
    return makeModule().then(({ module, hooks }) => {
      const bytes = sampleBytes();
      hooks.run = { showKeyWait() {}, readyKey: () => 3, nextKey: () => Promise.resolve(3),
                    showDrawing() {}, stopRequested: false, output: [],
                    bytes: FileBytes.of(bytes) };
      module._web_file_chosen(bytes.length);
      return module.ccall("web_run", "number", ["string"], ["sample.txt"], { async: true });
    }).catch(() => {});  // only time is at stake
  }

  spare = makeModule();
  spare.then(takePicture).then(warmUp).then(() => { if (ruvel.state === "idle") ruvel.ready = true; },
                                            (e) => say(`The viewer couldn't be loaded: ${e}`, true));
  if (settings.error) say(settings.error, true);
  window.addEventListener("hashchange", () => {
    settings = readAddress();
    if (settings.error) say(settings.error, true);
  });
})();
