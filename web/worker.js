// The verifier page's worker: it holds the module and does every check, so that the page stays
// responsive. Where the browser lets it read files, it reads the signed file synchronously
// (FileReaderSync) where the records read it, and streams the document's copies into the module;
// where it does not (WebKit, on a page opened from file:), the page reads the files in its main
// thread and hands them over in pieces, and the worker holds what the records read. Texts from the
// file go to the page as data only.
"use strict";
var Module = null, files = [], window_ = null, parts = null;
// The records' reads come from a window of the file read at once: 256 KiB after a jump (the header
// is followed by the embedded document, which they do not read), twice the last one while they
// read on from where it ended, up to 8 MiB.
var FIRST_WINDOW = 256 << 10, LARGEST_WINDOW = 8 << 20;
var STREAM_PIECE = 2 << 20;  // the most a plain copy's stream hands over at once
// The pieces the page reads for the worker, and how many are asked for ahead of the one taken: each
// piece costs the page a read and a message, so they are larger.
var PAGE_PIECE = 8 << 20, PAGE_AHEAD = 3;
// The most the worker holds of a file the page read for it: the most the module reads of a signed
// file (its header and body, 512 MiB), and a window more.
var LARGEST_HELD = (512 << 20) + FIRST_WINDOW;
// The one buffer the streams read into, kept from one check to the next. Chromium keeps a buffer
// handed to a file's stream long after the stream ended: with a new one for each check, the
// stream of about the twentieth check never handed over its first piece.
var streamBuffer = null;
var reader = new FileReaderSync();

// Whether this worker may read files: WebKit lets a worker started from a blob: URL of a page
// opened from file: read no Blob at all, not even one made in memory.
function probeRead() {
  try {
    return new FileReaderSync().readAsArrayBuffer(new Blob([new Uint8Array(1)])).byteLength === 1;
  } catch (e) {
    return false;
  }
}

// ---- files read by the page (where the worker may not read them, or the page asks for that) ----
var relay = false, requests = {}, requestId = 0;
// What the worker holds of each file slot the records read: pieces {start, bytes}; a slot the
// browser did not let the page read holds the error instead. `missing` is the first read of
// bytes not held yet.
var held = {}, missing = null;
// A range whose bytes the records copy as they are into the file being saved, where the file itself
// takes their place (qvEmit): they are not read.
var placeholder = null;

function readByPage(file, start, end) {
  return new Promise(function (resolve, reject) {
    var id = ++requestId;
    requests[id] = { resolve: resolve, reject: reject };
    postMessage({ op: "read", id: id, file: file, start: start, end: end });
  });
}

function pageRead(m) {
  var r = requests[m.id];
  if (!r) return;
  delete requests[m.id];
  if (m.buffer) return r.resolve(new Uint8Array(m.buffer));
  var e = new Error(m.error);
  e.name = m.name || "Error";
  r.reject(e);
}

// A read the browser refused (as opposed to a file that ended early).
function refusedRead(e) {
  return !!e && ["NotReadableError", "NotFoundError", "SecurityError", "NotAllowedError"].indexOf(e.name) >= 0;
}

function heldBytes(slot, offset, n) {
  var pieces = held[slot] && held[slot].pieces;
  for (var i = 0; pieces && i < pieces.length; ++i) {
    var p = pieces[i];
    if (offset >= p.start && offset + n <= p.start + p.bytes.length)
      return p.bytes.subarray(offset - p.start, offset - p.start + n);
  }
  if (held[slot] && held[slot].refused) throw held[slot].refused;
  if (!missing) missing = { slot: slot, offset: offset, n: n };
  throw new Error("not read yet");
}

// The page reads the part of slot's file the records missed: a window from where they missed,
// twice as large as the one before while they miss again, up to LARGEST_HELD.
async function hold(slot, offset, n) {
  var h = held[slot] = held[slot] || { pieces: [], size: FIRST_WINDOW / 2 };
  var file = files[slot];
  h.size = Math.min(2 * h.size, LARGEST_HELD);
  var end = Math.min(file.size, offset + Math.max(n, h.size));
  try {
    h.pieces.push({ start: offset, bytes: await readByPage(file, offset, end) });
  } catch (e) {
    if (!refusedRead(e)) throw e;
    h.refused = e;
  }
}

// Runs the module's step run (which reads through qvReadFile) until it read nothing the worker
// lacked: where the page reads the files, each miss is read and the step runs again. again() undoes
// what a step that missed handed over.
async function withHeld(run, again) {
  for (var tries = 0;; ++tries) {
    missing = null;
    var result = run();
    if (!missing || tries === 40) return result;
    await hold(missing.slot, missing.offset, missing.n);
    if (again) again();
  }
}

function putText(s) {
  var encoded = new TextEncoder().encode(s), at = Module._qv_scratch(encoded.length + 1);
  Module.HEAPU8.set(encoded, at);
  Module.HEAPU8[at + encoded.length] = 0;
  return at;
}

function json(pointer) { return JSON.parse(Module.UTF8ToString(pointer)); }

function words(e) { return e && e.message ? e.message : String(e); }

// The records' reads: n bytes of file `slot` from offset on into the module's memory at `at`.
// Returns 1, 0 with the words in error, or 2 when the browser did not let the page read the file.
self.qvReadFile = function (slot, offset, at, n, error, errorSize) {
  try {
    var p = placeholder;
    if (p && p.slot === slot && offset >= p.from && offset + n <= p.to) {
      Module.HEAPU8.fill(0, at, at + n);
      return 1;
    }
    if (relay) {
      Module.HEAPU8.set(heldBytes(slot, offset, n), at);
      return 1;
    }
    var w = window_;
    if (!w || w.slot !== slot || offset < w.start || offset + n > w.start + w.bytes.length) {
      var onward = w && w.slot === slot && offset === w.start + w.bytes.length;
      var size = onward ? Math.min(2 * w.size, LARGEST_WINDOW) : FIRST_WINDOW;
      var file = files[slot], end = Math.min(file.size, offset + Math.max(n, size));
      w = window_ = { slot: slot, start: offset, size: size,
                      bytes: new Uint8Array(reader.readAsArrayBuffer(file.slice(offset, end))) };
      if (w.bytes.length < n) throw new Error("unexpected end of file");
    }
    Module.HEAPU8.set(w.bytes.subarray(offset - w.start, offset - w.start + n), at);
    return 1;
  } catch (e) {
    window_ = null;
    var text = new TextEncoder().encode(words(e)).subarray(0, errorSize - 1);
    Module.HEAPU8.set(text, error);
    Module.HEAPU8[error + text.length] = 0;
    return refusedRead(e) ? 2 : 0;
  }
};

// A piece of the file being saved. Where a new signed file embeds its document as it is, those
// bytes are the chosen file's own: the file itself takes their place, and they are not copied.
var emitted = 0, reuse = null, partsHeld = 0;
var PARTS_HELD = 32 << 20;  // pieces held before they go into one Blob, which the browser keeps
function keep(piece) {
  parts.push(piece);
  partsHeld += piece.length;
  if (partsHeld < PARTS_HELD) return;
  parts = [new Blob(parts)];
  partsHeld = 0;
}
self.qvEmit = function (at, n) {
  if (!parts) return;
  var start = emitted, end = emitted + n;
  emitted = end;
  if (!reuse || end <= reuse.from || start >= reuse.to) {
    keep(Module.HEAPU8.slice(at, at + n));
    return;
  }
  if (start < reuse.from) keep(Module.HEAPU8.slice(at, at + reuse.from - start));
  if (!reuse.placed) parts.push(reuse.file.slice(reuse.fileFrom || 0, (reuse.fileFrom || 0) + reuse.to - reuse.from));
  reuse.placed = true;
  if (end > reuse.to) keep(Module.HEAPU8.slice(at + reuse.to - start, at + n));
};

// The file written holds the reused document as it is, exactly where the file took its place (the
// module says where the file it wrote holds it).
function reusedRightly(r) {
  if (!reuse) return true;
  return reuse.placed && emitted > reuse.to && r.embeddedOffset === reuse.from &&
         r.embeddedLength === reuse.to - reuse.from;
}

function progress(gen, done, total) {
  postMessage({ op: "progress", gen: gen, done: done, total: total, memory: Module.HEAPU8.length });
}

// Hands length bytes of file from offset on to take(bytes), piece by piece as the browser reads
// them. Says whether all came, and why not.
async function eachPiece(file, offset, length, take) {
  try {
    if (relay) await piecesByPage(file, offset, length, take);
    else await streamedPieces(file, offset, length, take);
    return { complete: true, error: "", refused: false };
  } catch (e) {
    // A stream that fails says little (Chromium: "network error"): a read of one byte says whether
    // the browser refuses the file.
    if (!relay && !refusedRead(e)) {
      try {
        reader.readAsArrayBuffer(file.slice(offset, offset + 1));
      } catch (refusal) {
        if (refusedRead(refusal)) e = refusal;
      }
    }
    return { complete: false, error: words(e), refused: refusedRead(e) };
  }
}

// The page reads the pieces, PAGE_AHEAD ahead of the one taken.
async function piecesByPage(file, offset, length, take) {
  var end = offset + length, next = offset, ahead = [];
  function ask() {
    var to = Math.min(end, next + PAGE_PIECE);
    ahead.push(readByPage(file, next, to));
    next = to;
  }
  while (ahead.length < PAGE_AHEAD && next < end) ask();
  while (ahead.length) {
    var bytes = await ahead.shift();
    if (next < end) ask();
    take(bytes);
  }
}

async function streamedPieces(file, offset, length, take) {
  // Where the browser reads a file's stream into a buffer of ours, one buffer goes round, so that
  // no piece is left for the collector; elsewhere each piece is a new one. The last read hands the
  // buffer back, for the next check.
  var blob = file.slice(offset, offset + length), stream = null, buffer = null;
  try {
    stream = blob.stream().getReader({ mode: "byob" });
    buffer = streamBuffer || new ArrayBuffer(STREAM_PIECE);
    streamBuffer = null;
  } catch (e) {
    stream = blob.stream().getReader();
  }
  for (;;) {
    var piece = await (buffer ? stream.read(new Uint8Array(buffer)) : stream.read());
    if (piece.done) { if (buffer && piece.value) streamBuffer = piece.value.buffer; break; }
    if (buffer) buffer = piece.value.buffer;
    take(piece.value);
  }
}

// Hands a copy to the module as the browser reads it: copy 0 the embedded one's stored bytes, 1 the
// outside copy, 2 an encrypted embedded one's stored bytes (3 to save it decrypted). Returns whether
// it matched; a read error ends the copy as unreadable.
async function pushCopy(gen, copy, file, offset, length) {
  Module._qv_begin(copy, length);
  var done = 0, shown = 0;
  var r = await eachPiece(file, offset, length, function (bytes) {
    var at = Module._qv_scratch(bytes.length);
    Module.HEAPU8.set(bytes, at);
    Module._qv_update(bytes.length);
    done += bytes.length;
    if (done - shown >= LARGEST_WINDOW) {
      progress(gen, done, length);
      shown = done;
    }
  });
  progress(gen, 0, 0);
  return Module._qv_end(r.complete ? 1 : 0, putText(r.error), r.refused ? 1 : 0) === 1;
}

// The pictures the report names: the logo (-1) and one of each person's.
function pictures(report) {
  var out = {}, wanted = [-1];
  if (report.entries) report.entries.forEach(function (e) { if (e.picture) wanted.push(e.pictureOf); });
  wanted.forEach(function (index) {
    if (out[index]) return;
    var size = Module._qv_picture_size(index);
    if (!size) return;
    var at = Module._qv_picture(index);
    out[index] = new Blob([Module.HEAPU8.slice(at, at + size)], { type: "image/jpeg" });
  });
  return out;
}

function verdict() { return json(Module._qv_verdict()); }

// What the last check found of the received file's embedded data: where it is stored.
var stored = null;

// A new task's files; nothing held of the ones before.
function useFiles(list) {
  files = list;
  window_ = null;
  held = {};
  placeholder = null;
}

async function check(m) {
  var gen = m.gen, sf = m.sf;
  useFiles([sf]);
  stored = null;
  var loaded = (await withHeld(function () { return Module._qv_open(sf.size, putText(sf.name)); })) === 1;
  held = {};  // the records hold the body now
  if (loaded) Module._qv_validate();
  var report = json(Module._qv_report());
  postMessage({ op: "report", gen: gen, report: report, pictures: pictures(report) });
  if (!loaded) return { verdict: verdict(), note: report.problem };
  if (m.document && !(await pushCopy(gen, 1, m.document, 0, m.document.size)) && verdict().exit === 2)
    return { verdict: verdict() };
  var kind = Module._qv_embedded();
  if ((kind === 2 || kind === 3) && m.password !== "") {
    if (!Module._qv_password(putText(m.password)))
      return { verdict: { exit: 2, status: "The password holds a character that signed files cannot store.", note: "" } };
    kind = Module._qv_embedded();
  }
  if (kind >= 1 && kind <= 3) stored = { sf: sf, offset: Module._qv_embedded_offset(), length: report.embeddedLength };
  var exportable = null;
  if (kind === 1 || kind === 2) {
    exportable = { kind: kind, offset: stored.offset, length: report.embeddedLength, name: report.fileName };
    await pushCopy(gen, kind === 1 ? 0 : 2, sf, stored.offset, report.embeddedLength);
    if (!Module._qv_embedded_matched()) exportable = null;
  }
  return { verdict: verdict(), exportable: exportable };
}

// The encrypted embedded document decrypted again for a save: kept only when it matches again.
async function exportDocument(m) {
  var blob = null;
  if (stored) {
    parts = [];
    partsHeld = 0;
    var matched = await pushCopy(m.gen, 3, stored.sf, stored.offset, stored.length);
    blob = matched ? new Blob(parts) : null;
    parts = null;
  }
  postMessage({ op: "exported", gen: m.gen, blob: blob });
}

function printed(m) {
  postMessage({ op: "printed", gen: m.gen, code: m.code, result: json(Module._qv_printed(putText(m.code))) });
}

// ---- signing a new document ----

function signResult() { return json(Module._qv_sign_result()); }

// The description a new signed file of the document starts with.
function signDefaults(m) {
  useFiles([null, m.document, null]);
  Module._qv_sign_new(m.document.size, putText(m.document.name), -1);
  postMessage({ op: "sign-defaults", gen: m.gen, name: m.document.name, defaults: json(Module._qv_sign_defaults()) });
  Module._qv_sign_end(0);
}

// Everything up to the questions: the document, the private signature and the description taken;
// the questions to confirm go to the page.
// A received signed file (m.sf) is the one the last check opened; its document was checked there.
async function signPrepare(m) {
  useFiles([m.sf, m.document, m.sig]);
  var refused = function () {
    var r = signResult();
    Module._qv_sign_end(m.sf ? 1 : 0);
    postMessage({ op: "signed", gen: m.gen, exit: 2, error: r.error || "Check the signed file first.", log: r.log });
  };
  if (m.sf) {
    if (!(await withHeld(function () { return Module._qv_sign_received(m.sig.size); }))) return refused();
    postMessage({ op: "sign-questions", gen: m.gen, questions: json(Module._qv_sign_questions()),
                  signer: signResult().signer });
    return;
  }
  var taken = await withHeld(function () {
    return Module._qv_sign_new(m.document.size, putText(m.document.name), m.sig.size);
  });
  if (!taken) return refused();
  for (var i = 0; i < m.fields.length; ++i)
    if (!Module._qv_sign_field(i, putText(m.fields[i]))) return refused();
  if (!Module._qv_sign_embedding(m.embed ? 1 : 0, m.encrypt ? 1 : 0, putText(m.encryptPassword))) return refused();
  postMessage({ op: "sign-questions", gen: m.gen, questions: json(Module._qv_sign_questions()),
                signer: signResult().signer });
}

// Where the received file's embedded data goes into the file being saved: copied as it is, so the
// received file's own bytes take its place and the records do not read them. (Each message carries
// its own copy of the File: the one checked last is known by its name, size and time.)
function keepStored(sf) {
  var last = stored && stored.sf;
  if (!last || last.name !== sf.name || last.size !== sf.size || last.lastModified !== sf.lastModified ||
      !(stored.length > 0))
    return;
  placeholder = { slot: 0, from: stored.offset, to: stored.offset + stored.length };
  reuse = { file: sf, fileFrom: stored.offset, from: stored.offset, to: stored.offset + stored.length, placed: false };
}

// A new signed file: the document handed over as the browser reads it, embedded or only hashed.
async function signNew(m) {
  var rc = Module._qv_sign_begin(m.approved ? 1 : 0);
  if (rc !== 0) return rc;
  // A new signed file: its header (14 bytes), then the document embedded as it is, then the body.
  reuse = m.embed && !m.encrypt && m.document.size > 0
              ? { file: m.document, from: 14, to: 14 + m.document.size, placed: false } : null;
  var r = await eachPiece(m.document, 0, m.document.size, function (bytes) {
    var at = Module._qv_scratch(bytes.length);
    Module.HEAPU8.set(bytes, at);
    Module._qv_sign_push(bytes.length);
  });
  return Module._qv_sign_finish(r.complete ? 1 : 0, putText(r.error));
}

// After the person confirmed: the key unlocked, the date set, the file signed and written.
async function signRun(m) {
  useFiles([m.sf, m.document, m.sig]);
  var rc = Module._qv_sign_unlock(putText(m.password));
  var blob = null, r = null;
  if (rc === 0) {
    Module._qv_sign_date(m.when, putText(m.zone), m.gmtDifference);
    parts = [];
    partsHeld = 0;
    emitted = 0;
    if (m.sf) {
      keepStored(m.sf);
      rc = Module._qv_sign_run(m.approved ? 1 : 0);
    } else {
      rc = await signNew(m);
    }
    r = signResult();
    if (rc === 0 && !reusedRightly(r)) rc = -1;
    if (rc === 0) blob = new Blob(parts, { type: "application/octet-stream" });
    parts = null;
    reuse = null;
    placeholder = null;
  }
  r = r || signResult();
  Module._qv_sign_end(m.sf ? 1 : 0);
  window_ = null;
  if (rc === -1) {
    rc = 2;
    r.error = "The signed file could not be put together: nothing was saved.";
  }
  postMessage({ op: "signed", gen: m.gen, exit: rc, error: r.error, log: r.log, name: r.name, blob: blob });
}

// The date check's text, as the program words it.
function dateText(m) {
  postMessage({ op: "date-text", gen: m.gen,
                text: Module.UTF8ToString(Module._qv_date_check_text(putText(m.zone), m.gmtDifference, m.when)) });
}

// A comment on the received file checked last, under the private signature's name.
async function comment(m) {
  useFiles([m.sf, null, m.sig]);
  var text = m.text;
  parts = [];
  partsHeld = 0;
  emitted = 0;
  keepStored(m.sf);
  var rc = await withHeld(function () { return Module._qv_comment(m.sig.size, putText(text)); }, function () {
    parts = [];
    emitted = 0;
    if (reuse) reuse.placed = false;
  });
  if (rc === 0 && !reusedRightly(signResult())) rc = -1;
  var blob = rc === 0 ? new Blob(parts, { type: "application/octet-stream" }) : null;
  parts = null;
  reuse = null;
  placeholder = null;
  var r = signResult();
  Module._qv_sign_end(1);
  window_ = null;
  if (rc === -1) {
    rc = 2;
    r.error = "The signed file could not be put together: nothing was saved.";
  }
  postMessage({ op: "signed", gen: m.gen, exit: rc, error: r.error || "Check the signed file first.", log: r.log,
                name: r.name, blob: blob });
}

// The page's requests besides a check, by name.
var TASKS = {
  "export": exportDocument,
  "printed": printed,
  "sign-defaults": signDefaults,
  "sign-prepare": signPrepare,
  "date-text": dateText,
  "sign": signRun,
  "comment": comment,
  "sign-cancel": function (m) { Module._qv_sign_end(m.received ? 1 : 0); }
};

var queue = null;
self.onmessage = function (event) {
  var m = event.data;
  if (m.op === "bytes") return pageRead(m);
  if (m.op === "start") {
    var canRead = probeRead();
    relay = !canRead || !!m.mainThreadRead;
    queue = new Promise(function (resolve) {
      Module = qvStartModule({
        wasmBinary: m.wasm,
        onRuntimeInitialized: function () {
          Module._qv_warm();
          postMessage({ op: "ready", canRead: canRead, mainThreadRead: relay });
          resolve();
        }
      });
    });
    return;
  }
  // One task at a time, in the order the page sent them.
  queue = queue.then(async function () {
    try {
      if (m.op === "check") {
        var result = await check(m);
        postMessage({ op: "done", gen: m.gen, verdict: result.verdict, note: result.note || "",
                      exportable: result.exportable || null });
      } else if (TASKS[m.op]) {
        await TASKS[m.op](m);
      }
    } catch (e) {
      if (m.op.indexOf("sign") === 0 || m.op === "comment") postMessage({ op: "signed", gen: m.gen, exit: 2, error: words(e), log: "" });
      else postMessage({ op: "failed", gen: m.gen, error: words(e) });
    }
  });
};
