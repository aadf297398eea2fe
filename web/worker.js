// The verifier page's worker: it holds the module and does every check, so that the page stays
// responsive. It reads the signed file synchronously (FileReaderSync) where the records read it,
// and streams a plain copy of the document into the hashing, so that the browser reads the next
// piece while this one is hashed. Texts from the file go to the page as data only.
"use strict";
var Module = null, files = [], window_ = null, parts = null;
// The records' reads come from a window of the file read at once: 256 KiB after a jump (the header
// is followed by the embedded document, which they do not read), twice the last one while they
// read on from where it ended, up to 8 MiB.
var FIRST_WINDOW = 256 << 10, LARGEST_WINDOW = 8 << 20;
var STREAM_PIECE = 2 << 20;  // the most a plain copy's stream hands over at once
// The one buffer the streams read into, kept from one check to the next. Chromium keeps a buffer
// handed to a file's stream long after the stream ended: with a new one for each check, the
// stream of about the twentieth check never handed over its first piece.
var streamBuffer = null;
var reader = new FileReaderSync();

function putText(s) {
  var encoded = new TextEncoder().encode(s), at = Module._qv_scratch(encoded.length + 1);
  Module.HEAPU8.set(encoded, at);
  Module.HEAPU8[at + encoded.length] = 0;
  return at;
}

function json(pointer) { return JSON.parse(Module.UTF8ToString(pointer)); }

function words(e) { return e && e.message ? e.message : String(e); }

// The records' reads: n bytes of file `slot` from offset on into the module's memory at `at`.
self.qvReadFile = function (slot, offset, at, n, error, errorSize) {
  try {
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
    return 0;
  }
};

// A piece of the file being saved. Where a new signed file embeds its document as it is, those
// bytes are the chosen file's own: the file itself takes their place, and they are not copied.
var emitted = 0, reuse = null;
self.qvEmit = function (at, n) {
  if (!parts) return;
  var start = emitted, end = emitted + n;
  emitted = end;
  if (!reuse || end <= reuse.from || start >= reuse.to) {
    parts.push(Module.HEAPU8.slice(at, at + n));
    return;
  }
  if (start < reuse.from) parts.push(Module.HEAPU8.slice(at, at + reuse.from - start));
  if (!reuse.placed) parts.push(reuse.file);
  reuse.placed = true;
  if (end > reuse.to) parts.push(Module.HEAPU8.slice(at + reuse.to - start, at + n));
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

// Hashes a plain copy as the browser streams it: copy 0 the embedded one's stored bytes, 1 the
// outside copy. Returns whether it matched; a read error ends the copy as unreadable.
async function hashCopy(gen, copy, file, offset, length) {
  Module._qv_begin(copy, length);
  var complete = true, error = "", done = 0, shown = 0;
  try {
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
      var bytes = piece.value, at = Module._qv_scratch(bytes.length);
      if (buffer) buffer = bytes.buffer;
      Module.HEAPU8.set(bytes, at);
      Module._qv_update(bytes.length);
      done += bytes.length;
      if (done - shown >= LARGEST_WINDOW) {
        progress(gen, done, length);
        shown = done;
      }
    }
  } catch (e) {
    complete = false;
    error = words(e);
  }
  progress(gen, 0, 0);
  return Module._qv_end(complete ? 1 : 0, putText(error)) === 1;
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

async function check(m) {
  var gen = m.gen, sf = m.sf;
  files = [sf];
  window_ = null;
  var loaded = Module._qv_open(sf.size, putText(sf.name)) === 1;
  if (loaded) Module._qv_validate();
  var report = json(Module._qv_report());
  postMessage({ op: "report", gen: gen, report: report, pictures: pictures(report) });
  if (!loaded) return { verdict: verdict(), note: report.problem };
  if (m.document && !(await hashCopy(gen, 1, m.document, 0, m.document.size)) && verdict().exit === 2)
    return { verdict: verdict() };
  var kind = Module._qv_embedded();
  if ((kind === 2 || kind === 3) && m.password !== "") {
    if (!Module._qv_password(putText(m.password)))
      return { verdict: { exit: 2, status: "The password holds a character that signed files cannot store.", note: "" } };
    kind = Module._qv_embedded();
  }
  var exportable = null;
  if (kind === 1 || kind === 2) {
    var offset = Module._qv_embedded_offset();
    exportable = { kind: kind, offset: offset, length: report.embeddedLength, name: report.fileName };
    if (kind === 1) await hashCopy(gen, 0, sf, offset, report.embeddedLength);
    else Module._qv_check_encrypted(0);
    window_ = null;
    if (!Module._qv_embedded_matched()) exportable = null;
  }
  return { verdict: verdict(), exportable: exportable };
}

// The encrypted embedded document decrypted again for a save: kept only when it matches again.
function exportDocument(m) {
  parts = [];
  var matched = Module._qv_check_encrypted(1) === 1;
  var blob = matched ? new Blob(parts) : null;
  parts = null;
  window_ = null;
  postMessage({ op: "exported", gen: m.gen, blob: blob });
}

function printed(m) {
  postMessage({ op: "printed", gen: m.gen, code: m.code, result: json(Module._qv_printed(putText(m.code))) });
}

// ---- signing a new document ----

function signResult() { return json(Module._qv_sign_result()); }

// The description a new signed file of the document starts with.
function signDefaults(m) {
  files = [null, m.document, null];
  window_ = null;
  Module._qv_sign_new(m.document.size, putText(m.document.name), -1);
  postMessage({ op: "sign-defaults", gen: m.gen, name: m.document.name, defaults: json(Module._qv_sign_defaults()) });
  Module._qv_sign_end(0);
}

// Everything up to the questions: the document, the private signature and the description taken;
// the questions to confirm go to the page.
// A received signed file (m.sf) is the one the last check opened; its document was checked there.
function signPrepare(m) {
  files = [m.sf, m.document, m.sig];
  window_ = null;
  var refused = function () {
    var r = signResult();
    Module._qv_sign_end(m.sf ? 1 : 0);
    postMessage({ op: "signed", gen: m.gen, exit: 2, error: r.error || "Check the signed file first.", log: r.log });
  };
  if (m.sf) {
    if (!Module._qv_sign_received(m.sig.size)) return refused();
    postMessage({ op: "sign-questions", gen: m.gen, questions: json(Module._qv_sign_questions()),
                  signer: signResult().signer });
    return;
  }
  if (!Module._qv_sign_new(m.document.size, putText(m.document.name), m.sig.size)) return refused();
  for (var i = 0; i < m.fields.length; ++i)
    if (!Module._qv_sign_field(i, putText(m.fields[i]))) return refused();
  if (!Module._qv_sign_embedding(m.embed ? 1 : 0, m.encrypt ? 1 : 0, putText(m.encryptPassword))) return refused();
  postMessage({ op: "sign-questions", gen: m.gen, questions: json(Module._qv_sign_questions()),
                signer: signResult().signer });
}

// After the person confirmed: the key unlocked, the date set, the file signed and written.
function signRun(m) {
  files = [m.sf, m.document, m.sig];
  window_ = null;
  var rc = Module._qv_sign_unlock(putText(m.password));
  var blob = null, r = null;
  if (rc === 0) {
    Module._qv_sign_date(m.when, putText(m.zone), m.gmtDifference);
    parts = [];
    emitted = 0;
    // A new signed file: its header (14 bytes), then the document embedded as it is, then the body.
    reuse = !m.sf && m.embed && !m.encrypt && m.document.size > 0
                ? { file: m.document, from: 14, to: 14 + m.document.size, placed: false } : null;
    rc = Module._qv_sign_run(m.approved ? 1 : 0);
    r = signResult();
    if (rc === 0 && !reusedRightly(r)) rc = -1;
    if (rc === 0) blob = new Blob(parts, { type: "application/octet-stream" });
    parts = null;
    reuse = null;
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
function comment(m) {
  files = [m.sf, null, m.sig];
  window_ = null;
  parts = [];
  var rc = Module._qv_comment(m.sig.size, putText(m.text));
  var blob = rc === 0 ? new Blob(parts, { type: "application/octet-stream" }) : null;
  parts = null;
  var r = signResult();
  Module._qv_sign_end(1);
  window_ = null;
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
  if (m.op === "start") {
    queue = new Promise(function (resolve) {
      Module = qvStartModule({
        wasmBinary: m.wasm,
        onRuntimeInitialized: function () {
          Module._qv_warm();
          postMessage({ op: "ready" });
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
        TASKS[m.op](m);
      }
    } catch (e) {
      if (m.op.indexOf("sign") === 0 || m.op === "comment") postMessage({ op: "signed", gen: m.gen, exit: 2, error: words(e), log: "" });
      else postMessage({ op: "failed", gen: m.gen, error: words(e) });
    }
  });
};
