// The vdat viewer: one page that reads its path and draws the view it names
// (/, /files, /file/ID, /diff, /diff/ID; ?a=1 picks the second archive).
// This file holds the helpers, the routing, the overview and the file
// list; file_view.js the view of one file (virtual_rows.js its scrolling),
// diff_view.js the diff views.
// Text that comes from an archive reaches the page only through
// textContent, never as markup; controls and invisible format characters
// are shown escaped.
"use strict";

const PAGE_SIZE = 100;
const state = { info: null, hexView: null };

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

// JSON as text: JSON escapes the C0 controls inside strings; DEL, the C1
// controls and the invisible format characters it leaves are escaped here,
// as shown() and the console escape them.
function shownJson(value) {
  return JSON.stringify(value, null, 2).replace(/[\u007f-\u009f\p{Cf}\u2028\u2029]/gu, (c) => "\\u{" + c.codePointAt(0).toString(16) + "}");
}

// Whether the number at a field path names a file, which reads in hex as
// vdat show writes it: as the record type's field descriptions say
// (record_types[].file_ids, each list index or map key written "[]"; a
// path may write a map key as ".7", as a record's JSON nests it). An entry,
// of no record type, holds its own id.
function holdsFileId(type, path) {
  const t = type ? state.info.record_types.find((r) => r.name === type) : null;
  if (!t) return path === "id";
  return t.file_ids.includes(path.replace(/\[\d+\]/g, "[]").replace(/\.(\d+)(?=$|[.[])/g, "[]"));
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

// The tab's title: the view, then the program.
function setTitle(text) { document.title = text + " — vdat"; }

// A file id inside a record, as a link to that file's view.
function fileLink(id) { return link(withArchive("/file/" + hex32(id)), hex32(id), { class: "id-link" }); }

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
  else view = ["", (root) => { setTitle("No such view"); root.append(errorPanel("No such view", { error: shown(path), kind: "NotFound" })); }];
  state.hexView = null;
  drawNav(view[0]);
  const root = el("div", { id: "view", "data-view": view[0] });
  main.replaceChildren(root);
  try {
    await view[1](root);
  } catch (e) {
    root.append(errorPanel("The view failed", { error: String(e), kind: "Other" }));
  }
  root.setAttribute("data-ready", "1");
  performance.mark("view-ready");  // when the view became usable, for the browser tests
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
  setTitle("Overview");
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

const PAGE_SIZES = [50, 100, 200, 500, 1000];
// Columns the server sorts by, and the query name of each.
const SORTABLE = { id: "id", stored: "stored", size: "size", timestamp: "timestamp" };

async function files(root) {
  const p = params();
  const index = archiveIndex();
  const prefix = p.get("prefix") || "", type = p.get("type") || "", sort = p.get("sort") || "id", digits = p.get("id") || "";
  const pageSize = PAGE_SIZES.includes(Number(p.get("limit"))) ? Number(p.get("limit")) : PAGE_SIZE;
  const offset = Math.max(0, parseInt(p.get("offset") || "0", 10) || 0);
  setTitle("Files" + (digits ? " " + shown(digits) + "…" : prefix ? " " + shown(prefix) : type ? " of type " + shown(type) : ""));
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
  const sizeSelect = el("select", { id: "page-size", onchange: (e) => update({ limit: e.target.value === String(PAGE_SIZE) ? "" : e.target.value }) },
    PAGE_SIZES.map((n) => el("option", { value: n, selected: n === pageSize, text: String(n) })));
  root.append(el("form", { class: "controls", role: "search", onsubmit: (e) => { e.preventDefault(); update({ prefix: prefixInput.value.trim() }); } },
    el("label", { for: "prefix" }, "Prefix", prefixInput),
    el("label", { for: "type" }, "Record type", typeSelect),
    el("label", { for: "sort" }, "Sort", sortSelect),
    el("label", { for: "page-size" }, "Per page", sizeSelect),
    el("button", { type: "submit", text: "Filter" })));

  // One file by its id, as vdat's commands take it (hex or decimal), or the
  // files whose ids start with the hex digits typed (0x0E0000: 0x0E000000
  // to 0x0E0000FF); the file view says so when the archive has no such file.
  const idInput = el("input", { id: "open-id", value: digits, placeholder: "0x0E00001E or 0x0E0000", size: 14, spellcheck: "false" });
  root.append(el("form", { class: "controls", id: "open-file", onsubmit: (e) => {
    e.preventDefault();
    const id = idInput.value.trim();
    if (/^0x[0-9a-f]{1,7}$/i.test(id)) update({ id });
    else if (id) go(withArchive("/file/" + encodeURIComponent(id)));
    else update({ id: "" });
  } },
    el("label", { for: "open-id" }, "File id, or its first hex digits", idInput),
    el("button", { type: "submit", text: "Open" }),
    digits ? el("button", { type: "button", text: "Clear", onclick: () => update({ id: "" }) }) : null));

  const q = new URLSearchParams({ offset, limit: pageSize, sort });
  if (prefix) q.set("prefix", prefix);
  if (type) q.set("type", type);
  if (digits) q.set("id", digits);
  const reply = await api("/api/archives/" + index + "/files?" + q);
  if (!reply.ok) { root.append(errorPanel("Cannot list the files", reply.body)); return; }
  const { total, files: list } = reply.body;
  const pages = Math.max(1, Math.ceil(total / pageSize));
  const page = Math.floor(offset / pageSize);
  const lastOffset = (pages - 1) * pageSize;
  const toPage = (n) => update({ offset: Math.min(Math.max(0, n), pages - 1) * pageSize || "" });
  const pager = () => {
    const pageInput = el("input", { type: "number", class: "page-number", min: 1, max: pages, value: Math.min(page + 1, pages), "aria-label": "Page" });
    return el("div", { class: "pager" },
      el("button", { type: "button", class: "first", disabled: offset === 0, onclick: () => toPage(0), text: "« First" }),
      el("button", { type: "button", class: "previous", disabled: offset === 0, onclick: () => toPage(Math.min(page, pages) - 1), text: "‹ Previous" }),
      el("form", { class: "inline", onsubmit: (e) => { e.preventDefault(); toPage(Number(pageInput.value) - 1); } },
        "Page ", pageInput, " of " + num(pages)),
      el("button", { type: "button", class: "next", disabled: offset + pageSize >= total, onclick: () => toPage(page + 1), text: "Next ›" }),
      el("button", { type: "button", class: "last", disabled: offset === lastOffset, onclick: () => toPage(pages - 1), text: "Last »" }),
      el("span", { class: "page-status", text: !total ? "no files match"
        : offset >= total ? "offset " + num(offset) + " is past the end: " + num(total) + " files"
        : num(offset + 1) + "–" + num(offset + list.length) + " of " + num(total) }));
  };
  root.append(pager());
  // Headers sort: a click sorts by the column, a second click turns the order.
  const [sortKey, descending] = sort.startsWith("-") ? [sort.slice(1), true] : [sort, false];
  const head = (name, numeric) => {
    const key = SORTABLE[name];
    const props = { class: numeric ? "num" : null, scope: "col" };
    if (!key) return el("th", Object.assign(props, { text: name }));
    const current = key === sortKey;
    props["aria-sort"] = current ? (descending ? "descending" : "ascending") : "none";
    return el("th", props, el("button", { type: "button", class: "sort", "data-sort": key,
      onclick: () => update({ sort: current && !descending ? "-" + key : key }) }, name, current ? (descending ? " ↓" : " ↑") : ""));
  };
  root.append(el("div", { class: "scroll" }, el("table", { id: "file-list" },
    el("thead", {}, el("tr", {}, head("id"), head("type"), head("stored", true), head("size", true), head("compressed"),
      head("timestamp", true), head("version", true))),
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
