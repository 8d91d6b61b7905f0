// A scrolling box that keeps only the rows on screen in the DOM, for lists
// of any length: the field tree of a record of 300,000 ids, the hex rows of
// a 64 MiB file. Rows have one fixed height. Past MAX_PX of rows the
// scrollbar stands for the rows in proportion (browsers stop laying out
// elements some millions of pixels tall).
"use strict";

const MAX_PX = 4000000;
const OVERSCAN = 12;

class VirtualRows {
  // box: the scrolling element (its height set by CSS); draw(i) makes row i.
  constructor(box, rowHeight, draw) {
    this.box = box; this.rowHeight = rowHeight; this.draw = draw; this.count = 0; this.first = 0;
    this.drawn = new Map(); this.from = -1; this.to = -1;
    this.spacer = el("div", { class: "vr-spacer" });
    this.window = el("div", { class: "vr-window" });
    box.classList.add("vr-box");
    box.replaceChildren(this.spacer, this.window);
    let queued = false;
    box.addEventListener("scroll", () => {
      if (queued) return;
      queued = true;
      requestAnimationFrame(() => { queued = false; this.render(); });
    });
    new ResizeObserver(() => this.render()).observe(box);
  }
  setCount(count) {
    this.count = count;
    this.drawn = new Map(); this.from = -1; this.to = -1;
    this.spacer.style.height = Math.min(MAX_PX, count * this.rowHeight) + "px";
    this.render();
  }
  scaled() { return this.count * this.rowHeight > MAX_PX; }
  visibleRows() { return Math.max(1, Math.floor(this.box.clientHeight / this.rowHeight)); }
  // The first row on screen and where the window of rows lies in the box.
  place() {
    const top = this.box.scrollTop;
    if (!this.scaled()) return [Math.floor(top / this.rowHeight), null];
    const span = Math.max(1, MAX_PX - this.box.clientHeight);
    const first = Math.round(Math.min(1, top / span) * Math.max(0, this.count - this.visibleRows()));
    return [first, top];
  }
  // Draws the rows now on screen: rows drawn before are kept as they are
  // (a row under the pointer is not replaced between press and release).
  render() {
    const [first, top] = this.place();
    const from = Math.max(0, first - (top === null ? OVERSCAN : 0));
    const to = Math.min(this.count, first + this.visibleRows() + OVERSCAN);
    this.first = first;
    this.window.style.transform = "translateY(" + (top === null ? from * this.rowHeight : top) + "px)";
    if (from !== this.from || to !== this.to) {
      const kept = new Map();
      for (let i = from; i < to; ++i) kept.set(i, this.drawn.get(i) || this.draw(i));
      this.drawn = kept;
      this.from = from; this.to = to;
      this.window.replaceChildren(...kept.values());
    }
    if (this.onrender) this.onrender(first, this.lastVisible());
  }
  // Draws again the rows for which `stale(i)` holds (all without it).
  redraw(stale) {
    for (const [i, node] of this.drawn) {
      if (stale && !stale(i)) continue;
      const fresh = this.draw(i);
      node.replaceWith(fresh);
      this.drawn.set(i, fresh);
    }
  }
  // The rows drawn, by index.
  nodes() { return this.drawn; }
  // One past the last row on screen, a row cut by the box's edge counting.
  lastVisible() {
    if (this.scaled()) return Math.min(this.count, this.first + this.visibleRows() + 1);
    return Math.min(this.count, Math.ceil((this.box.scrollTop + this.box.clientHeight) / this.rowHeight));
  }
  // Scrolls the box alone (never the page) until row i is on screen.
  reveal(i) {
    const visible = this.visibleRows();
    if (i >= this.first && i < this.first + visible) return;
    const target = i < this.first ? i : i - visible + 1;
    if (!this.scaled()) this.box.scrollTop = target * this.rowHeight;
    else this.box.scrollTop = (target / Math.max(1, this.count - visible)) * (MAX_PX - this.box.clientHeight);
    this.render();
  }
}
