// The forecourt console: every configured fuelling point as the window shows it, the POS
// clients, the latest sales and the traffic, driven through the control API.
import { Api, ApiError, EventStream } from './api.js';
import { applyLimits, limits, loadLimits, most } from './limits.js';
import { BOOKING, PointView } from './point.js';
import { faultAction, framePointNumber, readFrame, timeOfDay } from './frames.js';
import { RECENT_FRAMES, recentFrames, storeFrames } from './recent_frames.js';
import { TrafficView } from './traffic_view.js';
import { FAULT_FIELDS, describeFault, describeLife, faultFromForm } from './faults.js';
import { ScenarioPanel } from './scenario.js';
import { TimelineView } from './timeline.js';
import { CoveragePanel } from './coverage.js';

const MAX_SALES = 12;
const MAX_FINDINGS = 200;

const $ = (id) => document.getElementById(id);

const state = {
  grades: [],
  decimals: { volume: 2, price: 3, money: 2 },
  points: new Map(),   // fp -> Point (the latest)
  since: new Map(),    // fp -> {state, at, exact}: when the point's state began (exact: seen to begin)
  views: new Map(),    // fp -> PointView
  clients: [],
  sales: [],           // newest first: {trans, fp, grade, volume, amount, time, state, at (booked, ms)}
  frames: [],          // newest first, at most RECENT_FRAMES (see frames.js)
  framesLoaded: false, // the strip has its recent frames (once per page)
  drawn: false,        // a forecourt snapshot is in force, to be drawn
  faults: [],          // the active faults, oldest first
  findings: [],        // what the POS did wrong, oldest first
  shown: null,         // the finding whose frames the strip shows instead of the live ones
  shownFrames: [],
  live: false,         // a snapshot is in force and the stream is up
  queued: [],          // events received before the snapshot of this connection
};

// --- dialogs ------------------------------------------------------------------------------

function ask(dialog) {
  return new Promise((resolve) => {
    dialog.addEventListener('close', () => resolve(dialog.returnValue), { once: true });
    dialog.returnValue = 'cancel';
    dialog.showModal();
  });
}

async function confirmAction(title, text, ok) {
  $('confirm-title').textContent = title;
  $('confirm-text').textContent = text;
  $('confirm-ok').textContent = ok;
  return (await ask($('confirm-dialog'))) === 'ok';
}

async function askToken() {
  $('token').value = '';
  const answer = await ask($('token-dialog'));
  const token = $('token').value.trim();
  return answer === 'ok' && token ? token : null;
}

const api = new Api(askToken);

function showError(err) {
  const box = $('error');
  if (!err) {
    box.hidden = true;
    return;
  }
  box.textContent = err instanceof ApiError ? err.message : String(err.message || err);
  box.hidden = false;
  clearTimeout(showError.timer);
  showError.timer = setTimeout(() => { box.hidden = true; }, 6000);
}

const scenarioPanel = new ScenarioPanel(api, {
  area: $('scenario-area'), file: $('scenario-file'), run: $('scenario-start'), stop: $('scenario-stop'),
  status: $('scenario-status'), prompt: $('scenario-prompt'), promptText: $('scenario-prompt-text'),
  promptAction: $('scenario-prompt-action'), promptAsk: $('scenario-prompt-ask'), answer: $('scenario-answer'),
  confirm: $('scenario-confirm'), fail: $('scenario-fail'), steps: $('scenario-steps'),
}, (text) => showError(text));

// A gesture. Its answer is not shown: the page changes only with the event stream, which
// brings every change in the order it happened (an answer can arrive after later events).
async function gesture(fn) {
  try {
    const result = await fn();
    showError(null);
    return result;
  } catch (err) {
    showError(err);
    return undefined;
  }
}

const actions = {
  lift: (fp, nozzle) => gesture(() => api.post(`/points/${fp}/lift`, { nozzle })),
  flow: (fp, rate) => gesture(() => api.post(`/points/${fp}/flow`, { rate })),
  hangup: (fp) => gesture(() => api.post(`/points/${fp}/hangup`, {})),
  dispense: (fp, kind, figure) => gesture(() => api.post(`/points/${fp}/dispense`, { [kind]: figure })),
  removeFault: (id) => gesture(() => api.del(`/faults/${id}`)),
  removeAllFaults: () => gesture(() => api.del('/faults')),
  timeline: (fp) => timeline.show(fp, true),
  showPointFinding: (fp) => {
    const found = state.findings.filter((f) => f.fp === fp);
    if (found.length) showFinding(found[found.length - 1]);
  },
};

const timeline = new TimelineView(api, { select: $('timeline-point'), chart: $('timeline'), note: $('timeline-note') });
const coverage = new CoveragePanel(api, { details: $('coverage-details'), box: $('coverage') });

// --- rendering (batched into animation frames) ---------------------------------------------

const dirty = {
  points: new Set(), layout: false, clients: false, sales: false, frames: false, faults: false, findings: false,
};
let frameRequested = false;

function schedule() {
  if (frameRequested) return;
  frameRequested = true;
  requestAnimationFrame(render);
}

function render() {
  frameRequested = false;
  if (dirty.layout) {
    dirty.layout = false;
    layoutPoints();
  }
  for (const fp of dirty.points) state.views.get(fp)?.update(state.points.get(fp), state);
  dirty.points.clear();
  if (dirty.clients) renderClients();
  if (dirty.sales) renderSales();
  if (dirty.frames) renderFrames();
  if (dirty.faults) renderFaults();
  if (dirty.findings) renderFindings();
  dirty.clients = dirty.sales = dirty.frames = dirty.faults = dirty.findings = false;
  // For the browser test and the speed figures: when the page last showed a change.
  document.body.dataset.rendered = String(performance.now());
  // Ready once the first forecourt is on the page: what a screenshot or a test waits for.
  if (state.drawn) document.documentElement.dataset.ready = 'true';
}

function layoutPoints() {
  const box = $('points');
  const wanted = [...state.points.keys()].sort((a, b) => a - b);
  for (const [fp, view] of state.views) {
    if (!state.points.has(fp)) {
      view.el.remove();
      state.views.delete(fp);
    }
  }
  let before = null;
  for (const fp of wanted.reverse()) {
    let view = state.views.get(fp);
    if (!view) {
      view = new PointView(fp, $('point-template'), actions);
      state.views.set(fp, view);
    }
    if (view.el.nextElementSibling !== before || view.el.parentNode !== box) box.insertBefore(view.el, before);
    before = view.el;
    dirty.points.add(fp);
  }
  timeline.setPoints([...state.points.keys()].sort((a, b) => a - b));
}

function renderClients() {
  const list = $('clients');
  list.replaceChildren();
  if (!state.clients.length) {
    const li = document.createElement('li');
    li.className = 'empty';
    li.textContent = 'No POS connected';
    list.append(li);
    return;
  }
  for (const c of state.clients) {
    const li = document.createElement('li');
    li.dataset.channel = c.channel;
    const ch = document.createElement('span');
    ch.className = 'channel';
    ch.textContent = `APC${c.channel}`;
    li.append(ch, ` ${c.address}:${c.port}`);
    if (c.since) {
      const t = document.createElement('time');
      t.dateTime = c.since;
      t.textContent = ` since ${c.since.replace('T', ' ').slice(0, 19)}`;
      li.append(t);
    }
    list.append(li);
  }
}

function renderSales() {
  const body = $('sales');
  body.replaceChildren();
  for (const s of state.sales) {
    const tr = document.createElement('tr');
    tr.dataset.trans = s.trans;
    tr.dataset.fp = s.fp;
    tr.dataset.state = s.state;
    const cell = (className, text) => {
      const td = document.createElement('td');
      td.className = className;
      td.textContent = text;
      tr.append(td);
      return td;
    };
    cell('trans', s.trans);
    cell('fp', s.fp ?? '');
    const name = gradeName(s.grade);
    cell('grade', name).title = name;
    cell('volume', s.volume);
    cell('amount', s.amount);
    const when = cell('time', '');
    if (s.time) {
      const t = document.createElement('time');
      t.dateTime = s.time;
      t.title = s.time.replace('T', ' ');
      t.textContent = timeOfDay(s.time);
      when.append(t);
    }
    const td = document.createElement('td');
    const badge = document.createElement('span');
    badge.className = `sale-state ${s.state}`;
    badge.textContent = s.state;
    td.append(badge);
    tr.append(td);
    body.append(tr);
  }
  if (!state.sales.length) {
    const tr = document.createElement('tr');
    const td = document.createElement('td');
    td.colSpan = 7;
    td.className = 'empty';
    td.textContent = 'No sales yet';
    tr.append(td);
    body.append(tr);
  }
}

const traffic = new TrafficView($('traffic'), $('frame-detail'));

// The strip's frames are kept for a reload at most once a second, and as the page goes;
// never before the page has its recent frames, which an empty strip would overwrite.
let storeTimer = null;
function keepFrames() {
  clearTimeout(storeTimer);
  storeTimer = null;
  if (state.framesLoaded) storeFrames(state.frames);
}
function renderFrames() {
  const shown = state.shown !== null;
  $('traffic-finding').hidden = !shown;
  if (shown) $('traffic-finding-text').textContent = `The frames of finding ${state.shown}`;
  traffic.render(shown ? state.shownFrames : state.frames);
  storeTimer ??= setTimeout(keepFrames, 1000);
}
addEventListener('pagehide', keepFrames);

function addFrame(frame) {
  if (!frame) return;
  state.frames.unshift(frame);
  if (state.frames.length > RECENT_FRAMES) state.frames.length = RECENT_FRAMES;
  dirty.frames = true;
  schedule();
}

// The marker, the dialog's list and the points' fault lines.
function renderFaults() {
  const n = state.faults.length;
  const marker = $('fault-marker');
  marker.textContent = `FAULTS ACTIVE: ${n}`;
  marker.hidden = n === 0;
  const list = $('faults-list');
  const items = state.faults.map((f) => {
    const li = document.createElement('li');
    li.dataset.id = f.id;
    const text = document.createElement('span');
    text.className = 'fault-text';
    text.textContent = `${f.id}: ${describeFault(f)}${describeLife(f)}`;
    const remove = document.createElement('button');
    remove.type = 'button';
    remove.className = 'remove';
    remove.textContent = 'Remove';
    remove.setAttribute('aria-label', `Remove fault ${f.id}`);
    remove.addEventListener('click', () => actions.removeFault(f.id));
    li.append(text, remove);
    return li;
  });
  if (!n) {
    const li = document.createElement('li');
    li.className = 'empty';
    li.textContent = 'No fault is active: the emulator behaves as a healthy controller.';
    items.push(li);
  }
  list.replaceChildren(...items);
  $('faults-clear').disabled = n === 0;
  for (const fp of state.views.keys()) dirty.points.add(fp);
}

// The marker in the header and the list, newest first; the selected one is marked.
function renderFindings() {
  const n = state.findings.length;
  const marker = $('finding-marker');
  marker.textContent = `FINDINGS: ${n}`;
  marker.hidden = n === 0;
  $('findings-area').hidden = n === 0;
  const items = state.findings.slice().reverse().map((f) => {
    const li = document.createElement('li');
    li.dataset.id = f.id;
    li.className = f.severity;
    if (f.id === state.shown) li.classList.add('selected');
    const button = document.createElement('button');
    button.type = 'button';
    const code = document.createElement('span');
    code.className = 'code';
    code.textContent = f.code;
    const detail = document.createElement('span');
    detail.className = 'detail';
    detail.textContent = `${f.client ? `${f.client}: ` : ''}${f.detail}`;
    button.append(code, detail);
    button.addEventListener('click', () => showFinding(f));
    li.append(button);
    return li;
  });
  $('findings').replaceChildren(...items);
  // The cards show the findings about their points.
  for (const fp of state.views.keys()) dirty.points.add(fp);
}

// The strip shows the frames a finding names (and the finding's own entry), read from the
// journal, until "Back to live traffic".
async function showFinding(f) {
  try {
    const entries = [];
    for (const seq of f.entries) {
      const page = await api.get(`/journal?since=${seq}&limit=1`);
      const e = page.entries[0];
      if (e && e.seq === seq) entries.push(e);
    }
    const own = await api.get(`/journal?dir=check&name=${encodeURIComponent(f.code)}&since=${f.entries[0] || 0}`);
    for (const e of own.entries) {
      if (e.fields.some((x) => x.name === 'finding' && x.value === f.id)) entries.push(e);
    }
    state.shown = f.id;
    state.shownFrames = entries.reverse()
      .map((e) => (e.dir === 'check' ? readFrame({ ...e, name: `${e.name}: ${f.detail}`, hex: '' }) : readFrame(e)))
      .filter(Boolean);
    dirty.frames = dirty.findings = true;
    schedule();
  } catch (err) {
    showError(err);
  }
}

$('traffic-live').addEventListener('click', () => {
  state.shown = null;
  state.shownFrames = [];
  dirty.frames = dirty.findings = true;
  schedule();
});
$('finding-marker').addEventListener('click', () => $('findings-area').scrollIntoView({ block: 'nearest' }));

// --- the model of the page -----------------------------------------------------------------

// When a point's state began, as far as the page saw it.
function noteState(point, exact) {
  const was = state.since.get(point.fp);
  if (!was || was.state !== point.state) state.since.set(point.fp, { state: point.state, at: Date.now(), exact });
}

function applyPoint(point) {
  if (!point || typeof point.fp !== 'number') return;
  noteState(point, true);
  const configured = point.state !== 'Unconfigured';
  if (configured !== state.points.has(point.fp)) dirty.layout = true;
  if (configured) state.points.set(point.fp, point);
  else state.points.delete(point.fp);
  dirty.points.add(point.fp);
  settleSales(point);
  schedule();
}

// A sale's state follows its point: the buffered sale is locked or not; a sale that has
// left the buffer is cleared.
function settleSales(point) {
  const trans = point.sale ? point.sale.trans : 0;
  let changed = false;
  let seenBuffered = false;
  for (const s of state.sales) {
    if (s.fp !== point.fp) continue;
    let next = s.state;
    if (trans && s.trans === trans) {
      next = point.sale.locked ? 'locked' : 'buffered';
      seenBuffered = true;
    } else if (seenBuffered || (!trans && !BOOKING.has(point.state))) {
      // Older than the buffered sale (the list is newest first), or nothing buffered any
      // more. The status of a hang-up goes out before its sale is booked, so an
      // Unavailable point without a sale number says nothing yet.
      next = 'cleared';
    }
    if (next !== s.state) {
      s.state = next;
      changed = true;
    }
  }
  if (changed) {
    dirty.sales = true;
    schedule();
  }
}

function gradeName(id) {
  if (!id) return '';
  const g = state.grades.find((x) => x.id === id);
  return g ? g.name : String(id);
}

function saleRow(t, at = Date.parse(t.time)) {
  return { trans: t.trans, fp: t.fp, grade: t.grade, volume: t.volume, amount: t.amount, time: t.time, state: t.state, at };
}

// When the points that call now began to call, read from the journal's status messages
// (the page opened after they did): the first of the last run of Calling statuses.
async function callingSince(points) {
  let next;
  try {
    next = Number((await api.get('/journal?limit=1'))?.next) || 0;
  } catch {
    return;  // no journal: the card says "≥" the time the page opened
  }
  for (const p of points) {
    try {
      const page = await api.get(`/journal?name=FpStatusMessage&fp=${p.fp}&since=${Math.max(0, next - 10000)}&limit=10000`);
      let began = null;
      for (const e of page.entries || []) {
        const st = (e.fields || []).find((f) => f.name === 'state');
        const calling = st && String(st.value).startsWith(`${p.state}(`);
        if (!calling) began = null;
        else if (began === null) began = Date.parse(e.time);
      }
      const now = state.since.get(p.fp);
      if (began !== null && now && now.state === p.state && !now.exact) {
        state.since.set(p.fp, { state: p.state, at: began, exact: true });
        dirty.points.add(p.fp);
      }
    } catch {
      // left as it is
    }
  }
  schedule();
}

// A sale event says neither the grade nor the time of the sale: the stored sales do. One
// request after a burst of sales fills them in; the state stays the page's own, which
// the point events keep up to date.
let detailsWanted = false;
async function fillSaleDetails() {
  if (detailsWanted) return;
  detailsWanted = true;
  await new Promise((r) => setTimeout(r, 50));
  detailsWanted = false;
  let answer;
  try {
    answer = await api.get(`/transactions?last=${MAX_SALES}`);
  } catch {
    return;  // shown without them until the next snapshot
  }
  for (const t of answer.transactions || []) {
    const s = state.sales.find((x) => x.trans === t.trans && x.time === undefined);
    if (!s) continue;
    s.grade = t.grade;
    s.time = t.time;
    dirty.sales = true;
  }
  schedule();
}

function applySnapshot(forecourt, clients, transactions, faults, checks) {
  state.grades = forecourt.grades || [];
  state.decimals = forecourt.decimals || state.decimals;
  if (document.activeElement !== $('speed')) $('speed').value = forecourt.speed;
  state.points.clear();
  for (const p of forecourt.points) if (p.state !== 'Unconfigured') state.points.set(p.fp, p);
  for (const p of state.points.values()) noteState(p, false);
  callingSince([...state.points.values()].filter((p) => p.state === 'Calling' || p.state === 'UnavailableCalling'));
  state.clients = clients.clients || [];
  state.sales = (transactions.transactions || []).slice(0, MAX_SALES).map(saleRow);
  state.faults = faults.faults || [];
  state.findings = (checks.findings || []).slice(-MAX_FINDINGS);
  state.drawn = true;
  dirty.layout = dirty.clients = dirty.sales = dirty.faults = dirty.findings = true;
  schedule();
}

function onEvent(ev) {
  if (!state.live) {
    state.queued.push(ev);
    return;
  }
  switch (ev.type) {
    case 'point':
      applyPoint(ev.point);
      break;
    case 'display': {
      // The displays move at every flow step; only they change on the point's card.
      const p = state.points.get(ev.fp);
      if (p && ev.display) {
        p.display = ev.display;
        dirty.points.add(ev.fp);
        schedule();
      }
      break;
    }
    case 'sale': {
      state.sales = state.sales.filter((s) => s.trans !== ev.trans);
      state.sales.unshift(saleRow({ ...ev, grade: undefined, time: undefined, state: 'buffered' }, Date.now()));
      state.sales.length = Math.min(state.sales.length, MAX_SALES);
      fillSaleDetails();
      // A new sale is buffered; its point's status event went out before it was booked,
      // so the next point event, not the last one, tells when it is locked or cleared.
      dirty.sales = true;
      dirty.points.add(ev.fp);
      schedule();
      break;
    }
    case 'client':
      if (ev.event === 'connected') {
        state.clients.push({ channel: ev.channel, address: ev.address, port: ev.port, since: new Date().toISOString() });
      } else {
        state.clients = state.clients.filter((c) => !(c.channel === ev.channel && c.address === ev.address && c.port === ev.port));
      }
      dirty.clients = true;
      schedule();
      break;
    case 'frame': {
      const frame = readFrame(ev);
      addFrame(frame);
      if (frame) timeline.frameAbout(framePointNumber(frame));
      break;
    }
    case 'finding':
      if (!state.findings.some((f) => f.id === ev.finding.id)) state.findings.push(ev.finding);
      if (state.findings.length > MAX_FINDINGS) state.findings.splice(0, state.findings.length - MAX_FINDINGS);
      dirty.findings = true;
      schedule();
      break;
    case 'scenario':
      scenarioPanel.onEvent(ev);
      break;
    case 'fault':
      if (ev.event === 'added') {
        if (!state.faults.some((f) => f.id === ev.fault.id)) state.faults.push(ev.fault);
      } else if (ev.event === 'removed') {
        state.faults = state.faults.filter((f) => f.id !== ev.fault.id);
      }
      if (ev.event === 'acted') {
        addFrame(faultAction(`${describeFault(ev.fault)}: ${ev.detail}`, ev.fault.channel));
      } else {
        dirty.faults = true;
      }
      schedule();
      break;
    default:
      break;
  }
}

// Each (re)connection of the stream takes a fresh snapshot; events that arrive meanwhile
// wait for it. Points from the snapshot are newer than queued point events, so those go.
async function resync() {
  state.live = false;
  state.queued = [];
  try {
    const [forecourt, clients, transactions, faults, frames, checks] = await Promise.all([
      api.get('/forecourt'), api.get('/clients'), api.get(`/transactions?last=${MAX_SALES}`), api.get('/faults'),
      state.framesLoaded ? null : recentFrames(api), api.get('/checks'), loadLimits(api),
    ]);
    if (frames) {
      // Older than anything the stream brought meanwhile.
      state.frames = frames;
      state.framesLoaded = true;
      dirty.frames = true;
    }
    applySnapshot(forecourt, clients, transactions, faults, checks);
    api.get('/recording').then((r) => showRecording(r.recording), () => {});
    state.live = true;
    // The snapshot already holds what queued point, display, client and fault-list events said.
    const queued = state.queued.filter((e) => e.type !== 'point' && e.type !== 'display' && e.type !== 'client' &&
      e.type !== 'finding' && !(e.type === 'fault' && e.event !== 'acted'));
    state.queued = [];
    for (const ev of queued) onEvent(ev);
  } catch (err) {
    showError(err);
  }
}

function setBanner(text) {
  const banner = $('banner');
  banner.textContent = text || '';
  banner.hidden = !text;
  document.body.classList.toggle('offline', Boolean(text));
}

const stream = new EventStream(api, {
  onEvent,
  onUp: () => {
    setBanner('');
    resync();
  },
  onDown: async (wasOpen) => {
    state.live = false;
    setBanner('Disconnected from the emulator — reconnecting…');
    if (!wasOpen) {
      // The upgrade was refused: a token may be needed (or the one in use is wrong).
      try {
        await api.get('/speed');
      } catch {
        // still down; the stream keeps trying
      }
    }
  },
});

// --- header: speed, configuration, reset ---------------------------------------------------

$('speed-form').addEventListener('submit', (e) => {
  e.preventDefault();
  const speed = Number($('speed').value);
  gesture(async () => {
    const answer = await api.put('/speed', { speed });
    $('speed').value = answer.speed;
  });
});

$('open-reset').addEventListener('click', async () => {
  const ok = await confirmAction('Revert to default configuration?',
    'The forecourt goes back to the default configuration: the stored sales are deleted ' +
    'and every POS connection is dropped.', 'Reset and drop POS connections');
  if (!ok) return;
  gesture(async () => {
    await api.post('/reset', {});
    await resync();
  });
});

// --- header: recording by doing ------------------------------------------------------------

// The button starts a recording on the emulator; pressed again, it stops it and the
// browser saves the scenario as a YAML file.
function showRecording(on) {
  const button = $('record');
  button.setAttribute('aria-pressed', String(on));
  button.classList.toggle('recording', on);
  button.textContent = on ? 'Stop recording' : 'Record scenario';
}

function download(name, text, type) {
  const link = document.createElement('a');
  link.href = URL.createObjectURL(new Blob([text], { type }));
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(link.href), 10000);
}

$('record').addEventListener('click', () => gesture(async () => {
  try {
    if ($('record').getAttribute('aria-pressed') !== 'true') {
      await api.post('/recording', {});
      showRecording(true);
    } else {
      const yaml = await api.del('/recording');
      showRecording(false);
      download('recorded.yaml', yaml, 'application/yaml');
    }
  } catch (err) {
    // Started or stopped elsewhere (another page, the API): the button follows.
    if (err instanceof ApiError && err.status === 409) showRecording((await api.get('/recording')).recording);
    throw err;
  }
}));

function gradeSlotSelect(value, label) {
  const select = document.createElement('select');
  select.setAttribute('aria-label', label);
  for (let slot = limits.nozzleGrade.min; slot <= limits.nozzleGrade.max; ++slot) {
    const o = document.createElement('option');
    o.value = String(slot);
    o.textContent = slot ? String(slot) : '–';
    select.append(o);
  }
  select.value = String(value);
  return select;
}

function fillConfig(config) {
  const grades = $('config-grades');
  grades.replaceChildren();
  for (let slot = 1; slot <= most('gradeSlot'); ++slot) {
    const g = config.grades.find((x) => x.slot === slot) || { slot, name: '', price: 0 };
    const tr = document.createElement('tr');
    tr.innerHTML = `<th scope="row">${slot}</th><td><input class="g-name" data-limit="gradeName"></td>` +
      '<td><input class="g-price" type="number" data-limit="price"></td>';
    applyLimits(tr);
    const name = tr.querySelector('.g-name');
    name.value = g.name;
    name.setAttribute('aria-label', `Grade ${slot} name`);
    const price = tr.querySelector('.g-price');
    price.value = g.price;
    price.setAttribute('aria-label', `Grade ${slot} price`);
    tr.dataset.slot = slot;
    grades.append(tr);
  }
  const points = $('config-points');
  points.replaceChildren();
  for (let fp = 1; fp <= most('point'); ++fp) {
    const p = config.points.find((x) => x.fp === fp);
    const tr = document.createElement('tr');
    tr.dataset.fp = fp;
    const th = document.createElement('th');
    th.scope = 'row';
    th.textContent = fp;
    const use = document.createElement('input');
    use.type = 'checkbox';
    use.className = 'p-use';
    use.checked = Boolean(p);
    use.setAttribute('aria-label', `Fuelling point ${fp} in use`);
    const useCell = document.createElement('td');
    useCell.append(use);
    tr.append(th, useCell);
    for (let n = 0; n < most('nozzle'); ++n) {
      const td = document.createElement('td');
      td.append(gradeSlotSelect(p ? p.nozzles[n] : 0, `Fuelling point ${fp} nozzle ${n + 1} grade slot`));
      tr.append(td);
    }
    points.append(tr);
  }
  $('dec-volume').value = config.decimals.volume;
  $('dec-price').value = config.decimals.price;
  $('dec-money').value = config.decimals.money;
}

function readConfig() {
  const grades = [...$('config-grades').rows].map((tr) => ({
    slot: Number(tr.dataset.slot),
    name: tr.querySelector('.g-name').value,
    price: Number(tr.querySelector('.g-price').value),
  }));
  const points = [...$('config-points').rows]
    .filter((tr) => tr.querySelector('.p-use').checked)
    .map((tr) => ({ fp: Number(tr.dataset.fp), nozzles: [...tr.querySelectorAll('select')].map((s) => Number(s.value)) }));
  return {
    grades,
    points,
    decimals: {
      volume: Number($('dec-volume').value),
      price: Number($('dec-price').value),
      money: Number($('dec-money').value),
    },
  };
}

$('open-config').addEventListener('click', async () => {
  const config = await gesture(() => loadLimits(api).then(() => api.get('/config')));
  if (!config) return;
  fillConfig(config);
  $('config-error').hidden = true;
  const dialog = $('config-dialog');
  for (;;) {
    if ((await ask(dialog)) !== 'ok') return;
    try {
      await api.put('/config', readConfig());
      await resync();
      return;
    } catch (err) {
      // The dialog stays open with the server's reason; nothing was changed.
      $('config-error').textContent = err.message;
      $('config-error').hidden = false;
    }
  }
});

// --- faults ------------------------------------------------------------------------------

function showFaultFields() {
  const fields = new Set((FAULT_FIELDS[$('fault-kind').value] || []).map((f) => f.replace('?', '')));
  for (const label of $('fault-form').querySelectorAll('[data-field]')) label.hidden = !fields.has(label.dataset.field);
}

$('fault-kind').addEventListener('change', showFaultFields);

function openFaults() {
  $('fault-error').hidden = true;
  showFaultFields();
  const dialog = $('faults-dialog');
  if (!dialog.open) dialog.showModal();
}
$('open-faults').addEventListener('click', openFaults);
$('fault-marker').addEventListener('click', openFaults);
$('faults-close').addEventListener('click', () => $('faults-dialog').close());
$('faults-clear').addEventListener('click', () => actions.removeAllFaults());

$('fault-form').addEventListener('submit', async (e) => {
  e.preventDefault();
  const form = $('fault-form');
  const fault = faultFromForm($('fault-kind').value, (field) => {
    const control = form.elements.namedItem(field);
    return control.type === 'checkbox' ? control.checked : control.value;
  });
  try {
    await api.post('/faults', fault);
    $('fault-error').hidden = true;
  } catch (err) {
    // The dialog stays open with the server's reason; nothing was switched on.
    $('fault-error').textContent = err.message;
    $('fault-error').hidden = false;
  }
});

// --- start ---------------------------------------------------------------------------------

// The times on the cards (calling for, unpaid for) move on without events.
setInterval(() => {
  const now = Date.now();
  for (const view of state.views.values()) view.updateWaiting(state, now);
}, 1000);

dirty.clients = dirty.sales = dirty.faults = dirty.findings = true;
schedule();
setBanner('Connecting to the emulator…');
// Asks for a token first when one is in force, so the stream's upgrade carries it; the
// inputs take their bounds from the table of limits.
loadLimits(api).catch(() => {}).finally(() => stream.start());
