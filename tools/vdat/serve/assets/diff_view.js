// The diff views: what changed between the two archives (/diff), and one
// file's two versions (/diff/ID) with their fields side by side, aligned and
// the differing lines marked, as a diff viewer shows them.
"use strict";

const CLASSES = ["added", "removed", "changed", "metadata", "unreadable"];
const LIST_FIRST = 500;      // items of a group drawn before "show all"
const CONTEXT_LINES = 3;     // unchanged lines kept around a difference
const ALIGN_CELLS = 4000000; // most cells of the alignment table; past it lines pair by position
const DIFF_ROWS_FIRST = 2000;

async function diff(root) {
  setTitle("Diff");
  root.append(el("h1", { text: "What changed" }));
  if (!state.info.diff) { root.append(errorPanel("No diff", { error: "start vdat serve with two archives, OLD and NEW", kind: "NoDiff" })); return; }
  root.append(el("p", { class: "muted", text: "Comparing the archives…" }));
  const reply = await api("/api/diff");
  root.lastChild.remove();
  if (!reply.ok) { root.append(errorPanel("Cannot compare the archives", reply.body)); return; }
  const d = reply.body;
  root.append(el("p", { class: "paths" }, "old ", el("code", { text: shown(d.old) }), " → new ", el("code", { text: shown(d.new) })));
  const header = d.header || [];
  const differing = CLASSES.reduce((n, c) => n + (d.summary[c] || 0), 0);
  if (!differing && !header.length) {
    root.append(el("p", { id: "no-differences", class: "plain", text: "No differences: both archives hold the same " + num(d.summary.unchanged) + " files, with the same bytes and entries." }));
    return;
  }
  root.append(el("table", { id: "diff-summary" }, el("tbody", {},
    CLASSES.map((c) => el("tr", {}, el("th", { class: "class-" + c, text: c }), el("td", { class: "num", text: num(d.summary[c]) }))),
    el("tr", {}, el("th", { text: "unchanged" }), el("td", { class: "num", text: num(d.summary.unchanged) })))));
  if (header.length) {
    // The lines vdat diff writes for them, in its words.
    root.append(el("section", { class: "panel scroll", id: "header-changes" }, el("h2", { text: "Header fields that differ" }),
      el("ul", { class: "diff-items" }, header.map((h) => el("li", { class: "mono", text: h.text })))));
  }
  if (!differing) return;

  // Every item of every class, each with the text the filter looks in.
  const items = CLASSES.flatMap((c) => (d[c] || []).map((item) => {
    const type = item.type || typeOf(item.id) || "other";
    const detail = diffDetail(item);
    return { c, item, type, detail, text: (hex32(item.id) + " " + type + " " + detail).toLowerCase() };
  }));
  const filter = el("input", { id: "diff-filter", type: "search", placeholder: "0x0E00, RenderTexture, timestamp…", spellcheck: "false", value: params().get("q") || "" });
  const count = el("span", { class: "muted", id: "diff-filter-count" });
  root.append(el("form", { class: "controls", role: "search", onsubmit: (e) => e.preventDefault() },
    el("label", { for: "diff-filter" }, "Filter", filter), count));
  const lists = el("div", { id: "diff-lists" });
  root.append(lists);
  const expanded = new Set();
  const draw = () => {
    const words = filter.value.trim().toLowerCase().split(/\s+/).filter(Boolean);
    const matching = items.filter((x) => words.every((w) => x.text.includes(w)));
    count.textContent = words.length ? num(matching.length) + " of " + num(items.length) + " files match" : num(items.length) + " files";
    const sections = [];
    for (const c of CLASSES) {
      const ofClass = matching.filter((x) => x.c === c);
      if (!ofClass.length) continue;
      const groups = new Map();
      for (const x of ofClass) {
        if (!groups.has(x.type)) groups.set(x.type, []);
        groups.get(x.type).push(x);
      }
      const section = el("section", { class: "panel diff-class", id: "class-" + c }, el("h2", { class: "class-" + c, text: c + " (" + num(ofClass.length) + ")" }));
      for (const [t, group] of groups) {
        const key = c + "/" + t;
        const whole = expanded.has(key) || group.length <= LIST_FIRST;
        const drawn = whole ? group : group.slice(0, LIST_FIRST);
        section.append(el("h3", { text: t + " (" + num(group.length) + ")" }),
          el("ul", { class: "diff-items" }, drawn.map((x) => el("li", {}, diffItem(x)))));
        if (!whole) {
          section.append(el("button", { type: "button", class: "show-all", text: "Show all " + num(group.length),
            onclick: () => { expanded.add(key); draw(); } }));
        }
      }
      sections.push(section);
    }
    if (!sections.length) sections.push(el("p", { class: "muted", text: "No file matches the filter." }));
    lists.replaceChildren(...sections);
  };
  let timer = 0;
  filter.addEventListener("input", () => {
    clearTimeout(timer);
    timer = setTimeout(() => {
      const q = params();
      if (filter.value) q.set("q", filter.value); else q.delete("q");
      const s = q.toString();
      history.replaceState(null, "", location.pathname + (s ? "?" + s : ""));
      draw();
    }, 120);
  });
  draw();
}

// What vdat diff writes after the file's id (sizes, the entry fields that
// differ, the record type, why it could not be read), in its words.
function diffDetail(item) {
  return item.text + (item.record_changes ? ", " + item.record_changes.length + " field change(s)" : "");
}

function diffItem(x) {
  const id = hex32(x.item.id);
  const target = x.c === "added" ? withArchive("/file/" + id, 1) : x.c === "removed" ? "/file/" + id : "/diff/" + id;
  return el("span", {}, link(target, id, { class: "mono" }), " ", el("span", { class: "muted", text: x.detail }));
}

async function diffFile(root, idText) {
  setTitle("Diff of " + shown(idText));
  root.append(el("h1", {}, "Changes in ", el("code", { text: shown(idText) })));
  const [oldReply, newReply, diffReply] = await Promise.all([
    api("/api/archives/0/files/" + encodeURIComponent(idText)), api("/api/archives/1/files/" + encodeURIComponent(idText)), api("/api/diff")]);
  const id = (oldReply.body.entry || newReply.body.entry || {}).id;
  const item = diffReply.ok && id !== undefined ? CLASSES.flatMap((c) => (diffReply.body[c] || []).map((x) => [c, x])).find(([, x]) => x.id === id) : null;
  root.append(el("p", {}, item ? el("span", { class: "class-" + item[0], text: item[0] }) : "unchanged",
    ...(item ? [" ", el("span", { class: "mono", id: "difference", text: item[1].text })] : []), " · ",
    link("/file/" + idText, "old file"), " · ", link(withArchive("/file/" + idText, 1), "new file")));
  if (item && item[1].record_changes) {
    root.append(el("section", { class: "panel" }, el("h2", { text: "Fields that differ" }),
      // The lines vdat diff --records writes, with their text escaped by vdat.
      el("ul", { id: "record-changes" }, [...(item[1].notes || []), ...item[1].record_changes.map((ch) => ch.text)].map((text) => el("li", { class: "mono", text })))));
  }
  const type = oldReply.body.type || newReply.body.type;
  const sideOf = (reply) => reply.ok ? (reply.body.record !== undefined ? reply.body.record : reply.body.entry) : undefined;
  const [before, after] = [sideOf(oldReply), sideOf(newReply)];
  const section = el("section", { class: "panel", id: "side-by-side" }, el("h2", { text: "Side by side" }));
  for (const [title, reply] of [["old", oldReply], ["new", newReply]]) {
    if (!reply.ok) section.append(errorPanel(title + ": not readable here", reply.body));
  }
  section.append(sideBySide(before === undefined ? [] : recordLines(before, type), after === undefined ? [] : recordLines(after, type)));
  root.append(section);
  root.append(el("details", { class: "panel", id: "records-json" }, el("summary", { text: "Both records as JSON" }),
    el("div", { class: "side" }, [["old", oldReply], ["new", newReply]].map(([title, reply]) => el("div", {}, el("h3", { text: title }),
      reply.ok ? el("pre", { class: "json", text: recordJson(sideOf(reply), type) }) : el("p", { class: "muted", text: "not readable" }))))));
  if (oldReply.body.entry && newReply.body.entry) await byteDiff(root, idText, oldReply.body.entry, newReply.body.entry);
}

// A record (or an entry) as JSON text for a person, in JSON.stringify's
// layout: file ids, and an entry's bit_flags, in hex as vdat diff writes
// them; texts escaped as shownJson escapes them.
function recordJson(value, type) {
  const walk = (v, path, indent) => {
    const inner = indent + "  ";
    if (Array.isArray(v)) {
      if (!v.length) return "[]";
      return "[\n" + v.map((x, i) => inner + walk(x, path + "[" + i + "]", inner)).join(",\n") + "\n" + indent + "]";
    }
    if (v !== null && typeof v === "object") {
      const keys = Object.keys(v);
      if (!keys.length) return "{}";
      return "{\n" + keys.map((k) => inner + shownJson(k) + ": " + walk(v[k], path ? path + "." + k : k, inner)).join(",\n") + "\n" + indent + "}";
    }
    const hex = holdsFileId(type, path) || path === "bit_flags";
    return typeof v === "number" && hex ? hex32(v) : shownJson(v);
  };
  return walk(value, "", "");
}

// A record as lines to compare: one a field, indented by depth, list
// elements as "- value" so that an inserted element shifts no other line;
// file ids in hex as vdat show writes them.
function recordLines(value, type) {
  const out = [];
  const scalar = (v, path) => typeof v === "string" ? '"' + shown(v).replace(/"/g, '\\"') + '"'
    : typeof v === "number" && holdsFileId(type, path) ? hex32(v) : String(v);
  const walk = (v, label, path, depth) => {
    if (out.length > 2000000) return;  // bounded whatever the record holds
    if (Array.isArray(v)) {
      out.push({ depth, path, text: label + "[" + num(v.length) + "]" });
      v.forEach((x, i) => walk(x, "- ", path + "[" + i + "]", depth + 1));
    } else if (v !== null && typeof v === "object") {
      const keys = Object.keys(v);
      out.push({ depth, path, text: label + "{" + num(keys.length) + "}" });
      for (const k of keys) walk(v[k], shown(k) + ": ", path ? path + "." + k : k, depth + 1);
    } else {
      out.push({ depth, path, text: label + scalar(v, path) });
    }
  };
  if (value !== null && typeof value === "object" && !Array.isArray(value)) {
    for (const k of Object.keys(value)) walk(value[k], shown(k) + ": ", k, 0);
  } else {
    walk(value, "", "", 0);
  }
  return out;
}

// Aligns two lists of lines: [kind, oldIndex, newIndex] with kind "same",
// "removed" or "added"; common ends first, then the longest common
// subsequence of what is left while its table stays small, else by position.
function alignLines(a, b) {
  const key = (x) => x.depth + "\u0000" + x.text;
  const ka = a.map(key), kb = b.map(key);
  let head = 0;
  while (head < ka.length && head < kb.length && ka[head] === kb[head]) ++head;
  let tail = 0;
  while (tail < ka.length - head && tail < kb.length - head && ka[ka.length - 1 - tail] === kb[kb.length - 1 - tail]) ++tail;
  const ops = [];
  for (let i = 0; i < head; ++i) ops.push(["same", i, i]);
  const n = ka.length - head - tail, m = kb.length - head - tail;
  if (n * m <= ALIGN_CELLS && n > 0 && m > 0) {
    const w = m + 1;
    const lcs = new Uint16Array((n + 1) * w);
    for (let i = n - 1; i >= 0; --i) {
      for (let j = m - 1; j >= 0; --j) {
        lcs[i * w + j] = ka[head + i] === kb[head + j] ? lcs[(i + 1) * w + j + 1] + 1 : Math.max(lcs[(i + 1) * w + j], lcs[i * w + j + 1]);
      }
    }
    let i = 0, j = 0;
    while (i < n && j < m) {
      if (ka[head + i] === kb[head + j]) { ops.push(["same", head + i, head + j]); ++i; ++j; }
      else if (lcs[(i + 1) * w + j] >= lcs[i * w + j + 1]) ops.push(["removed", head + i++, -1]);
      else ops.push(["added", -1, head + j++]);
    }
    while (i < n) ops.push(["removed", head + i++, -1]);
    while (j < m) ops.push(["added", -1, head + j++]);
  } else {
    for (let i = 0; i < Math.max(n, m); ++i) {
      if (i < n && i < m && ka[head + i] === kb[head + i]) ops.push(["same", head + i, head + i]);
      else { if (i < n) ops.push(["removed", head + i, -1]); if (i < m) ops.push(["added", -1, head + i]); }
    }
  }
  for (let i = 0; i < tail; ++i) ops.push(["same", ka.length - tail + i, kb.length - tail + i]);
  return ops;
}

// Rows of the side-by-side table: removed and added lines that stand
// together pair up as changed; long runs of unchanged lines fold.
function diffRows(ops) {
  const rows = [];
  for (let k = 0; k < ops.length;) {
    if (ops[k][0] === "same") { rows.push(["same", ops[k][1], ops[k][2]]); ++k; continue; }
    const removed = [], added = [];
    while (k < ops.length && ops[k][0] !== "same") { (ops[k][0] === "removed" ? removed : added).push(ops[k]); ++k; }
    for (let i = 0; i < Math.max(removed.length, added.length); ++i) {
      const o = removed[i], n = added[i];
      rows.push([o && n ? "changed" : o ? "removed" : "added", o ? o[1] : -1, n ? n[2] : -1]);
    }
  }
  return rows;
}

function sideBySide(a, b) {
  const rows = diffRows(alignLines(a, b));
  const differing = rows.filter((r) => r[0] !== "same").length;
  const summary = el("p", { id: "field-diff-summary", text: differing ? num(differing) + " of " + num(rows.length) + " lines differ" : "The fields are the same." });
  const body = el("tbody", {});
  const table = el("table", { id: "field-diff", class: "field-diff" },
    el("thead", {}, el("tr", {}, el("th", { class: "ln", text: "" }), el("th", { text: "old" }), el("th", { class: "ln", text: "" }), el("th", { text: "new" }))), body);
  const cell = (lines, i, other, kind) => {
    if (i < 0) return [el("td", { class: "ln" }), el("td", { class: "text empty" })];
    const line = lines[i];
    const td = el("td", { class: "text", title: line.path });
    td.style.setProperty("--depth", String(line.depth));
    if (kind === "changed" && other) {
      // The part that differs, marked: the lines' common ends are plain.
      const x = line.text, y = other.text;
      let p = 0;
      while (p < x.length && p < y.length && x[p] === y[p]) ++p;
      let s = 0;
      while (s < x.length - p && s < y.length - p && x[x.length - 1 - s] === y[y.length - 1 - s]) ++s;
      td.append(x.slice(0, p), el("mark", { text: x.slice(p, x.length - s) }), x.slice(x.length - s));
    } else {
      td.textContent = line.text;
    }
    return [el("td", { class: "ln", text: String(i + 1) }), td];
  };
  const drawRow = (r) => el("tr", { class: r[0] },
    cell(a, r[1], r[2] >= 0 ? b[r[2]] : null, r[0]), cell(b, r[2], r[1] >= 0 ? a[r[1]] : null, r[0]));
  // Which rows show: every differing row and CONTEXT_LINES around each.
  const near = new Uint8Array(rows.length);
  rows.forEach((r, i) => {
    if (r[0] === "same") return;
    for (let k = Math.max(0, i - CONTEXT_LINES); k <= Math.min(rows.length - 1, i + CONTEXT_LINES); ++k) near[k] = 1;
  });
  let drawn = 0;
  const drawFrom = (start) => {
    const out = [];
    let i = start;
    for (; i < rows.length && drawn < DIFF_ROWS_FIRST; ) {
      if (near[i] || !differing) { out.push(drawRow(rows[i])); ++drawn; ++i; continue; }
      let j = i;
      while (j < rows.length && !near[j]) ++j;
      const from = i, to = j;
      const fold = el("tr", { class: "fold" }, el("td", { colspan: 4 }, el("button", { type: "button", text: "⋯ " + num(to - from) + " unchanged lines", onclick: () => {
        fold.replaceWith(...rows.slice(from, to).map(drawRow));
      } })));
      out.push(fold);
      i = j;
    }
    if (i < rows.length) {
      const more = el("tr", { class: "fold" }, el("td", { colspan: 4 }, el("button", { type: "button", text: "Show the next lines", onclick: () => {
        drawn = 0;
        more.replaceWith(...drawFrom(i));
      } })));
      out.push(more);
    }
    return out;
  };
  body.append(...drawFrom(0));
  return el("div", {}, summary, el("div", { class: "scroll" }, table));
}

async function byteDiff(root, idText, oldEntry, newEntry) {
  const limit = 1 << 20;
  const fetchBytes = async (i) => {
    const size = Math.min(limit, (i === 0 ? oldEntry : newEntry).size ?? 0);
    if (size === 0) return new Uint8Array(0);
    const r = await fetch("/api/archives/" + i + "/files/" + encodeURIComponent(idText) + "/raw", { headers: { Range: "bytes=0-" + (size - 1) } });
    return r.ok ? new Uint8Array(await r.arrayBuffer()).slice(0, size) : null;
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
    return el("div", { class: "hex plain-hex" }, out);
  };
  section.append(el("div", { class: "side" }, el("div", { class: "scroll" }, el("h3", { text: "old" }), rows(a)), el("div", { class: "scroll" }, el("h3", { text: "new" }), rows(b))));
  root.append(section);
}
