// The verifier page: reads the chosen files in slices and hands them to the module, which does
// every check and gives every verdict and status text. Texts from the file are shown as text only.
(function () {
  "use strict";
  var SLICE = 8 << 20;  // bytes read at once; the next slice is read while this one is hashed
  var $ = function (id) { return document.getElementById(id); };
  var sfFile = null, documentFile = null, generation = 0, ready = false;
  var pictureUrls = [], exportInfo = null;

  function setText(id, text) { $(id).textContent = text; }

  function json(pointer) { return JSON.parse(Module.UTF8ToString(pointer)); }

  // Bytes into the module's scratch buffer; returns its address.
  function put(bytes) {
    var at = Module._qv_scratch(bytes.length);
    Module.HEAPU8.set(bytes, at);
    return at;
  }

  function text(s) {
    var encoded = new TextEncoder().encode(s), z = new Uint8Array(encoded.length + 1);
    z.set(encoded);
    return put(z);
  }

  function readSlice(file, offset, length) {
    return file.slice(offset, offset + length).arrayBuffer().then(function (b) { return new Uint8Array(b); });
  }

  function progress(done, total) {
    var p = $("progress");
    p.hidden = total <= 0;
    p.max = Math.max(total, 1);
    p.value = done;
  }

  // Reads `length` bytes of file from offset on and hands each slice to take(); the next slice is
  // being read while one is taken. Resolves to the number of bytes read (fewer at the file's end).
  async function readRange(file, offset, length, gen, take) {
    var done = 0;
    var next = length > 0 ? readSlice(file, offset, Math.min(SLICE, length)) : null;
    while (done < length) {
      var piece = await next;
      if (gen !== generation) throw new Error("stale");
      var wanted = Math.min(SLICE, length - done);
      var more = piece.length === wanted && done + piece.length < length;
      if (more) next = readSlice(file, offset + done + piece.length, Math.min(SLICE, length - done - piece.length));
      take(piece);
      done += piece.length;
      progress(done, length);
      if (!more) break;
    }
    return done;
  }

  // Hashes one copy of the document: copy 0 the embedded one, 1 the outside copy. Returns whether
  // it matched; a read error ends the copy as unreadable.
  async function hashCopy(copy, file, offset, length, gen, keep) {
    Module._qv_begin(copy, length, keep ? 1 : 0);
    var complete = true, error = "";
    try {
      await readRange(file, offset, length, gen, function (piece) {
        put(piece);
        Module._qv_update(piece.length);
        if (keep) keep(Module.HEAPU8.slice(Module._qv_plain(), Module._qv_plain() + Module._qv_plain_size()));
      });
    } catch (e) {
      if (gen !== generation) throw e;
      complete = false;
      error = e && e.message ? e.message : String(e);
    }
    progress(0, 0);
    return Module._qv_end(complete ? 1 : 0, text(error)) === 1;
  }

  function clearPictures() {
    pictureUrls.forEach(function (u) { if (u) URL.revokeObjectURL(u); });
    pictureUrls = [];
  }

  function picture(index) {
    if (pictureUrls[index + 1]) return pictureUrls[index + 1];
    var size = Module._qv_picture_size(index);
    if (!size) return null;
    var at = Module._qv_picture(index);
    var url = URL.createObjectURL(new Blob([Module.HEAPU8.slice(at, at + size)], { type: "image/jpeg" }));
    pictureUrls[index + 1] = url;
    return url;
  }

  function addPair(list, label, value) {
    var dt = document.createElement("dt"), dd = document.createElement("dd");
    dt.textContent = label;
    dd.textContent = value;
    list.appendChild(dt);
    list.appendChild(dd);
  }

  function showEntry(list, entry) {
    var li = document.createElement("li");
    li.dataset.verdict = entry.verdict;
    li.dataset.valid = String(entry.valid);
    li.dataset.demonstration = String(entry.demonstration);
    var url = entry.picture ? picture(entry.pictureOf) : null;
    if (url) {
      var img = document.createElement("img");
      img.loading = "lazy";
      img.src = url;
      img.alt = "Picture of " + entry.name;
      li.appendChild(img);
    }
    var lines = [["name", entry.name], ["title", entry.title], ["words", entry.words + (entry.date ? ", " + entry.date : "")],
                 [entry.valid ? "valid" : "invalid", entry.valid ? "Valid" : "Not valid"],
                 ["certificate", entry.certificate]];
    if (entry.demonstration) lines.push(["mark", "Demonstration signature: anyone can make it, it proves nothing"]);
    lines.forEach(function (l) {
      var div = document.createElement("div");
      div.className = l[0];
      div.textContent = l[1];
      li.appendChild(div);
    });
    list.appendChild(li);
  }

  function showReport(r) {
    clearPictures();
    $("details").hidden = !r.loaded;
    setText("log", r.log || "");
    if (!r.loaded) return;
    var c = r.certificate;
    setText("certificate-company", c.company);
    setText("certificate-summary", c.summary);
    setText("certificate-id", String(c.id));
    setText("certificate-validity", c.validFrom || c.validTo ? (c.validFrom || "?") + " to " + (c.validTo || "?") : "");
    var logo = $("logo"), url = c.logo ? picture(-1) : null;
    logo.hidden = !url;
    if (url) logo.src = url; else logo.removeAttribute("src");
    var d = $("description");
    d.textContent = "";
    for (var i = 0; i + 1 < r.description.length; i += 2) addPair(d, r.description[i], r.description[i + 1]);
    setText("file-hash", r.fileHash);
    setText("full-hash", r.fullHash);
    var list = document.createDocumentFragment();
    r.entries.forEach(function (e) { showEntry(list, e); });
    $("signatures").textContent = "";
    $("signatures").appendChild(list);
    setText("comments", r.comments);
  }

  function showVerdict(v, extra) {
    var el = $("verdict");
    el.dataset.exit = String(v.exit);
    el.textContent = v.status;
    setText("verdict-note", extra || v.note || "");
    var w = $("warnings");
    w.textContent = "";
    (v.warnings || []).forEach(function (t) {
      var li = document.createElement("li");
      li.textContent = "Warning: " + t + ".";
      w.appendChild(li);
    });
    checkPrinted();
  }

  function checkPrinted() {
    var out = $("printed-result"), code = $("printed-code").value;
    if (!ready || !code.trim() || $("verdict").dataset.state !== "done") {
      out.textContent = "";
      delete out.dataset.exit;
      return;
    }
    var p = json(Module._qv_printed(text(code)));
    out.dataset.exit = String(p.exit);
    out.textContent = p.exit === 2 ? "This is not the code of a printed report."
                    : p.belongs ? "The printout belongs to this signed file."
                    : "The printout does NOT belong to this signed file.";
  }

  function finish(gen) {
    if (gen !== generation) return;
    var el = $("verdict");
    el.dataset.state = "done";
    el.dataset.run = String(Number(el.dataset.run) + 1);
    $("check").disabled = !sfFile;
    checkPrinted();
  }

  async function readContainer(gen) {
    Module._qv_open(sfFile.size);
    var offset, tooLarge = 0;
    while ((offset = Module._qv_next_read()) >= 0) {
      var length = Module._qv_next_length();
      if (length > Module._qv_max_held()) { tooLarge = length; break; }
      var bytes = await readSlice(sfFile, offset, length);
      if (gen !== generation) throw new Error("stale");
      put(bytes);
      Module._qv_supply(offset, bytes.length);
    }
    Module._qv_validate();
    var report = json(Module._qv_report(tooLarge));
    showReport(report);
    return report;
  }

  async function check() {
    if (!ready || !sfFile) return;
    var gen = ++generation, el = $("verdict");
    el.dataset.state = "running";
    el.textContent = "Checking " + sfFile.name + "...";
    delete el.dataset.exit;
    $("export").disabled = true;
    exportInfo = null;
    try {
      var report = await readContainer(gen);
      if (!report.loaded) return showVerdict(json(Module._qv_verdict()), report.problem);
      if (documentFile && !(await hashCopy(1, documentFile, 0, documentFile.size, gen)) &&
          json(Module._qv_verdict()).exit === 2) return showVerdict(json(Module._qv_verdict()));
      var kind = Module._qv_embedded();
      if ((kind === 2 || kind === 3) && $("password").value !== "") {
        if (!Module._qv_password(text($("password").value)))
          return showVerdict({ exit: 2, status: "The password holds a character that signed files cannot store.", note: "" });
        kind = Module._qv_embedded();
      }
      if (kind === 1 || kind === 2) {
        var offset = Module._qv_embedded_offset();
        exportInfo = { kind: kind, offset: offset, length: report.embeddedLength, name: report.fileName };
        await hashCopy(0, sfFile, offset, report.embeddedLength, gen);
        $("export").disabled = !Module._qv_embedded_matched();
      }
      showVerdict(json(Module._qv_verdict()));
    } catch (e) {
      if (gen !== generation) return;
      showVerdict({ exit: 2, status: "The file could not be read: " + (e && e.message ? e.message : String(e)), note: "" });
    } finally {
      progress(0, 0);
      finish(gen);
    }
  }

  function download(blob, name) {
    var a = document.createElement("a"), url = URL.createObjectURL(blob);
    a.href = url;
    a.download = name;
    document.body.appendChild(a);
    a.click();
    a.remove();
    setTimeout(function () { URL.revokeObjectURL(url); }, 60000);
  }

  // The embedded document, saved only once its hash matched: a plain copy as stored, an encrypted
  // one decrypted again and saved only when it matches again.
  async function exportDocument() {
    if (!exportInfo || !Module._qv_embedded_matched()) return;
    var info = exportInfo, gen = generation;
    if (info.kind === 1) return download(sfFile.slice(info.offset, info.offset + info.length), info.name);
    var parts = [];
    $("export").disabled = true;
    try {
      if (await hashCopy(0, sfFile, info.offset, info.length, gen, function (p) { parts.push(p); }))
        download(new Blob(parts), info.name);
    } finally {
      if (gen === generation) $("export").disabled = !Module._qv_embedded_matched();
    }
  }

  $("sf-file").addEventListener("change", function () {
    sfFile = this.files[0] || null;
    check();
  });
  $("document-file").addEventListener("change", function () {
    documentFile = this.files[0] || null;
    check();
  });
  $("check").addEventListener("click", check);
  $("password").addEventListener("keydown", function (e) { if (e.key === "Enter") check(); });
  $("export").addEventListener("click", exportDocument);
  $("printed-code").addEventListener("input", checkPrinted);

  var zone = $("drop-zone");
  zone.addEventListener("dragover", function (e) { e.preventDefault(); zone.classList.add("dragging"); });
  zone.addEventListener("dragleave", function () { zone.classList.remove("dragging"); });
  zone.addEventListener("drop", function (e) {
    e.preventDefault();
    zone.classList.remove("dragging");
    if (e.dataTransfer.files.length) {
      sfFile = e.dataTransfer.files[0];
      check();
    }
  });

  window.quilloraReady = function () {
    ready = true;
    var el = $("verdict");
    el.dataset.state = "ready";
    el.textContent = "Choose a signed file.";
    if ($("sf-file").files.length) {
      sfFile = $("sf-file").files[0];
      check();
    }
  };
  if (Module.calledRun) window.quilloraReady();
})();
