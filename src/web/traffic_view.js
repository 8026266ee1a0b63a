// The traffic strip: one line per frame, newest on top, with its time of day, direction,
// channel, point and a summary; a click (or Enter) on a line shows the frame's every
// field (name, kind, value) and its hex below the strip. Lines are added and removed as
// frames come and go, never all drawn again.
import { framePoint, framePoints, frameSummary, spacedHex, timeOfDay } from './frames.js';

// A column of a line: text that does not fit is cut (the whole in its title), never
// drawn into the next column.
function span(className, text, title = text) {
  const s = document.createElement('span');
  s.className = className;
  s.textContent = text;
  if (title && title !== text) s.title = title;
  return s;
}

export class TrafficView {
  constructor(list, detail) {
    this.list = list;
    this.detail = detail;
    this.shown = new WeakMap();  // line -> frame
    this.newest = null;          // the frame on the top line
    this.selected = null;
    list.addEventListener('click', (e) => {
      const button = e.target.closest('button.frame');
      if (button) this.select(button);
    });
  }

  // frames: newest first. Lines for frames above the top line are added; lines past the
  // length of the list go.
  render(frames) {
    const known = frames.indexOf(this.newest);
    if (known < 0) {
      this.list.replaceChildren(...frames.map((f) => this.line(f)));
    } else {
      this.list.prepend(...frames.slice(0, known).map((f) => this.line(f)));
      while (this.list.children.length > frames.length) this.list.lastElementChild.remove();
    }
    this.newest = frames[0] ?? null;
    // A frame's detail stays when its line leaves the strip.
    if (this.selected && !this.selected.isConnected) this.selected = null;
  }

  line(f) {
    const li = document.createElement('li');
    li.className = `dir-${f.dir}`;
    const button = document.createElement('button');
    button.type = 'button';
    button.className = 'frame';
    const summary = frameSummary(f);
    button.title = summary;
    button.append(
      span('time', timeOfDay(f.time)),
      span('dir', f.dir === 'fault' ? 'FAULT' : f.dir === 'check' ? 'CHECK' : f.client === null ? 'bcast' : f.dir),
      span('channel', f.channel ? `APC${f.channel}` : ''),
      span('fp', framePoint(f), framePoints(f)),
      span('name', summary));
    li.append(button);
    this.shown.set(button, f);
    return li;
  }

  select(button) {
    if (this.selected) this.selected.setAttribute('aria-pressed', 'false');
    this.selected = button;
    button.setAttribute('aria-pressed', 'true');
    this.showDetail(this.shown.get(button));
  }

  showDetail(f) {
    const d = this.detail;
    const q = (sel) => d.querySelector(sel);
    q('.frame-title').textContent = f.name || frameSummary(f);
    const where = [f.time.replace('T', ' '), f.dir === 'fault' ? 'fault' : f.client === null ? 'broadcast' : f.dir];
    if (f.channel) where.push(`APC${f.channel}`);
    if (f.client) where.push(f.client);
    q('.frame-where').textContent = where.join(' · ');
    const rows = f.fields.map((field) => {
      const tr = document.createElement('tr');
      for (const text of [field.name, field.kind, field.value]) {
        const td = document.createElement('td');
        td.textContent = text;
        tr.append(td);
      }
      return tr;
    });
    q('.frame-fields').replaceChildren(...rows);
    q('.frame-fields-table').hidden = rows.length === 0;
    const cut = f.hex.length < 2 * f.bytes;
    q('.frame-hex').textContent = f.hex ? spacedHex(f.hex) + (cut ? ' …' : '') : '';
    q('.frame-hex-title').textContent = f.hex ? `Hex (${f.bytes} bytes${cut ? ', the first shown' : ''})` : '';
    q('.frame-hex-block').hidden = !f.hex;
    d.hidden = false;
  }
}
