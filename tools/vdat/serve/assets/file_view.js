// The view of one file: its entry, its record's fields as a tree and its
// bytes in hex, both drawn a screenful at a time. The page asks the server
// for the entry alone and for the fields on screen, never for the whole
// record: a record of 300,000 ids opens as fast as one of three.
"use strict";

const FIELD_PAGE = 256;       // fields asked for at once
const FIELD_ROW_PX = 24;
const HEX_ROW_PX = 20;
const HEX_CHUNK = 4096;       // bytes asked for at once (one range request)
const HEX_CHUNKS_KEPT = 64;   // 256 KiB of a file kept in the page
const COPY_LIMIT = 65536;     // bytes a copy of the selection takes at most
const READ_LIMIT = 256;       // bytes the readings decode

async function file(root, idText) {
  const index = archiveIndex();
  const base = "/api/archives/" + index + "/files/" + encodeURIComponent(idText);
  const storedView = params().get("bytes") === "stored";
  setTitle("File " + shown(idText) + (storedView ? " (stored bytes)" : ""));
  root.append(el("h1", {}, "File ", el("code", { text: shown(idText) })));
  // The first page of fields is asked for beside the entry, not after it:
  // for a large record it is most of the wait.
  const id = /^0x[0-9a-f]{1,8}$/i.test(idText) ? parseInt(idText.slice(2), 16) : /^\d{1,10}$/.test(idText) ? Number(idText) : NaN;
  const firstFields = !storedView && Number.isFinite(id) && typeOf(id) ? api(base + "/fields?offset=0&limit=" + FIELD_PAGE) : null;
  if (firstFields) firstFields.catch(() => {});  // awaited below only when the entry is there
  const reply = await api(base + "?record=0");
  const body = reply.body;
  if (!reply.ok) { root.append(errorPanel("Cannot show this file", body)); return; }
  const entry = body.entry;

  const bytesLink = (stored, text) => {
    const q = params();
    q.delete("sel");
    if (stored) q.set("bytes", "stored"); else q.delete("bytes");
    const s = q.toString();
    return link(location.pathname + (s ? "?" + s : ""), text, { "aria-current": stored === storedView ? "true" : null });
  };
  root.append(el("section", { class: "panel scroll" }, el("h2", { text: "Entry" }), el("table", { id: "entry" }, el("tbody", {},
    [["id", entry.id_hex + " (" + entry.id + ")"], ["type", entry.type || "no record type"], ["offset", hex32(entry.offset)],
     ["stored size", num(entry.stored_size)], ["expanded size", num(entry.size)], ["bit_flags", hex32(entry.bit_flags) + (entry.compressed ? " (compressed)" : "")],
     ["timestamp", num(entry.timestamp)], ["version", num(entry.version)]]
      .map(([k, v]) => el("tr", {}, el("th", { text: k }), el("td", { class: "mono", text: v }))))),
    el("p", { class: "links" }, el("span", { class: "segmented", id: "bytes-choice" }, "Show: ", bytesLink(false, "expanded bytes"), " ", bytesLink(true, "stored bytes")),
      " · Download: ", el("a", { href: base + "/raw", download: entry.id_hex + ".bin" }, "expanded"), " · ",
      el("a", { href: base + "/raw?stored=1", download: entry.id_hex + ".stored.bin" }, "stored"))));

  const layout = el("div", { class: "file-layout" });
  root.append(layout);
  const left = el("section", { class: "panel", "aria-labelledby": "h-fields" });
  const right = el("section", { class: "panel", "aria-labelledby": "h-bytes" });
  layout.append(left, right);

  let tree = null;
  let treeReady = null;
  if (storedView) {
    left.append(el("h2", { id: "h-fields", text: "Fields" }),
      el("p", { class: "muted", text: "The bytes shown are as stored" + (entry.compressed ? ", compressed" : "") + "; the fields lie in the expanded bytes." }));
  } else if (entry.type) {
    tree = new FieldTree(base + "/fields", entry.type, firstFields);
    treeReady = tree.mount(left);  // the bytes need not wait for the fields
  } else {
    left.append(el("h2", { id: "h-fields", text: "Fields" }), el("p", { class: "muted", text: "No parser reads files of this id; the bytes are shown as they are." }));
  }
  const hex = storedView ? new HexView(base + "/raw?stored=1", entry.stored_size, null)
    : new HexView(base + "/raw", entry.size ?? entry.stored_size, tree);
  if (tree) tree.hex = hex;
  right.append(el("h2", { id: "h-bytes", text: storedView ? "Stored bytes" : "Bytes" }));
  hex.mount(right);
  await Promise.all([treeReady, hex.size ? hex.load(0) : null]);
  const sel = params().get("sel");
  if (sel && /^\d+-\d+$/.test(sel)) {
    const [o, l] = sel.split("-").map(Number);
    if (o < hex.size) await hex.select(o, l, { reveal: true });
  }
}

// The record's fields in offset order, a whole before its parts, fetched a
// page at a time as they scroll into view.
class FieldTree {
  // first: the answer for the first page when it was asked for already.
  constructor(url, type, first) {
    this.url = url; this.type = type; this.pages = new Map(); this.pending = new Map();
    this.total = 0; this.current = -1; this.hex = null; this.asked = 0; this.first = first;
  }
  async mount(parent) {
    const first = await (this.first || api(this.url + "?offset=0&limit=" + FIELD_PAGE));
    const b = first.body;
    parent.append(el("h2", { id: "h-fields", text: "Fields" + (first.ok ? "" : " read before the failure") }));
    if (!first.ok) parent.append(errorPanel("This file cannot be read as " + this.type, b));
    this.total = b.total || (b.fields || []).length;
    this.pages.set(0, b.fields || []);
    if (b.truncated) {
      parent.append(el("p", { class: "note", id: "fields-cut", text: "The field list was cut at " + num(b.cut_at) +
        " list and map elements; the bytes view shows every byte." }));
    }
    if (!this.total) return;
    parent.append(el("p", { class: "muted small", text: num(this.total) + " fields" }));
    this.box = el("div", { class: "fields", id: "field-tree", tabindex: 0, role: "listbox", "aria-label": "Fields of the record; arrow keys move" });
    this.box.addEventListener("keydown", (e) => this.key(e));
    this.box.addEventListener("click", (e) => {
      if (e.target.closest("a")) return;
      const row = e.target.closest("[data-i]");
      if (row) this.pick(Number(row.dataset.i));
    });
    parent.append(this.box);
    this.rows = new VirtualRows(this.box, FIELD_ROW_PX, (i) => this.drawRow(i));
    this.rows.setCount(this.total);
  }
  field(i) {
    const page = this.pages.get(Math.floor(i / FIELD_PAGE));
    return page ? page[i % FIELD_PAGE] : undefined;
  }
  loaded() { return this.pages.size * FIELD_PAGE >= this.total && [...this.pages.values()].every((p) => p.length); }
  async load(pageIndex) {
    if (this.pages.has(pageIndex)) return;
    if (!this.pending.has(pageIndex)) {
      this.pending.set(pageIndex, api(this.url + "?offset=" + pageIndex * FIELD_PAGE + "&limit=" + FIELD_PAGE).then((r) => {
        this.pages.set(pageIndex, r.body.fields || []);
        this.pending.delete(pageIndex);
        this.rows.redraw((i) => Math.floor(i / FIELD_PAGE) === pageIndex);
      }));
    }
    await this.pending.get(pageIndex);
  }
  drawRow(i) {
    const f = this.field(i);
    if (!f) {
      this.load(Math.floor(i / FIELD_PAGE));
      return el("div", { class: "loading", "data-i": i }, el("span", { class: "path muted", text: "…" }));
    }
    const depth = (f.path.match(/[.[]/g) || []).length;
    let value;
    if (f.value === null) value = "";
    else if (typeof f.value === "string") value = shown(f.value);
    else if (holdsFileId(this.type, f.path)) value = f.path === "id" ? hex32(f.value) : fileLink(f.value);
    else value = String(f.value);
    const path = el("span", { class: "path", text: shown(f.path) });
    path.style.paddingLeft = (0.3 + depth * 0.9) + "rem";
    return el("div", { "data-i": i, "data-path": f.path, id: "field-" + i, role: "option", class: i === this.current ? "current" : "",
      "aria-selected": i === this.current ? "true" : "false", title: f.offset + "+" + f.length },
      path, el("span", { class: "value", title: typeof value === "string" && value ? value : null }, value));
  }
  // The field a click or key chose: its bytes are selected.
  pick(i) {
    const f = this.field(i);
    if (!f) return;
    ++this.asked;  // what a byte selection asked the server no longer counts
    this.mark(i);
    if (this.hex) this.hex.select(f.offset, f.length, { reveal: true, field: f });
  }
  mark(i) {
    this.current = i;
    if (!this.rows) return;
    if (i >= 0) this.box.setAttribute("aria-activedescendant", "field-" + i);
    else this.box.removeAttribute("aria-activedescendant");
    for (const [k, node] of this.rows.nodes()) {
      if (!node.dataset.path) continue;
      node.className = k === i ? "current" : "";
      node.setAttribute("aria-selected", k === i ? "true" : "false");
    }
    if (i >= 0) this.rows.reveal(i);
  }
  currentField() { return this.current >= 0 ? this.field(this.current) : null; }
  // The smallest field that holds bytes offset+length: worked out here when
  // every field is in the page, else asked of the server.
  async holding(offset, length) {
    const ask = ++this.asked;
    let index = null;
    if (this.loaded()) {
      let best = Infinity;
      for (let i = 0; i < this.total; ++i) {
        const f = this.field(i);
        if (f.offset > offset) break;
        if (f.length > 0 && f.length < best && offset + Math.max(length, 1) <= f.offset + f.length) { best = f.length; index = i; }
      }
    } else {
      const r = await api(this.url + "?limit=0&at=" + offset + "&length=" + Math.max(length, 1));
      index = r.body.holding ?? null;
      if (index !== null) await this.load(Math.floor(index / FIELD_PAGE));
    }
    if (ask !== this.asked) return undefined;  // a later selection has asked since
    this.mark(index === null ? -1 : index);
    return index === null ? null : this.field(index);
  }
  key(e) {
    const moves = { ArrowUp: -1, ArrowDown: 1, PageUp: -this.rows.visibleRows(), PageDown: this.rows.visibleRows(), Home: -Infinity, End: Infinity };
    if (!(e.key in moves) && e.key !== "Enter") return;
    e.preventDefault();
    // With no field chosen yet, the first key chooses the first on screen.
    const from = this.current < 0 ? this.rows.first : this.current;
    const step = e.key === "Enter" || (this.current < 0 && Math.abs(moves[e.key]) !== Infinity) ? 0 : moves[e.key];
    const at = Math.min(this.total - 1, Math.max(0, from + step));
    if (this.field(at)) this.pick(at);
    else this.load(Math.floor(at / FIELD_PAGE)).then(() => this.pick(at));
  }
}

// The bytes of one file in hex and as characters, 16 a row, fetched a chunk
// at a time by range requests as they scroll into view. A press selects a
// byte and never scrolls the page; a drag, shift + arrow keys or a field
// extend the selection, which shows the field holding it and its readings,
// and copies as hex.
class HexView {
  constructor(url, size, tree) {
    this.url = url; this.size = size || 0; this.tree = tree; this.chunks = new Map(); this.pending = new Map();
    this.selStart = -1; this.selEnd = -1; this.anchor = -1; this.press = null; this.field = null;
  }
  mount(parent) {
    this.status = el("span", { class: "page-status" });
    const goInput = el("input", { id: "hex-goto", size: 10, placeholder: "0x1F0 or 496", spellcheck: "false", "aria-label": "Go to offset" });
    const goForm = el("form", { class: "inline", onsubmit: (e) => {
      e.preventDefault();
      const text = goInput.value.trim();
      const at = /^0x[0-9a-f]+$/i.test(text) ? parseInt(text.slice(2), 16) : /^\d+$/.test(text) ? Number(text) : NaN;
      if (Number.isFinite(at) && at < this.size) this.select(at, 1, { reveal: true });
      else this.error.replaceChildren(errorPanel("No such offset", { error: shown(text) + " is not an offset below " + num(this.size), kind: "BadRequest" }));
    } }, goInput, el("button", { type: "submit", text: "Go" }));
    this.copyButton = el("button", { type: "button", id: "copy-hex", text: "Copy hex", disabled: true, onclick: () => this.copyToClipboard() });
    this.grid = el("div", { class: "hex", id: "hex", tabindex: 0, role: "grid", "aria-label": "Bytes of the file; arrow keys move, shift extends the selection, PageUp and PageDown scroll" });
    this.grid.addEventListener("mousedown", (e) => this.down(e));
    this.grid.addEventListener("mousemove", (e) => this.drag(e));
    this.grid.addEventListener("keydown", (e) => this.key(e));
    this.fieldLine = el("p", { id: "selected-field", class: "mono", text: this.tree ? "Select bytes, or a field." : "Select bytes." });
    this.readings = el("table", { class: "readings", id: "readings" });
    this.error = el("div");
    parent.append(el("div", { class: "pager" }, this.status, goForm, this.copyButton), this.error, this.grid,
      el("div", { class: "beside", id: "selection" }, this.fieldLine, this.readings));
    state.hexView = this;
    this.rows = new VirtualRows(this.grid, HEX_ROW_PX, (i) => this.drawRow(i));
    this.rows.onrender = (first, last) => {
      const end = Math.min(this.size, last * 16);
      this.status.textContent = this.size ? "bytes " + num(first * 16) + "–" + num(Math.max(first * 16, end - 1)) + " of " + num(this.size) : "no bytes";
    };
    this.rows.setCount(Math.ceil(this.size / 16));
    if (!this.size) this.grid.replaceChildren(el("span", { class: "muted", text: "(no bytes)" }));
    this.read();
  }
  // The byte at `offset` if its chunk is here; undefined while it is asked for.
  byte(offset) {
    const chunk = this.chunks.get(Math.floor(offset / HEX_CHUNK));
    if (!chunk) return undefined;
    const b = chunk[offset % HEX_CHUNK];
    return b === undefined ? null : b;  // null: past what the server sent
  }
  async load(c) {
    if (this.chunks.has(c)) return;
    if (!this.pending.has(c)) {
      const start = c * HEX_CHUNK, end = Math.min(this.size, start + HEX_CHUNK);
      this.pending.set(c, (async () => {
        const response = await fetch(this.url, { headers: { Range: "bytes=" + start + "-" + (end - 1) } });
        if (!response.ok) {
          // The error object whole: a range would cut it.
          const whole = await api(this.url);
          const body = whole.ok ? { error: "status " + response.status, kind: "Other" } : whole.body;
          this.error.replaceChildren(errorPanel("The bytes cannot be read", body));
          this.chunks.set(c, new Uint8Array(0));
        } else {
          // Never more than the range asked for, whatever the answer holds.
          this.chunks.set(c, new Uint8Array(await response.arrayBuffer()).slice(0, end - start));
        }
        while (this.chunks.size > HEX_CHUNKS_KEPT) this.chunks.delete(this.chunks.keys().next().value);
        this.pending.delete(c);
        const rowsOf = HEX_CHUNK / 16;
        this.rows.redraw((r) => Math.floor(r / rowsOf) === c);
        this.read();
      })());
    }
    await this.pending.get(c);
  }
  drawRow(r) {
    const start = r * 16;
    const hexCells = [], textCells = [];
    for (let i = 0; i < 16; ++i) {
      const at = start + i;
      if (at >= this.size) { hexCells.push(el("span", { class: "b", text: "  " })); continue; }
      const b = this.byte(at);
      if (b === undefined) this.load(Math.floor(at / HEX_CHUNK));
      const cls = (this.selStart <= at && at < this.selEnd ? " sel" : "") + (this.field && this.field.offset <= at && at < this.field.offset + this.field.length ? " in-field" : "");
      hexCells.push(el("span", { class: "b" + cls, "data-o": at, text: b === undefined || b === null ? "··" : hex8(b) }));
      textCells.push(el("span", { class: "c" + cls, "data-o": at, text: b === undefined || b === null ? " " : b >= 0x20 && b < 0x7f ? String.fromCharCode(b) : "." }));
    }
    return el("div", { class: "row", role: "row" }, el("span", { class: "off", text: start.toString(16).padStart(8, "0") }),
      el("span", { class: "hexcells" }, hexCells), el("span", { class: "text" }, textCells));
  }
  offsetAt(target) {
    const o = target && target.dataset ? target.dataset.o : undefined;
    return o === undefined ? null : Number(o);
  }
  down(e) {
    if (e.button !== 0) return;
    const at = this.offsetAt(e.target);
    if (at === null) return;
    // No text selection, and focus without scrolling anything into view.
    e.preventDefault();
    this.grid.focus({ preventScroll: true });
    this.press = { x: e.clientX, y: e.clientY };
    window.addEventListener("mouseup", () => { this.press = null; }, { once: true });
    if (!e.shiftKey || this.anchor < 0) this.anchor = at;
    this.select(Math.min(this.anchor, at), Math.abs(at - this.anchor) + 1, {});
  }
  drag(e) {
    if (!this.press) return;
    if (!(e.buttons & 1)) { this.press = null; return; }
    // Only a pointer that moved extends: rows redrawn under a still pointer do not.
    if (e.clientX === this.press.x && e.clientY === this.press.y) return;
    const at = this.offsetAt(e.target);
    if (at === null) return;
    this.press = { x: e.clientX, y: e.clientY };
    this.select(Math.min(this.anchor, at), Math.abs(at - this.anchor) + 1, {});
  }
  key(e) {
    if (!this.size) return;
    const rowsShown = this.rows.visibleRows() * 16;
    const moves = { ArrowLeft: -1, ArrowRight: 1, ArrowUp: -16, ArrowDown: 16, PageUp: -rowsShown, PageDown: rowsShown };
    if (e.key === "Home" || e.key === "End") moves[e.key] = e.key === "Home" ? -Infinity : Infinity;
    if (!(e.key in moves)) return;
    e.preventDefault();
    const cursor = this.selStart < 0 ? this.rows.first * 16 : (e.shiftKey ? (this.anchor === this.selStart ? this.selEnd - 1 : this.selStart) : this.selStart);
    const at = Math.min(Math.max(0, cursor + moves[e.key]), this.size - 1);
    if (!e.shiftKey || this.anchor < 0) this.anchor = at;
    this.select(Math.min(this.anchor, at), Math.abs(at - this.anchor) + 1, { reveal: true, cursor: at });
  }
  // Selects bytes offset+length; `reveal` scrolls the hex box (only it) to
  // them; `field` is the field chosen in the tree, if one was.
  async select(offset, length, how) {
    this.selStart = offset;
    this.selEnd = Math.min(this.size, offset + Math.max(length, 0));
    this.copyButton.disabled = this.selEnd <= this.selStart;
    if (how.reveal) this.rows.reveal(Math.floor((how.cursor ?? offset) / 16));
    const q = params();
    q.set("sel", offset + "-" + length);
    history.replaceState(null, "", location.pathname + "?" + q);
    for (let c = Math.floor(offset / HEX_CHUNK); c * HEX_CHUNK < Math.min(this.selEnd, offset + COPY_LIMIT); ++c) this.load(c);
    if (how.field) this.field = how.field;
    this.paint();
    this.read();
    if (how.field || !this.tree) { this.describe(how.field || null, offset, length); return; }
    const held = await this.tree.holding(offset, length);
    if (held === undefined) return;  // a later selection took over
    this.field = held;
    this.paint();
    this.describe(held, offset, length);
  }
  // Marks the selection and the field on the cells drawn, in place.
  paint() {
    const f = this.field;
    for (const node of this.rows.nodes().values()) {
      for (const cell of node.querySelectorAll("[data-o]")) {
        const o = Number(cell.dataset.o);
        cell.classList.toggle("sel", o >= this.selStart && o < this.selEnd);
        cell.classList.toggle("in-field", !!f && o >= f.offset && o < f.offset + f.length);
      }
    }
  }
  describe(f, offset, length) {
    this.fieldLine.textContent = f ? "field " + f.path + " — bytes " + f.offset + "+" + f.length
      : this.tree ? "no field holds bytes " + offset + "+" + length : "bytes " + offset + "+" + length;
  }
  // The selected bytes that are in the page, up to `limit`.
  selected(limit) {
    const out = [];
    for (let o = this.selStart; o < Math.min(this.selEnd, this.selStart + limit); ++o) {
      const b = this.byte(o);
      if (b === undefined || b === null) break;
      out.push(b);
    }
    return new Uint8Array(out);
  }
  read() {
    const n = Math.max(0, this.selEnd - this.selStart);
    const data = this.selStart >= 0 ? this.selected(READ_LIMIT) : new Uint8Array(0);
    const view = new DataView(data.buffer);
    const at = (len, fn) => (view.byteLength >= len ? String(fn(view)) : "—");
    const text = data.length ? shown(new TextDecoder("utf-8", { fatal: false }).decode(data)) : "—";
    const rows = [["selection", this.selStart < 0 ? "—" : this.selStart + "+" + n + " (" + hex32(this.selStart) + ")"], ["u8", at(1, (v) => v.getUint8(0))], ["u16", at(2, (v) => v.getUint16(0, true))],
      ["u32", at(4, (v) => v.getUint32(0, true) + " (" + hex32(v.getUint32(0, true)) + ")")], ["i32", at(4, (v) => v.getInt32(0, true))],
      ["f32", at(4, (v) => v.getFloat32(0, true))], ["text", text]];
    this.readings.replaceChildren(el("tbody", {}, rows.map(([k, v]) => el("tr", {}, el("td", { text: k }), el("td", { class: "mono reading-" + k, text: v })))));
  }
  // The selection as hex text, 16 bytes a line, as a copy gives it.
  hexText() {
    const data = this.selected(COPY_LIMIT);
    const lines = [];
    for (let i = 0; i < data.length; i += 16) lines.push(Array.from(data.subarray(i, i + 16), hex8).join(" "));
    return lines.join("\n");
  }
  async copyToClipboard() {
    try {
      await navigator.clipboard.writeText(this.hexText());
      this.copyButton.textContent = "Copied";
    } catch (e) {
      this.copyButton.textContent = "Copy failed";
    }
    setTimeout(() => { this.copyButton.textContent = "Copy hex"; }, 1500);
  }
}

// Ctrl+C (or the menu) on the hex view copies the selected bytes as hex.
document.addEventListener("copy", (e) => {
  const view = state.hexView;
  if (!view || !view.grid.isConnected || !view.grid.contains(document.activeElement) || view.selEnd <= view.selStart) return;
  e.clipboardData.setData("text/plain", view.hexText());
  e.preventDefault();
});
