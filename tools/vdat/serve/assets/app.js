// The vdat viewer: one page that reads its path and draws the view it names
// (/, /files, /file/ID, /diff, /diff/ID; ?a=1 picks the second archive).
// Text that comes from an archive reaches the page only through
// textContent, never as markup; controls and invisible format characters
// are shown escaped.
"use strict";

const PAGE_SIZE = 100;
const HEX_PAGE = 4096;  // bytes of one hex page: 256 rows of 16
const state = { info: null };

// ---- DOM helpers: elements are built, never parsed from strings ----

function el(tag, props, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(props || {})) {
    if (value === undefined || value === null || value === false) continue;
    if (key === "class") node.className = value;
    else if (key === "text") node.textContent = value;
    else if (key.startsWith("on")) node.addEventListener(key.slice(2), value);
    else node.setAttribute(key, value === true ? "" : String(value));
  }
  for (const child of children.flat()) {
    if (child === null || child === undefined || child === false) continue;
    node.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
  return node;
}

// Archive text as vdat shows it: C0 and C1 controls, DEL and invisible
// format characters (Cf, line and paragraph separators) escaped as \u{..}.
function shown(text) {
  return String(text).replace(/[\p{Cc}\p{Cf}\u2028\u2029\\]/gu, (c) =>
    c === "\\" ? "\\\\" : "\\u{" + c.codePointAt(0).toString(16) + "}");
}

// JSON as text: JSON escapes the controls inside strings; the invisible
// format characters it leaves are escaped here.
function shownJson(value) {
  return JSON.stringify(value, null, 2).replace(/[\p{Cf}\u2028\u2029]/gu, (c) => "\\u{" + c.codePointAt(0).toString(16) + "}");
}

// The fields that hold a file id, which read in hex as vdat show writes
// them: every record's id and a RenderTexture's textures.
function holdsFileId(type, path) {
  return path === "id" || (type === "RenderTexture" && /^textures\[\d+\]$/.test(path));
}
function hex32(n) { return "0x" + (n >>> 0).toString(16).toUpperCase().padStart(8, "0"); }
function hex8(n) { return n.toString(16).toUpperCase().padStart(2, "0"); }
function num(n) { return n === null || n === undefined ? "?" : Number(n).toLocaleString("en-US"); }
function bytes(n) {
  if (n === null || n === undefined) return "?";
  const units = ["B", "KiB", "MiB", "GiB"];
  let v = Number(n), u = 0;
  while (v >= 1024 && u < units.length - 1) { v /= 1024; ++u; }
  return (u === 0 ? v : v.toFixed(1)) + " " + units[u];
}
function pct(part, whole) { return whole ? (100 * part / whole).toFixed(1) + " %" : "0 %"; }

function params() { return new URLSearchParams(location.search); }
function archiveIndex() { return params().get("a") === "1" && state.info.archives.length > 1 ? 1 : 0; }
function withArchive(path, index) {
  const i = index === undefined ? archiveIndex() : index;
  if (i === 0) return path;
  return path + (path.includes("?") ? "&" : "?") + "a=" + i;
}

async function api(path) {
  const response = await fetch(path, { headers: { Accept: "application/json" } });
  let body;
  try { body = await response.json(); } catch (e) { body = { error: "the server's answer is not JSON", kind: "Other" }; }
  return { status: response.status, ok: response.ok, body };
}

function errorPanel(title, body) {
  return el("div", { class: "error", role: "alert" },
    el("strong", { text: title }),
    el("span", { class: "error-sentence", text: shown(body.error || "unknown error") }),
    body.kind ? el("span", { class: "muted", text: " (" + body.kind + ")" }) : null);
}

function typeOf(id) {
  for (const t of state.info.record_types) if (((id & t.mask) >>> 0) === t.value) return t.name;
  return null;
}

// ---- navigation ----

function link(href, text, props) {
  return el("a", Object.assign({ href, onclick: (e) => {
    if (e.ctrlKey || e.metaKey || e.shiftKey || e.button !== 0) return;
    e.preventDefault();
    go(href);
  } }, props || {}), text);
}

function go(href, replace) {
  if (replace) history.replaceState(null, "", href); else history.pushState(null, "", href);
  route();
}

function drawNav(current) {
  const nav = document.getElementById("nav");
  nav.replaceChildren(
    el("span", { class: "brand", text: "vdat" }),
    link(withArchive("/"), "Overview", { "aria-current": current === "overview" ? "page" : null }),
    link(withArchive("/files"), "Files", { "aria-current": current === "files" ? "page" : null }),
    ...(state.info.diff ? [link("/diff", "Diff", { "aria-current": current === "diff" ? "page" : null })] : []));
  if (state.info.archives.length > 1 && current !== "diff") {
    const select = el("select", { "aria-label": "Archive", onchange: (e) => {
      const p = params();
      if (e.target.value === "1") p.set("a", "1"); else p.delete("a");
      const q = p.toString();
      go(location.pathname + (q ? "?" + q : ""));
    } });
    state.info.archives.forEach((a, i) => {
      select.append(el("option", { value: i, selected: i === archiveIndex() }, (i === 0 ? "old: " : "new: ") + shown(a.path)));
    });
    nav.append(select);
  }
}

async function route() {
  const main = document.getElementById("main");
  if (!state.info) {
    const reply = await api("/api/archives");
    if (!reply.ok) { main.replaceChildren(errorPanel("Cannot load the archives", reply.body)); return; }
    state.info = reply.body;
  }
  const path = location.pathname;
  let view;
  let m;
  if (path === "/") view = ["overview", overview];
  else if (path === "/files") view = ["files", files];
  else if ((m = path.match(/^\/file\/([^/]+)$/))) view = ["files", (root) => file(root, decodeURIComponent(m[1]))];
  else if (path === "/diff") view = ["diff", diff];
  else if ((m = path.match(/^\/diff\/([^/]+)$/))) view = ["diff", (root) => diffFile(root, decodeURIComponent(m[1]))];
  else view = ["", (root) => root.append(errorPanel("No such view", { error: path, kind: "NotFound" }))];
  drawNav(view[0]);
  const root = el("div", { id: "view", "data-view": view[0] });
  main.replaceChildren(root);
  try {
    await view[1](root);
  } catch (e) {
    root.append(errorPanel("The view failed", { error: String(e), kind: "Other" }));
  }
  root.setAttribute("data-ready", "1");
}

window.addEventListener("popstate", route);
document.addEventListener("DOMContentLoaded", route);

// ---- overview ----

const BLOCK_COLOURS = {
  unreached: [210, 213, 218], header: [32, 37, 43], directory: [123, 31, 162], data: [26, 95, 180],
  compressed: [46, 125, 50], free: [255, 255, 255], fragmented: [230, 81, 0], damaged: [179, 38, 30],
};

async function overview(root) {
  const index = archiveIndex();
  const a = state.info.archives[index];
  const h = a.header;
  root.append(el("h1", {}, "Overview of ", el("code", { text: shown(a.path) })));

  const header = el("table", {}, el("tbody", {},
    [["block size", num(h.block_size)], ["file size (header)", num(h.file_size) + " (" + bytes(h.file_size) + ")"],
     ["archive size", num(a.archive_size) + " (" + bytes(a.archive_size) + ")"],
     ["version string", shown(h.version_string)], ["version string (hex)", h.version_string_hex],
     ["root offset", hex32(h.root_offset)], ["free blocks", num(h.free_count)],
     ["dataset / subset", h.dataset + " / " + h.subset], ["engine / game version", h.engine_version + " / " + h.game_version],
     ["version minor", num(h.version_minor)], ["magic", hex32(h.magic)]]
      .map(([k, v]) => el("tr", {}, el("th", { text: k }), el("td", { class: "mono", text: v })))));
  const f = a.files, c = a.compressed;
  const totals = el("table", {}, el("tbody", {},
    [["files", num(f.count)], ["stored bytes", bytes(f.stored_bytes)], ["expanded bytes", bytes(f.bytes)],
     ["compressed files", num(c.count) + " (" + pct(c.count, f.count) + " of files)"],
     ["compressed share", pct(c.stored_bytes, f.stored_bytes) + " of stored bytes; they expand " + bytes(c.stored_bytes) + " → " + bytes(c.bytes)]]
      .map(([k, v]) => el("tr", {}, el("th", { text: k }), el("td", { text: v })))));
  root.append(el("div", { class: "grid" },
    el("section", { class: "panel", "aria-labelledby": "h-header" }, el("h2", { id: "h-header", text: "Header" }), header),
    el("section", { class: "panel", "aria-labelledby": "h-totals" }, el("h2", { id: "h-totals", text: "Files" }), totals)));

  const maxType = Math.max(1, ...a.by_type.map((r) => r.bytes));
  const typeRows = a.by_type.map((r) => el("tr", {},
    el("td", {}, link(withArchive("/files?type=" + (r.type || "other")), r.type || "other types")),
    el("td", { class: "num", text: num(r.count) }), el("td", { class: "num", text: bytes(r.bytes) }),
    el("td", { class: "bar-cell" }, barOf(r.bytes / maxType))));
  const maxPrefix = Math.max(1, ...a.by_prefix.map((r) => r.bytes));
  const prefixRows = a.by_prefix.map((r) => el("tr", {},
    el("td", {}, link(withArchive("/files?prefix=" + r.prefix), r.prefix)),
    el("td", { class: "num", text: num(r.count) }), el("td", { class: "num", text: bytes(r.bytes) }),
    el("td", { class: "bar-cell" }, barOf(r.bytes / maxPrefix))));
  const head = (first) => el("thead", {}, el("tr", {}, el("th", { text: first }), el("th", { class: "num", text: "files" }),
    el("th", { class: "num", text: "bytes" }), el("th", { text: "share", class: "visually-plain" })));
  root.append(el("div", { class: "grid" },
    el("section", { class: "panel scroll" }, el("h2", { text: "By record type" }), el("table", { id: "by-type" }, head("type"), el("tbody", {}, typeRows))),
    el("section", { class: "panel scroll" }, el("h2", { text: "By top-byte prefix" }), el("table", { id: "by-prefix" }, head("prefix"), el("tbody", {}, prefixRows)))));

  const mapCanvas = el("canvas", { id: "block-map", width: 512, height: 64, role: "img", "aria-label": "Block map of the archive file" });
  const mapNote = el("p", { class: "muted", text: "Reading the block chains…" });
  const sizeCanvas = el("canvas", { id: "size-chart", width: 640, height: 220, role: "img", "aria-label": "Distribution of file sizes" });
  root.append(el("div", { class: "grid" },
    el("section", { class: "panel" }, el("h2", { text: "Block map" }), mapCanvas, mapNote,
      el("div", { class: "legend" }, Object.entries(BLOCK_COLOURS).map(([name, rgb]) => {
        const s = el("span", { text: name });
        s.style.setProperty("--swatch", "rgb(" + rgb.join(",") + ")");
        return s;
      }))),
    el("section", { class: "panel" }, el("h2", { text: "File sizes" }), sizeCanvas,
      el("p", { class: "muted", text: "Files by expanded size, in powers of two." }))));
  drawSizes(sizeCanvas, a.size_distribution);

  const reply = await api("/api/archives/" + index + "/blocks");
  if (!reply.ok) { mapNote.replaceWith(errorPanel("No block map", reply.body)); return; }
  drawBlocks(mapCanvas, reply.body);
  const counts = reply.body.counts;
  mapNote.textContent = num(reply.body.block_count) + " blocks of " + num(reply.body.block_size) + " bytes; one pixel a block, row by row. " +
    Object.entries(counts).filter(([, n]) => n).map(([k, n]) => k + " " + num(n)).join(", ");
}

function barOf(fraction) {
  const bar = el("div", { class: "bar" });
  bar.style.width = Math.max(0.5, 100 * fraction).toFixed(1) + "%";
  return bar;
}

function drawBlocks(canvas, map) {
  const n = map.block_count;
  const width = Math.max(64, Math.min(1024, Math.ceil(Math.sqrt(n * 4) / 16) * 16));
  const height = Math.max(1, Math.ceil(n / width));
  canvas.width = width;
  canvas.height = height;
  const ctx = canvas.getContext("2d");
  const image = ctx.createImageData(width, height);
  const palette = map.classes.map((name) => BLOCK_COLOURS[name] || [0, 0, 0]);
  const codes = map.blocks;
  const px = image.data;
  for (let i = 0; i < n; ++i) {
    const rgb = palette[codes.charCodeAt(i) - 48] || [0, 0, 0];
    px[i * 4] = rgb[0]; px[i * 4 + 1] = rgb[1]; px[i * 4 + 2] = rgb[2]; px[i * 4 + 3] = 255;
  }
  ctx.putImageData(image, 0, 0);
}

function drawSizes(canvas, rows) {
  const ctx = canvas.getContext("2d");
  const w = canvas.width, h = canvas.height, pad = 28;
  ctx.clearRect(0, 0, w, h);
  if (!rows.length) return;
  const max = Math.max(...rows.map((r) => r.count));
  const bw = (w - pad) / rows.length;
  ctx.font = "11px sans-serif";
  rows.forEach((r, i) => {
    const bh = max ? (h - 2 * pad) * r.count / max : 0;
    ctx.fillStyle = "#1a5fb4";
    ctx.fillRect(pad + i * bw + 1, h - pad - bh, Math.max(1, bw - 2), bh);
    ctx.fillStyle = "#5c6166";
    if (i % Math.ceil(rows.length / 8) === 0) ctx.fillText(bytes(r.min), pad + i * bw, h - pad + 14);
  });
  ctx.fillText(num(max) + " files", 2, 12);
}

// ---- files ----

async function files(root) {
  const p = params();
  const index = archiveIndex();
  const prefix = p.get("prefix") || "", type = p.get("type") || "", sort = p.get("sort") || "id";
  const offset = Math.max(0, parseInt(p.get("offset") || "0", 10) || 0);
  root.append(el("h1", { text: "Files" }));

  const update = (changes) => {
    const q = params();
    for (const [k, v] of Object.entries(changes)) { if (v === "" || v === null) q.delete(k); else q.set(k, v); }
    if (!("offset" in changes)) q.delete("offset");
    const s = q.toString();
    go("/files" + (s ? "?" + s : ""));
  };
  const prefixInput = el("input", { id: "prefix", value: prefix, placeholder: "0x0E or 0x0E00", size: 10, spellcheck: "false" });
  const typeSelect = el("select", { id: "type", onchange: (e) => update({ type: e.target.value }) },
    el("option", { value: "", text: "any" }),
    state.info.record_types.map((t) => el("option", { value: t.name, selected: t.name === type, text: t.name })),
    el("option", { value: "other", selected: type === "other", text: "other" }));
  const sortSelect = el("select", { id: "sort", onchange: (e) => update({ sort: e.target.value }) },
    [["id", "id ↑"], ["-id", "id ↓"], ["size", "size ↑"], ["-size", "size ↓"], ["stored", "stored ↑"], ["-stored", "stored ↓"],
     ["timestamp", "timestamp ↑"], ["-timestamp", "timestamp ↓"]].map(([v, t]) => el("option", { value: v, selected: v === sort, text: t })));
  root.append(el("form", { class: "controls", role: "search", onsubmit: (e) => { e.preventDefault(); update({ prefix: prefixInput.value.trim() }); } },
    el("label", { for: "prefix" }, "Prefix", prefixInput),
    el("label", { for: "type" }, "Record type", typeSelect),
    el("label", { for: "sort" }, "Sort", sortSelect),
    el("button", { type: "submit", text: "Filter" })));

  // One file by its id, as vdat's commands take it (hex or decimal); the
  // file view says so when the archive has no such file.
  const idInput = el("input", { id: "open-id", placeholder: "0x0E00001E", size: 12, spellcheck: "false" });
  root.append(el("form", { class: "controls", id: "open-file", onsubmit: (e) => {
    e.preventDefault();
    const id = idInput.value.trim();
    if (id) go(withArchive("/file/" + encodeURIComponent(id)));
  } },
    el("label", { for: "open-id" }, "File id", idInput),
    el("button", { type: "submit", text: "Open" })));

  const q = new URLSearchParams({ offset, limit: PAGE_SIZE, sort });
  if (prefix) q.set("prefix", prefix);
  if (type) q.set("type", type);
  const reply = await api("/api/archives/" + index + "/files?" + q);
  if (!reply.ok) { root.append(errorPanel("Cannot list the files", reply.body)); return; }
  const { total, files: list } = reply.body;
  const pager = () => el("div", { class: "pager" },
    el("button", { type: "button", disabled: offset === 0, onclick: () => update({ offset: Math.max(0, offset - PAGE_SIZE) }), text: "← Previous" }),
    el("span", { class: "page-status", text: total ? (num(offset + 1) + "–" + num(Math.min(total, offset + list.length)) + " of " + num(total)) : "no files match" }),
    el("button", { type: "button", disabled: offset + PAGE_SIZE >= total, onclick: () => update({ offset: offset + PAGE_SIZE }), text: "Next →" }));
  root.append(pager());
  root.append(el("div", { class: "scroll" }, el("table", { id: "file-list" },
    el("thead", {}, el("tr", {}, ["id", "type", "stored", "size", "compressed", "timestamp", "version"].map((t, i) =>
      el("th", { class: i >= 2 && i !== 4 ? "num" : null, text: t })))),
    el("tbody", {}, list.map((f) => el("tr", {},
      el("td", { class: "mono" }, link(withArchive("/file/" + f.id_hex), f.id_hex)),
      el("td", { text: f.type || "" }),
      el("td", { class: "num", text: num(f.stored_size) }),
      el("td", { class: "num", text: num(f.size) }),
      el("td", { text: f.compressed ? "yes" : "" }),
      el("td", { class: "num", text: num(f.timestamp) }),
      el("td", { class: "num", text: num(f.version) })))))));
  if (list.length > 20) root.append(pager());
}

// ---- one file ----

async function file(root, idText) {
  const index = archiveIndex();
  const base = "/api/archives/" + index + "/files/" + encodeURIComponent(idText);
  root.append(el("h1", {}, "File ", el("code", { text: shown(idText) })));
  const reply = await api(base);
  const body = reply.body;
  if (!reply.ok && !body.entry) { root.append(errorPanel("Cannot show this file", body)); return; }
  const entry = body.entry;
  if (!reply.ok) root.append(errorPanel("This file cannot be " + (body.type ? "read as " + body.type : "read"), body));

  root.append(el("section", { class: "panel scroll" }, el("h2", { text: "Entry" }), el("table", { id: "entry" }, el("tbody", {},
    [["id", entry.id_hex + " (" + entry.id + ")"], ["type", entry.type || "no record type"], ["offset", hex32(entry.offset)],
     ["stored size", num(entry.stored_size)], ["expanded size", num(entry.size)], ["bit_flags", hex32(entry.bit_flags) + (entry.compressed ? " (compressed)" : "")],
     ["timestamp", num(entry.timestamp)], ["version", num(entry.version)]]
      .map(([k, v]) => el("tr", {}, el("th", { text: k }), el("td", { class: "mono", text: v }))))),
    el("p", {}, el("a", { href: base + "/raw", download: entry.id_hex + ".bin" }, "Download expanded bytes"), " · ",
      el("a", { href: base + "/raw?stored=1", download: entry.id_hex + ".stored.bin" }, "Download stored bytes"))));

  const layout = el("div", { class: "file-layout" });
  root.append(layout);
  const left = el("section", { class: "panel", "aria-labelledby": "h-fields" });
  const right = el("section", { class: "panel", "aria-labelledby": "h-bytes" });
  layout.append(left, right);

  let fields = [];
  if (entry.type) {
    const fr = await api(base + "/fields");
    fields = fr.body.fields || [];
    left.append(el("h2", { id: "h-fields", text: "Fields" + (fr.ok ? "" : " read before the failure") }));
  } else {
    left.append(el("h2", { id: "h-fields", text: "Fields" }), el("p", { class: "muted", text: "No parser reads files of this id; the bytes are shown as they are." }));
  }
  const hex = new HexView(base + "/raw", entry.size ?? entry.stored_size, fields);
  const list = el("ul", { class: "fields", id: "field-tree" });
  for (const f of fields) {
    const depth = (f.path.match(/[.[]/g) || []).length;
    const value = f.value === null ? "" : typeof f.value === "string" ? shown(f.value)
      : holdsFileId(entry.type, f.path) ? hex32(f.value) : String(f.value);
    const button = el("button", { type: "button", "data-path": f.path, title: f.offset + "+" + f.length,
      onclick: () => hex.select(f.offset, f.length, true) },
      el("span", { class: "path", text: f.path }), el("span", { class: "value", text: value }));
    button.style.paddingLeft = (0.3 + depth * 0.9) + "rem";
    f.button = button;
    list.append(el("li", {}, button));
  }
  if (fields.length) left.append(list);
  right.append(el("h2", { id: "h-bytes", text: "Bytes" }));
  await hex.mount(right);
  const sel = params().get("sel");
  if (sel && /^\d+-\d+$/.test(sel)) {
    const [o, l] = sel.split("-").map(Number);
    hex.select(o, l, true);
  }
}

// Hex view of one file, a page at a time (HTTP range requests); a
// selection of bytes shows the smallest field that holds it, and readings.
class HexView {
  constructor(url, size, fields) {
    this.url = url; this.size = size || 0; this.fields = fields; this.page = 0; this.data = null;
    this.selStart = -1; this.selEnd = -1; this.anchor = -1;
  }
  async mount(parent) {
    this.status = el("span", { class: "page-status" });
    this.prev = el("button", { type: "button", text: "← Previous", onclick: () => this.show(this.page - 1) });
    this.next = el("button", { type: "button", text: "Next →", onclick: () => this.show(this.page + 1) });
    this.grid = el("div", { class: "hex", id: "hex", tabindex: 0, role: "grid", "aria-label": "Bytes of the file; arrow keys move, shift extends the selection" });
    this.grid.addEventListener("mousedown", (e) => this.pointer(e, false));
    this.grid.addEventListener("mouseover", (e) => { if (e.buttons === 1) this.pointer(e, true); });
    this.grid.addEventListener("keydown", (e) => this.key(e));
    this.field = el("p", { id: "selected-field", class: "mono", text: "Select bytes, or a field." });
    this.readings = el("table", { class: "readings", id: "readings" });
    this.error = el("div");
    parent.append(el("div", { class: "pager" }, this.prev, this.status, this.next), this.error, this.grid, this.field, this.readings);
    await this.show(0);
  }
  pages() { return Math.max(1, Math.ceil(this.size / HEX_PAGE)); }
  async show(page) {
    page = Math.min(Math.max(0, page), this.pages() - 1);
    const start = page * HEX_PAGE, end = Math.min(this.size, start + HEX_PAGE);
    this.page = page;
    this.prev.disabled = page === 0;
    this.next.disabled = page >= this.pages() - 1;
    this.status.textContent = "bytes " + num(start) + "–" + num(Math.max(start, end - 1)) + " of " + num(this.size) + " (page " + (page + 1) + " of " + this.pages() + ")";
    if (end <= start) { this.data = new Uint8Array(0); this.grid.replaceChildren(el("span", { class: "muted", text: "(no bytes)" })); return; }
    const response = await fetch(this.url, { headers: { Range: "bytes=" + start + "-" + (end - 1) } });
    if (!response.ok) {
      // The error object whole: a range would cut it.
      const whole = await api(this.url);
      const body = whole.ok ? { error: "status " + response.status, kind: "Other" } : whole.body;
      this.error.replaceChildren(errorPanel("The bytes cannot be read", body));
      this.grid.replaceChildren();
      return;
    }
    this.data = new Uint8Array(await response.arrayBuffer());
    this.base = start;
    this.draw();
  }
  draw() {
    const rows = [];
    for (let r = 0; r < this.data.length; r += 16) {
      const hexCells = [], textCells = [];
      for (let i = 0; i < 16; ++i) {
        const at = this.base + r + i;
        if (r + i < this.data.length) {
          const b = this.data[r + i];
          hexCells.push(el("span", { class: "b", "data-o": at, text: hex8(b) }));
          textCells.push(el("span", { class: "c", "data-o": at, text: b >= 0x20 && b < 0x7f ? String.fromCharCode(b) : "." }));
        } else {
          hexCells.push(el("span", { class: "b", text: "  " }));
        }
      }
      rows.push(el("div", { class: "row", role: "row" }, el("span", { class: "off", text: (this.base + r).toString(16).padStart(8, "0") }),
        el("span", {}, hexCells), el("span", {}, textCells)));
    }
    this.grid.replaceChildren(...rows);
    this.paint();
  }
  paint() {
    const f = this.current;
    for (const cell of this.grid.querySelectorAll("[data-o]")) {
      const o = Number(cell.dataset.o);
      cell.classList.toggle("sel", o >= this.selStart && o < this.selEnd);
      cell.classList.toggle("in-field", !!f && o >= f.offset && o < f.offset + f.length);
    }
  }
  pointer(e, extend) {
    const o = e.target.dataset && e.target.dataset.o;
    if (o === undefined) return;
    e.preventDefault();
    this.grid.focus();
    const at = Number(o);
    if (!extend || this.anchor < 0) this.anchor = at;
    this.select(Math.min(this.anchor, at), Math.abs(at - this.anchor) + 1, false, true);
  }
  key(e) {
    const moves = { ArrowLeft: -1, ArrowRight: 1, ArrowUp: -16, ArrowDown: 16 };
    if (e.key === "PageDown") { e.preventDefault(); this.show(this.page + 1); return; }
    if (e.key === "PageUp") { e.preventDefault(); this.show(this.page - 1); return; }
    if (!(e.key in moves)) return;
    e.preventDefault();
    const cursor = this.selStart < 0 ? this.base : (e.shiftKey ? (this.anchor === this.selStart ? this.selEnd - 1 : this.selStart) : this.selStart);
    const at = Math.min(Math.max(0, cursor + moves[e.key]), this.size - 1);
    if (!e.shiftKey || this.anchor < 0) this.anchor = at;
    this.select(Math.min(this.anchor, at), Math.abs(at - this.anchor) + 1, true, true);
  }
  async select(offset, length, scroll, fromBytes) {
    this.selStart = offset;
    this.selEnd = offset + Math.max(length, 0);
    // The smallest field that holds the whole selection.
    let best = null;
    for (const f of this.fields) {
      if (f.length > 0 && f.offset <= offset && offset + Math.max(length, 1) <= f.offset + f.length && (!best || f.length < best.length)) best = f;
    }
    if (!fromBytes) best = this.fields.find((f) => f.offset === offset && f.length === length) || best;
    this.current = best;
    for (const f of this.fields) if (f.button) f.button.classList.toggle("current", f === best);
    if (best && best.button && fromBytes) best.button.scrollIntoView({ block: "nearest" });
    this.field.textContent = best ? "field " + best.path + " — bytes " + best.offset + "+" + best.length : "no field holds bytes " + offset + "+" + length;
    const page = Math.floor(offset / HEX_PAGE);
    if (page !== this.page) await this.show(page); else this.paint();
    if (scroll) {
      const cell = this.grid.querySelector('[data-o="' + offset + '"]');
      if (cell) cell.scrollIntoView({ block: "nearest" });
    }
    this.read();
    const q = params();
    q.set("sel", offset + "-" + length);
    history.replaceState(null, "", location.pathname + "?" + q);
  }
  read() {
    const start = this.selStart - this.base, n = this.selEnd - this.selStart;
    const view = this.data && start >= 0 && start < this.data.length ? new DataView(this.data.buffer, this.data.byteOffset + start, Math.min(n, this.data.length - start)) : null;
    const at = (len, fn) => (view && view.byteLength >= len ? String(fn(view)) : "—");
    let text = "—";
    if (view) {
      const chosen = new Uint8Array(view.buffer, view.byteOffset, Math.min(view.byteLength, 256));
      text = shown(new TextDecoder("utf-8", { fatal: false }).decode(chosen));
    }
    const rows = [["selection", this.selStart + "+" + n], ["u8", at(1, (v) => v.getUint8(0))], ["u16", at(2, (v) => v.getUint16(0, true))],
      ["u32", at(4, (v) => v.getUint32(0, true) + " (" + hex32(v.getUint32(0, true)) + ")")], ["i32", at(4, (v) => v.getInt32(0, true))],
      ["f32", at(4, (v) => v.getFloat32(0, true))], ["text", text]];
    this.readings.replaceChildren(el("tbody", {}, rows.map(([k, v]) => el("tr", {}, el("td", { text: k }), el("td", { class: "mono reading-" + k, text: v })))));
  }
}

// ---- diff ----

const CLASSES = ["added", "removed", "changed", "metadata", "unreadable"];

async function diff(root) {
  root.append(el("h1", { text: "What changed" }));
  if (!state.info.diff) { root.append(errorPanel("No diff", { error: "start vdat serve with two archives, OLD and NEW", kind: "NoDiff" })); return; }
  root.append(el("p", { class: "muted", text: "Comparing the archives…" }));
  const reply = await api("/api/diff");
  root.lastChild.remove();
  if (!reply.ok) { root.append(errorPanel("Cannot compare the archives", reply.body)); return; }
  const d = reply.body;
  root.append(el("p", {}, "old ", el("code", { text: shown(d.old) }), " → new ", el("code", { text: shown(d.new) })));
  root.append(el("table", { id: "diff-summary" }, el("tbody", {},
    CLASSES.map((c) => el("tr", {}, el("th", { class: "class-" + c, text: c }), el("td", { class: "num", text: num(d.summary[c]) }))),
    el("tr", {}, el("th", { text: "unchanged" }), el("td", { class: "num", text: num(d.summary.unchanged) })))));
  for (const c of CLASSES) {
    const items = d[c] || [];
    if (!items.length) continue;
    const groups = new Map();
    for (const item of items) {
      const t = item.type || typeOf(item.id) || "other";
      if (!groups.has(t)) groups.set(t, []);
      groups.get(t).push(item);
    }
    const section = el("section", { class: "panel diff-class", id: "class-" + c }, el("h2", { class: "class-" + c, text: c + " (" + num(items.length) + ")" }));
    for (const [t, group] of groups) {
      section.append(el("h3", { text: t + " (" + num(group.length) + ")" }));
      const shownItems = group.slice(0, 500);
      section.append(el("ul", {}, shownItems.map((item) => el("li", {}, diffItem(c, item)))));
      if (group.length > shownItems.length) section.append(el("p", { class: "muted", text: "and " + num(group.length - shownItems.length) + " more (vdat diff lists them all)" }));
    }
    root.append(section);
  }
}

function diffItem(c, item) {
  const id = hex32(item.id);
  const target = c === "added" ? withArchive("/file/" + id, 1) : c === "removed" ? "/file/" + id : "/diff/" + id;
  let detail = "";
  if (c === "added") detail = num(item.size) + " bytes";
  else if (c === "removed") detail = num(item.size) + " bytes";
  else if (c === "changed") detail = num(item.old_size) + " → " + num(item.new_size) + " bytes" + (item.record_changes ? ", " + item.record_changes.length + " field change(s)" : "");
  else if (c === "metadata") detail = item.fields.map((f) => f + " " + item.old[f] + " → " + item.new[f]).join(", ");
  else if (c === "unreadable") detail = item.side + ": " + shown(item.error || "");
  return el("span", {}, link(target, id, { class: "mono" }), " ", el("span", { class: "muted", text: detail }));
}

async function diffFile(root, idText) {
  root.append(el("h1", {}, "Changes in ", el("code", { text: shown(idText) })));
  const [oldReply, newReply, diffReply] = await Promise.all([
    api("/api/archives/0/files/" + encodeURIComponent(idText)), api("/api/archives/1/files/" + encodeURIComponent(idText)), api("/api/diff")]);
  const id = (oldReply.body.entry || newReply.body.entry || {}).id;
  const item = diffReply.ok && id !== undefined ? CLASSES.flatMap((c) => (diffReply.body[c] || []).map((x) => [c, x])).find(([, x]) => x.id === id) : null;
  root.append(el("p", {}, item ? el("span", { class: "class-" + item[0], text: item[0] }) : "unchanged", " · ",
    link("/file/" + idText, "old file"), " · ", link(withArchive("/file/" + idText, 1), "new file")));
  if (item && item[1].record_changes) {
    root.append(el("section", { class: "panel" }, el("h2", { text: "Fields that differ" }),
      // The line vdat diff --records writes, with its text escaped by vdat.
      el("ul", { id: "record-changes" }, item[1].record_changes.map((ch) => el("li", { class: "mono", text: ch.text })))));
  }
  const side = (title, reply) => el("section", { class: "panel" }, el("h2", { text: title }),
    reply.ok ? el("pre", { class: "json", text: shownJson(reply.body.record !== undefined ? reply.body.record : reply.body.entry) })
      : errorPanel("Not readable here", reply.body));
  root.append(el("div", { class: "side" }, side("old", oldReply), side("new", newReply)));
  if (oldReply.body.entry && newReply.body.entry) await byteDiff(root, idText, oldReply.body.entry, newReply.body.entry);
}

async function byteDiff(root, idText, oldEntry, newEntry) {
  const limit = 1 << 20;
  const fetchBytes = async (i) => {
    const size = Math.min(limit, (i === 0 ? oldEntry : newEntry).size ?? 0);
    if (size === 0) return new Uint8Array(0);
    const r = await fetch("/api/archives/" + i + "/files/" + encodeURIComponent(idText) + "/raw", { headers: { Range: "bytes=0-" + (size - 1) } });
    return r.ok ? new Uint8Array(await r.arrayBuffer()) : null;
  };
  const [a, b] = await Promise.all([fetchBytes(0), fetchBytes(1)]);
  if (!a || !b) return;
  let first = -1;
  for (let i = 0; i < Math.max(a.length, b.length); ++i) if (a[i] !== b[i]) { first = i; break; }
  const section = el("section", { class: "panel", id: "byte-diff" }, el("h2", { text: "Bytes" }));
  if (first < 0) { section.append(el("p", { text: "The first " + num(Math.min(a.length, limit)) + " bytes are the same." })); root.append(section); return; }
  section.append(el("p", { id: "first-difference", text: "first differing byte at offset " + first + " (" + hex32(first) + ")" }));
  const from = Math.max(0, (first & ~15) - 32);
  const rows = (data) => {
    const out = [];
    for (let r = from; r < Math.min(from + 128, data.length); r += 16) {
      out.push(el("div", { class: "row" }, el("span", { class: "off", text: r.toString(16).padStart(8, "0") }),
        el("span", {}, Array.from(data.slice(r, r + 16)).map((x, i) => el("span", { class: "b" + ((a[r + i] !== b[r + i]) ? " diffbyte" : ""), text: hex8(x) })))));
    }
    return el("div", { class: "hex" }, out);
  };
  section.append(el("div", { class: "side" }, el("div", {}, el("h3", { text: "old" }), rows(a)), el("div", {}, el("h3", { text: "new" }), rows(b))));
  root.append(section);
}
