// The timeline of one fuelling point: the message sequence chart of its frames of the last
// five minutes, as the emulator draws it (GET /journal.svg, the report's own chart), kept
// up to date while frames about the point come and as time moves on.
import { ApiError } from './api.js';

const LOOK_BACK_S = 300;
const ROWS = 300;
const REFRESH_MS = 1000;  // at most one chart a second
const IDLE_REFRESH_MS = 5000;  // the times move on without frames

export class TimelineView {
  constructor(api, { select, chart, note }) {
    this.api = api;
    this.select = select;
    this.chart = chart;
    this.note = note;
    this.fp = null;
    this.timer = null;
    this.busy = false;
    this.again = false;
    select.addEventListener('change', () => this.show(Number(select.value)));
    setInterval(() => { if (this.fp !== null && !document.hidden) this.refresh(); }, IDLE_REFRESH_MS);
  }

  // The configured points, in order; the chosen one stays chosen while it exists.
  setPoints(points) {
    const wanted = points.map(String);
    const have = [...this.select.options].map((o) => o.value);
    if (wanted.join() !== have.join()) {
      this.select.replaceChildren(...points.map((fp) => {
        const o = document.createElement('option');
        o.value = String(fp);
        o.textContent = `FP ${fp}`;
        return o;
      }));
    }
    if (!points.length) {
      this.fp = null;
      return;
    }
    this.show(points.includes(this.fp) ? this.fp : points[0], false);
  }

  show(fp, scroll = false) {
    const changed = fp !== this.fp;
    this.fp = fp;
    this.select.value = String(fp);
    if (changed) this.refresh();
    if (scroll) this.chart.closest('section')?.scrollIntoView({ block: 'nearest' });
  }

  // A frame about this point came: the chart is drawn again, at most once a second.
  frameAbout(fp) {
    if (fp !== this.fp || this.timer) return;
    this.timer = setTimeout(() => {
      this.timer = null;
      this.refresh();
    }, REFRESH_MS);
  }

  async refresh() {
    if (this.fp === null) return;
    if (this.busy) {
      this.again = true;
      return;
    }
    this.busy = true;
    const fp = this.fp;
    try {
      const text = await this.api.get(`/journal.svg?fp=${fp}&lastS=${LOOK_BACK_S}&limit=${ROWS}`);
      const doc = new DOMParser().parseFromString(text, 'image/svg+xml');
      const svg = doc.documentElement;
      if (fp === this.fp && svg && svg.localName === 'svg') {
        // The newest frames are at the foot: it stays in view unless the user scrolled up.
        const box = this.chart;
        const atFoot = !box.firstChild || box.scrollTop + box.clientHeight >= box.scrollHeight - 30;
        box.replaceChildren(document.importNode(svg, true));
        if (atFoot) box.scrollTop = box.scrollHeight;
        this.note.textContent = `The frames of point ${fp} in the last ${LOOK_BACK_S / 60} minutes, times in seconds before now.`;
      }
    } catch (err) {
      this.note.textContent = err instanceof ApiError && err.status === 409
        ? 'The emulator keeps no journal (--journal-size 0): no timeline.'
        : `The timeline could not be read: ${err.message}`;
    } finally {
      this.busy = false;
      if (this.again) {
        this.again = false;
        this.refresh();
      }
    }
  }
}
