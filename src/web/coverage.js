// The protocol coverage panel: what the POS sent, in which point states, what it received,
// and what it never exercised, from GET /coverage, read while the panel is open.
import { ApiError } from './api.js';

const REFRESH_MS = 5000;

function el(tag, text, className) {
  const e = document.createElement(tag);
  if (text !== undefined) e.textContent = text;
  if (className) e.className = className;
  return e;
}

function table(head, rows) {
  const t = el('table', undefined, 'coverage-table');
  const tr = el('tr');
  for (const h of head) tr.append(el('th', h));
  const thead = el('thead');
  thead.append(tr);
  const tbody = el('tbody');
  for (const row of rows) {
    const r = el('tr');
    for (const cell of row) r.append(el('td', String(cell)));
    tbody.append(r);
  }
  if (!rows.length) {
    const r = el('tr');
    const td = el('td', 'none', 'empty');
    td.colSpan = head.length;
    r.append(td);
    tbody.append(r);
  }
  t.append(thead, tbody);
  return t;
}

const list = (items) => (Array.isArray(items) ? items : []);
const form = (r) => `${r.name}${r.subcode ? ` /${r.subcode}` : ''}${r.allPoints ? ' (all points)' : ''}`;

// The coverage as the panel shows it.
export function renderCoverage(box, c) {
  const parts = [];
  parts.push(el('h3', 'Requests the POS sent'));
  parts.push(table(['Request', 'Count', 'Points'],
    list(c.requests).map((r) => [form(r), r.count, list(r.points).join(', ')])));
  parts.push(el('h3', 'Point states it acted in'));
  parts.push(table(['State', 'Requests'],
    list(c.states).map((s) => [s.state ?? 'not seen yet', list(s.requests).map((r) => `${r.name} ${r.count}`).join(', ')])));
  parts.push(el('h3', 'Received'));
  parts.push(table(['Message', 'Count'], [
    ...list(c.replies).map((r) => [r.name, r.count]),
    ...list(c.broadcasts).map((r) => [`${r.name} (broadcast)`, r.count]),
    ...list(c.rejections).map((r) => [`RejectReply of ${r.request} (${r.state ?? 'state not seen'})`, r.count]),
  ]));
  parts.push(el('h3', 'Faults and checks'));
  parts.push(table(['What', 'Count'], [
    ...list(c.faults).map((f) => [`fault ${f.kind}`, f.count]),
    ...list(c.checks).filter((k) => k.judged || k.findings).map((k) => [`check ${k.code}`, `${k.judged} judged, ${k.findings} found`]),
  ]));
  const never = c.never || {};
  const neverText = [
    ['requests', list(never.requests).map(form)], ['broadcasts', list(never.broadcasts)], ['states', list(never.states)],
    ['faults', list(never.faults)], ['checks', list(never.checks)],
  ].filter(([, items]) => items.length).map(([what, items]) => `${what}: ${items.join(', ')}`);
  parts.push(el('h3', 'Never exercised'));
  parts.push(el('p', neverText.length ? neverText.join('; ') : 'nothing', 'never'));
  box.replaceChildren(...parts);
}

export class CoveragePanel {
  constructor(api, { details, box }) {
    this.api = api;
    this.details = details;
    this.box = box;
    details.addEventListener('toggle', () => { if (details.open) this.refresh(); });
    setInterval(() => { if (details.open && !document.hidden) this.refresh(); }, REFRESH_MS);
  }

  async refresh() {
    try {
      renderCoverage(this.box, await this.api.get('/coverage'));
    } catch (err) {
      this.box.replaceChildren(el('p', err instanceof ApiError && err.status === 409
        ? 'The emulator keeps no journal (--journal-size 0): no coverage.' : `The coverage could not be read: ${err.message}`));
    }
  }
}
