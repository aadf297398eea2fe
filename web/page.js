// The verifier page: sends the chosen files to its worker, which does every check and gives every
// verdict and status text, and shows what comes back. Texts from the file are shown as text only.
(function () {
  "use strict";
  var $ = function (id) { return document.getElementById(id); };
  var sfFile = null, documentFile = null, generation = 0, ready = false;
  var pictureUrls = {}, exportInfo = null, worker = null, busy = false, printedRun = 0, focusResult = false;
  // The module with SIMD where the browser runs it (a function that returns a v128 constant
  // validates), the one without elsewhere, or when the page's address ends in #no-simd. With
  // #main-thread-read, the page reads the files for its worker as it does where the worker may not.
  var switches = location.hash.slice(1).split(",");
  var SIMD_PROBE = [0, 97, 115, 109, 1, 0, 0, 0, 1, 5, 1, 96, 0, 1, 123, 3, 2, 1, 0, 10, 22, 1, 20, 0, 253, 12,
                    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 11];
  var simd = switches.indexOf("no-simd") < 0 && WebAssembly.validate(new Uint8Array(SIMD_PROBE));
  var wasm = Uint8Array.from(atob(simd ? QUILLORA_WASM_SIMD : QUILLORA_WASM), function (c) { return c.charCodeAt(0); });
  document.documentElement.dataset.simd = String(simd);
  var workerUrl = URL.createObjectURL(new Blob([$("worker-source").textContent], { type: "text/javascript" }));
  window.quilloraWorkerMemory = 0;  // the largest size of the worker's WebAssembly memory seen

  function setText(id, text) { $(id).textContent = text; }

  // A text of the page's own as a sentence: it ends with a full stop.
  function sentence(text) { return /[.!?]$/.test(text) ? text : text + "."; }

  function progress(done, total) {
    var p = $("progress");
    p.hidden = total <= 0;
    p.max = Math.max(total, 1);
    p.value = done;
  }

  function clearPictures() {
    Object.keys(pictureUrls).forEach(function (k) { URL.revokeObjectURL(pictureUrls[k]); });
    pictureUrls = {};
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
    var url = entry.picture ? pictureUrls[entry.pictureOf] : null;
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
    if (entry.reason) lines.push(["reason", entry.reason]);
    if (entry.mark) lines.push(["mark", entry.mark]);
    lines.forEach(function (l) {
      var div = document.createElement("div");
      div.className = l[0];
      div.textContent = l[1];
      li.appendChild(div);
    });
    list.appendChild(li);
  }

  // The signers in the result, each with its verdict, date and mark; those that do not fit on the
  // screen with the answer are told as "and N more" (fitSigners).
  function showSigners(entries) {
    var list = $("signers");
    list.textContent = "";
    $("signers-more").hidden = true;
    var items = document.createDocumentFragment();
    (entries || []).forEach(function (e) {
      var li = document.createElement("li");
      li.dataset.verdict = e.verdict;
      li.dataset.valid = String(e.valid);
      var name = document.createElement("span"), words = document.createElement("span");
      name.className = "name";
      name.textContent = e.name;
      words.className = "words";
      words.textContent = e.words + (e.date ? ", " + e.date : "") + (e.verdict !== "waiting" && !e.valid ? ", not valid" : "");
      li.appendChild(name);
      li.appendChild(words);
      if (e.mark) {
        var mark = document.createElement("span");
        mark.className = "mark";
        mark.textContent = e.mark;
        li.appendChild(mark);
      }
      items.appendChild(li);
    });
    list.appendChild(items);
  }

  function fitSigners() {
    var items = $("signers").children, more = $("signers-more"), total = items.length;
    var i, shown = total;
    for (i = 0; i < total; ++i) items[i].hidden = false;
    more.hidden = true;
    if (!total) return;
    // The line "and N more" needs room below the last signer shown.
    var bottom = window.innerHeight - 2 * parseFloat(getComputedStyle(more).lineHeight || "24");
    for (i = 0; i < total; ++i) {
      if (i > 0 && items[i].getBoundingClientRect().bottom > bottom) {
        shown = i;
        break;
      }
    }
    if (shown === total) return;
    for (i = shown; i < total; ++i) items[i].hidden = true;
    more.textContent = "and " + (total - shown) + " more (see Signatures below).";
    more.hidden = false;
  }

  function showReport(r, pictures) {
    clearPictures();
    Object.keys(pictures).forEach(function (k) { pictureUrls[k] = URL.createObjectURL(pictures[k]); });
    $("details").hidden = !r.loaded;
    setText("log", r.log || "");
    showSigners([]);
    if (!r.loaded) return;
    var c = r.certificate;
    setText("certificate-company", c.company);
    setText("certificate-summary", c.summary);
    setText("certificate-id", String(c.id));
    setText("certificate-validity", c.validFrom || c.validTo ? (c.validFrom || "?") + " to " + (c.validTo || "?") : "");
    var logo = $("logo"), url = c.logo ? pictureUrls[-1] : null;
    logo.hidden = !url;
    if (url) logo.src = url; else logo.removeAttribute("src");
    var d = $("description");
    d.textContent = "";
    for (var i = 0; i + 1 < r.description.length; i += 2) addPair(d, r.description[i], r.description[i + 1]);
    setText("file-hash", r.fileHash);
    setText("full-hash", r.fullHash);
    var list = document.createDocumentFragment();
    r.entries.forEach(function (e) { showEntry(list, e); });
    showSigners(r.entries);
    $("signatures").textContent = "";
    $("signatures").appendChild(list);
    setText("comments", r.comments);
  }

  function showVerdict(v, extra) {
    var el = $("verdict");
    el.dataset.exit = String(v.exit);
    el.textContent = v.status;
    setText("verdict-counts", v.counts || "");
    var reasons = $("verdict-reasons");
    reasons.textContent = "";
    (v.reasons || []).forEach(function (t) {
      var li = document.createElement("li");
      li.textContent = t;
      reasons.appendChild(li);
    });
    // The document's note is among the reasons when the summary gives it.
    var note = extra || "";
    setText("verdict-note", note);
    var w = $("warnings");
    w.textContent = "";
    (v.warnings || []).forEach(function (t) {
      var li = document.createElement("li");
      li.textContent = "Warning: " + t + ".";
      w.appendChild(li);
    });
  }

  // The printed code is checked by the worker; #printed-result says "pending" until it answers.
  function checkPrinted() {
    var out = $("printed-result"), code = $("printed-code").value;
    delete out.dataset.exit;
    if (!ready || !code.trim() || $("verdict").dataset.state !== "done") {
      out.textContent = "";
      delete out.dataset.state;
      return;
    }
    out.dataset.state = "pending";
    worker.postMessage({ op: "printed", gen: ++printedRun, code: code });
  }

  function showPrinted(m) {
    var out = $("printed-result");
    if (m.gen !== printedRun || m.code !== $("printed-code").value) return;
    var p = m.result;
    out.dataset.exit = String(p.exit);
    out.dataset.state = "done";
    out.textContent = p.exit === 2 ? "This is not the code of a printed report."
                    : p.belongs ? "The printout belongs to this signed file."
                    : "The printout does NOT belong to this signed file.";
  }

  function finish(gen) {
    if (gen !== generation) return;
    busy = false;
    progress(0, 0);
    var el = $("verdict");
    el.dataset.state = "done";
    el.dataset.run = String(Number(el.dataset.run) + 1);
    $("check").disabled = !sfFile;
    $("check").textContent = "Check again";
    // The answer first: the result at the top of the screen, and the focus on it, unless the check
    // only followed a signing (the focus then stays where the signing left it).
    if (focusResult) {
      $("result").scrollIntoView({ block: "start" });
      el.focus({ preventScroll: true });
    }
    focusResult = false;
    fitSigners();
    checkPrinted();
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

  // ---- signing ----
  var FIELDS = ["title", "project-id", "other", "created", "version", "status"];
  var signRun = 0, signing = null, signedUrl = null, opener = null;

  function signState(state, exit, text) {
    var el = $("sign-result");
    el.dataset.state = state;
    if (exit === null) delete el.dataset.exit; else el.dataset.exit = String(exit);
    el.textContent = text;
  }

  // A question of the program as a <dialog>: resolves with the value of the button pressed
  // ("yes", "no", "ok"; Escape gives "no").
  function ask(id, textId, text) {
    return new Promise(function (resolve) {
      var d = $(id);
      setText(textId, text.replace(/\r\n/g, "\n"));
      d.returnValue = "";
      d.addEventListener("close", function () { resolve(d.returnValue || "no"); }, { once: true });
      d.showModal();
    });
  }

  // The date check with the browser's clock and time zone; the worker words it as the program does.
  var dateTextWanted = null;
  function dateCheck(gen) {
    var now = new Date(), diff = -now.getTimezoneOffset();
    var date = { when: Math.floor(now.getTime() / 1000), zone: Intl.DateTimeFormat().resolvedOptions().timeZone || "",
                 gmtDifference: diff };
    return new Promise(function (resolve) {
      dateTextWanted = resolve;
      worker.postMessage({ op: "date-text", gen: gen, zone: date.zone, gmtDifference: diff, when: date.when });
    }).then(function (text) {
      return ask("sign-date", "sign-date-text", text);
    }).then(function (answer) { return answer === "ok" ? date : null; });
  }

  function showDateText(m) {
    if (!dateTextWanted || !signing || m.gen !== signing.gen) return;
    var resolve = dateTextWanted;
    dateTextWanted = null;
    resolve(m.text);
  }

  // The description fields take the window's defaults for a newly chosen document where empty.
  function describeDocument() {
    if (!ready || !documentFile || sfFile) return;
    worker.postMessage({ op: "sign-defaults", gen: 0, document: documentFile });
  }

  function showDefaults(m) {
    if (!documentFile || documentFile.name !== m.name || sfFile) return;
    FIELDS.forEach(function (id, i) { if (!$(id).value && m.defaults[i]) $(id).value = m.defaults[i]; });
  }

  function clearSigned() {
    var a = $("signed-download");
    if (signedUrl) URL.revokeObjectURL(signedUrl);
    signedUrl = null;
    a.hidden = true;
    a.removeAttribute("href");
    a.removeAttribute("download");
  }

  function sign(approved) {
    if (!ready || signing) return;
    clearSigned();
    var sig = $("sig-file").files[0] || null;
    if (!sfFile && !documentFile) return signState("done", 2, "Choose the document to sign.");
    if (!sig) return signState("done", 2, "You do not have a Signature (*.SIG) loaded.");
    // A received file is signed once its check has ended: the worker knows what it found.
    if (sfFile && (busy || $("verdict").dataset.state !== "done"))
      return signState("done", 3, "Wait for the check of the signed file to end.");
    opener = document.activeElement;
    signing = { gen: ++signRun, approved: approved, sf: sfFile, document: documentFile, sig: sig,
                embed: $("embed").checked, encrypt: $("embed").checked && $("encrypt").checked };
    signState("running", null, "Preparing the signature...");
    $("sign-approved").disabled = $("sign-rejected").disabled = true;
    worker.postMessage({ op: "sign-prepare", gen: signing.gen, sf: sfFile, document: documentFile, sig: sig,
                         fields: FIELDS.map(function (id) { return $(id).value; }),
                         embed: signing.embed, encrypt: signing.encrypt,
                         encryptPassword: $("encrypt").checked ? $("encrypt-password").value : "" });
  }

  // A comment on the received file, under the private signature's name, as the comments screen
  // adds it.
  function addComment() {
    if (!ready || signing) return;
    clearSigned();
    var sig = $("sig-file").files[0] || null;
    if (!sfFile) return signState("done", 2, "Choose the signed file to comment on.");
    if (!sig) return signState("done", 2, "Please load your private signature (*.SIG) first: comments are added under its name.");
    if (busy || $("verdict").dataset.state !== "done") return signState("done", 3, "Wait for the check of the signed file to end.");
    if (!$("comment-text").value.trim()) return signState("done", 2, "Write the comment first.");
    opener = document.activeElement;
    signing = { gen: ++signRun, sf: sfFile, sig: sig, comment: true };
    signState("running", null, "Adding the comment...");
    $("sign-approved").disabled = $("sign-rejected").disabled = $("add-comment").disabled = true;
    worker.postMessage({ op: "comment", gen: signing.gen, sf: sfFile, sig: sig, text: $("comment-text").value });
  }

  function signEnded() {
    signing = null;
    dateTextWanted = null;
    $("sign-approved").disabled = $("sign-rejected").disabled = $("add-comment").disabled = false;
    // The focus goes back to the button that started the signing and its dialogs.
    if (opener && document.contains(opener)) opener.focus();
    opener = null;
  }

  async function confirmSigning(m) {
    var s = signing;
    if (!s || m.gen !== s.gen) return;
    for (var i = 0; i < m.questions.length; ++i) {
      if (await ask("sign-question", "sign-question-text", m.questions[i]) !== "yes") return cancelSigning();
    }
    var date = await dateCheck(s.gen);
    if (!date) return cancelSigning();
    signState("running", null, "Signing " + (s.sf || s.document).name + "...");
    worker.postMessage({ op: "sign", gen: s.gen, sf: s.sf, document: s.document, sig: s.sig, approved: s.approved,
                         embed: s.embed, encrypt: s.encrypt,
                         password: $("sig-password").value, when: date.when, zone: date.zone,
                         gmtDifference: date.gmtDifference });
  }

  function cancelSigning() {
    worker.postMessage({ op: "sign-cancel", gen: signing.gen, received: !!signing.sf });
    signState("cancelled", null, "Nothing was signed.");
    var received = signing.sf;
    signEnded();
    if (received && received === sfFile) check(false);
  }

  function showSigned(m) {
    if (!signing || m.gen !== signing.gen) return;
    var received = signing.sf, commented = signing.comment;
    signEnded();
    // The worker let go of the received file's check: it is checked anew, as it was read.
    if (received && received === sfFile) check(false);
    setText("sign-log", m.log || "");
    if (m.exit !== 0 || !m.blob) {
      signState("done", m.exit || 2, sentence(m.error || "Error Could not sign."));
      return;
    }
    var a = $("signed-download");
    signedUrl = URL.createObjectURL(m.blob);
    a.href = signedUrl;
    // A received file keeps its name, as the program saves it in place.
    var name = received ? received.name : m.name;
    a.download = name;
    a.textContent = "Save the signed file " + name;
    a.hidden = false;
    if (commented) $("comment-text").value = "";
    signState("done", 0, (commented ? "Comment added." : "Signed.") + " Save the signed file and send it on yourself: this page stores nothing, sends nothing and sends no notification.");
  }

  // A piece of a file the worker may not read, read here and handed over (the buffer moves, it is
  // not copied). A worker replaced meanwhile gets nothing.
  function readForWorker(m) {
    var asking = worker;
    m.file.slice(m.start, m.end).arrayBuffer().then(function (buffer) {
      if (asking === worker) asking.postMessage({ op: "bytes", id: m.id, buffer: buffer }, [buffer]);
    }, function (e) {
      if (asking === worker)
        asking.postMessage({ op: "bytes", id: m.id, error: (e && e.message) || String(e), name: (e && e.name) || "" });
    });
  }

  function onMessage(event) {
    var m = event.data;
    if (m.op === "read") return readForWorker(m);
    if (m.op === "ready") {
      document.documentElement.dataset.read = m.mainThreadRead ? "main-thread" : "worker";
      return started();
    }
    if (m.op === "printed") return showPrinted(m);
    if (m.op === "sign-defaults") return showDefaults(m);
    if (m.op === "sign-questions") return confirmSigning(m);
    if (m.op === "date-text") return showDateText(m);
    if (m.op === "signed") return showSigned(m);
    if (m.gen !== generation) return;
    if (m.op === "progress") {
      window.quilloraWorkerMemory = Math.max(window.quilloraWorkerMemory, m.memory);
      progress(m.done, m.total);
    } else if (m.op === "report") {
      showReport(m.report, m.pictures);
    } else if (m.op === "done") {
      exportInfo = m.exportable;
      $("export").disabled = !exportInfo;
      showVerdict(m.verdict, m.note);
      finish(m.gen);
    } else if (m.op === "failed") {
      // What stopped the module may have left it unusable: the next check gets a fresh one.
      showVerdict({ exit: 2, status: sentence("The file could not be read: " + m.error), note: "" });
      finish(m.gen);
      startWorker();
    } else if (m.op === "exported") {
      $("export").disabled = !exportInfo;
      if (m.blob) download(m.blob, exportInfo.name);
    }
  }

  // A worker that stopped (out of memory, say) ends its check as unreadable; a new one takes over.
  // One that never started says so and is not started again.
  function onError(event) {
    if (event.preventDefault) event.preventDefault();
    var gen = generation, wasBusy = busy;
    if (!ready) {
      $("verdict").textContent = "The page could not start: " + (event.message || "its worker stopped") + ".";
      return;
    }
    startWorker();
    if (wasBusy) {
      showVerdict({ exit: 2, status: "The check stopped: " + (event.message || "the page ran out of memory") + ".", note: "" });
      finish(gen);
    }
  }

  function startWorker() {
    if (worker) worker.terminate();
    if (signing) {
      signState("done", 2, "The signing stopped: nothing was signed.");
      signEnded();
    }
    exportInfo = null;  // the new worker holds no check to save from
    $("export").disabled = true;
    worker = new Worker(workerUrl);
    worker.onmessage = onMessage;
    worker.onerror = onError;
    worker.postMessage({ op: "start", wasm: wasm, mainThreadRead: switches.indexOf("main-thread-read") >= 0 });
  }

  // A check the person started moves the focus to its result (focus false: one after a signing).
  function check(focus) {
    if (!ready || !sfFile) return;
    focusResult = focus !== false;
    // A check still running is given up: its worker goes, and a fresh one takes the new check.
    if (busy) startWorker();
    var gen = ++generation, el = $("verdict");
    busy = true;
    el.dataset.state = "running";
    el.textContent = "Checking " + sfFile.name + "...";
    delete el.dataset.exit;
    $("export").disabled = true;
    exportInfo = null;
    worker.postMessage({ op: "check", gen: gen, sf: sfFile, document: documentFile, password: $("password").value });
  }

  // The embedded document, saved only once its hash matched: a plain copy as stored, an encrypted
  // one decrypted again and saved only when it matches again.
  function exportDocument() {
    if (!exportInfo || busy) return;
    var info = exportInfo;
    if (info.kind === 1) return download(sfFile.slice(info.offset, info.offset + info.length), info.name);
    $("export").disabled = true;
    worker.postMessage({ op: "export", gen: generation });
  }

  $("sf-file").addEventListener("change", function () {
    sfFile = this.files[0] || null;
    check();
  });
  $("document-file").addEventListener("change", function () {
    documentFile = this.files[0] || null;
    describeDocument();
    check();
  });
  $("sign-approved").addEventListener("click", function () { sign(true); });
  $("sign-rejected").addEventListener("click", function () { sign(false); });
  $("add-comment").addEventListener("click", addComment);
  $("embed").addEventListener("change", function () {
    $("encrypt").disabled = !this.checked;
    $("encrypt-password").disabled = !this.checked || !$("encrypt").checked;
  });
  $("encrypt").addEventListener("change", function () { $("encrypt-password").disabled = !this.checked; });
  $("check").addEventListener("click", function () { check(); });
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

  function started() {
    if (ready) return;
    ready = true;
    var el = $("verdict");
    el.dataset.state = "ready";
    el.textContent = "Choose a signed file.";
    if ($("sf-file").files.length) {
      sfFile = $("sf-file").files[0];
      check();
    }
  }
  startWorker();
})();
