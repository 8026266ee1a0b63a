// One fuelling point as the window draws it: displays coloured by the main state (with the
// state's name in text), the nozzles with their grades, the flow control, the stop control,
// the preset in force and the buffered sale.
import { applyLimits, most } from './limits.js';

// Display background by main state, as the window colours it.
const STATE_COLOURS = {
  0: '#FFAAFF', 1: '#FFD4AA', 2: '#E1E1E1', 3: '#FF0000', 4: '#00FFFF', 5: '#D4FFD4',
  6: '#FFFF7F', 7: '#FFD400', 8: '#FFEA7F', 9: '#FFFF00', 10: '#FFD400', 11: '#FFBF55',
  12: '#FFFFFF', 13: '#FFAA00',
};

// The grade tags' light colours, by grade id, as on the window's grade labels.
const TAG_COLOURS = ['#DDDDDD', '#9CE68A', '#FF9E9E', '#D6F06E', '#FFD866', '#9FD4FF', '#D9B8FF', '#FFC89A', '#B8EEE0'];

// States in which a press on a nozzle lifts it (the window's rule).
const LIFTABLE = new Set(['Idle', 'PreAuthorized', 'Unavailable']);
// States in which the flow can be set and a figure dispensed, with a nozzle lifted.
const FLOWING = new Set(['Starting', 'Fuelling']);
export const BOOKING = new Set(['Unavailable', 'UnavailableCalling']);
const FLOW_SHOWN = new Set(['Starting', 'StartingPaused', 'Fuelling', 'FuellingPaused']);

// States in which a customer waits for the POS to authorise.
const CALLING = new Set(['Calling', 'UnavailableCalling']);

// "12 s", "3 min 05 s", "1 h 02 min".
export function elapsed(ms) {
  const s = Math.max(0, Math.floor(ms / 1000));
  if (s < 60) return `${s} s`;
  if (s < 3600) return `${Math.floor(s / 60)} min ${String(s % 60).padStart(2, '0')} s`;
  return `${Math.floor(s / 3600)} h ${String(Math.floor(s / 60) % 60).padStart(2, '0')} min`;
}

// How long the point has been calling and its sale unpaid, as the card says it: `since` is
// when the point's state began ({state, at, exact}), `sale` its sale not yet cleared
// ({trans, at}); "≥" where the page knows only that it was so when it opened.
export function waitingText(state, since, sale, now) {
  const parts = [];
  if (CALLING.has(state) && since && since.state === state)
    parts.push(`Calling for ${since.exact ? '' : '≥ '}${elapsed(now - since.at)}`);
  if (sale && Number.isFinite(sale.at)) parts.push(`Sale ${sale.trans} unpaid for ${elapsed(now - sale.at)}`);
  return parts.join(' · ');
}

export function stateColour(code) {
  return STATE_COLOURS[code] || '#C0C0C0';
}

export function tagColour(grade) {
  return TAG_COLOURS[grade >= 1 && grade < TAG_COLOURS.length ? grade : 0];
}

// The longest figure the dispense route takes: the most of its limits (dispenseVolume,
// dispenseAmount) with the configured decimal places. The field is as wide as the longer of
// the two, so that nothing typed into it is hidden and it keeps its width when the kind changes.
export function longestFigure(kind, decimals) {
  const places = kind === 'volume' ? decimals.volume : decimals.money;
  const largest = most(kind === 'volume' ? 'dispenseVolume' : 'dispenseAmount');
  return String(largest) + (places > 0 ? `.${'0'.repeat(places)}` : '');
}

export class PointView {
  constructor(fp, template, actions) {
    this.fp = fp;
    this.actions = actions;
    this.el = template.content.firstElementChild.cloneNode(true);
    applyLimits(this.el);
    this.el.id = `fp-${fp}`;
    this.el.dataset.fp = fp;
    const q = (sel) => this.el.querySelector(sel);
    this.title = q('.fp-number');
    this.title.id = `fp-${fp}-title`;
    this.title.textContent = `FP ${fp}`;
    this.el.setAttribute('aria-labelledby', this.title.id);
    this.stateText = q('.state');
    this.displays = q('.displays');
    this.amount = q('.amount');
    this.volume = q('.volume');
    this.price = q('.price');
    this.preset = q('.preset');
    this.saleLine = q('.sale-line');
    this.faultLine = q('.fault-line');
    this.waitingLine = q('.waiting-line');
    this.findingLine = q('.finding-line');
    this.findingButton = q('.finding-button');
    this.timelineButton = q('.timeline-button');
    this.timelineButton.setAttribute('aria-label', `Timeline of fuelling point ${fp}`);
    this.timelineButton.addEventListener('click', () => actions.timeline(fp));
    this.findingButton.addEventListener('click', () => actions.showPointFinding(fp));
    this.nozzles = q('.nozzles');
    this.nozzles.setAttribute('aria-label', `Nozzles of fuelling point ${fp}`);
    this.flow = q('.flow');
    this.flowInput = q('.flow-input');
    this.flowValue = q('.flow-value');
    this.flowInput.setAttribute('aria-label', `Flow rate of fuelling point ${fp}`);
    this.stop = q('.stop');
    this.stop.setAttribute('aria-label', `Hang up fuelling point ${fp}`);
    this.dispense = q('.dispense');
    this.dispenseKind = q('.dispense-kind');
    this.dispenseFigure = q('.dispense-figure');
    this.dispenseKind.setAttribute('aria-label', `Dispense by volume or amount on fuelling point ${fp}`);
    this.dispenseFigure.setAttribute('aria-label', `Figure to dispense on fuelling point ${fp}`);
    this.nozzleKey = '';
    this.flowBusy = false;
    this.figureKey = '';
    // A grade name cut by the nozzle's width gets its whole name as a title; the width
    // changes with the window.
    new ResizeObserver(() => this.titleCutGrades()).observe(this.nozzles);

    this.flowInput.addEventListener('input', () => { this.flowValue.textContent = this.flowInput.value; });
    this.flowInput.addEventListener('change', async () => {
      this.flowBusy = true;
      await actions.flow(fp, Number(this.flowInput.value));
      this.flowBusy = false;
    });
    this.stop.addEventListener('click', () => actions.hangup(fp));
    this.dispense.addEventListener('submit', (e) => {
      e.preventDefault();
      actions.dispense(fp, this.dispenseKind.value, this.dispenseFigure.value.trim());
    });
    this.nozzles.addEventListener('click', (e) => {
      const button = e.target.closest('button.nozzle');
      if (button && !button.disabled) actions.lift(fp, Number(button.dataset.nozzle));
    });
  }

  update(p, page) {
    if (!p) return;
    const el = this.el;
    el.dataset.state = p.state;
    this.stateText.textContent = p.state;
    this.displays.style.setProperty('--state-colour', stateColour(p.stateCode));
    this.amount.textContent = p.display.amount;
    this.volume.textContent = p.display.volume;
    this.price.textContent = p.display.price;

    const lifted = p.liftedNozzle;
    const key = JSON.stringify(p.nozzles);
    if (key !== this.nozzleKey) {
      this.nozzleKey = key;
      this.nozzles.replaceChildren(...p.nozzles.map((n) => this.nozzleButton(n)));
      this.titleCutGrades();
    }
    const canLift = lifted === null && LIFTABLE.has(p.state);
    for (const b of this.nozzles.children) {
      const isLifted = Number(b.dataset.nozzle) === lifted;
      b.classList.toggle('lifted', isLifted);
      b.querySelector('.where').textContent = isLifted ? 'lifted' : 'in holster';
      b.disabled = !canLift;
    }
    el.classList.toggle('has-lifted', lifted !== null);

    const flowShown = lifted !== null && FLOW_SHOWN.has(p.state);
    const flowing = lifted !== null && FLOWING.has(p.state);
    this.flow.hidden = !flowShown;
    this.flowInput.disabled = !flowing;
    if (!this.flowBusy && document.activeElement !== this.flowInput) {
      this.flowInput.value = p.flowRate;
      this.flowValue.textContent = p.flowRate;
    }
    this.stop.hidden = lifted === null;
    this.sizeFigureField(page.decimals);
    this.dispense.hidden = !flowShown;
    for (const c of this.dispense.elements) c.disabled = !flowing;

    this.preset.textContent = presetText(p.preset, page);
    // Faults injected on this point, so nobody takes them for the pump's own.
    const injected = (page.faults || []).filter((f) => f.fp === this.fp).map((f) => f.kind);
    this.faultLine.hidden = injected.length === 0;
    this.faultLine.textContent = injected.length ? `Injected fault: ${injected.join(', ')}` : '';
    el.classList.toggle('has-fault', injected.length > 0);
    // What the checks found about this point, on its card; a click shows the latest's frames.
    const found = (page.findings || []).filter((f) => f.fp === this.fp);
    this.findingLine.hidden = found.length === 0;
    if (found.length) {
      const codes = [...new Set(found.map((f) => f.code))];
      this.findingButton.textContent = `⚑ ${found.length} finding${found.length > 1 ? 's' : ''}: ${codes.join(', ')}`;
      this.findingButton.title = found[found.length - 1].detail || '';
    }
    el.classList.toggle('has-finding', found.length > 0);
    this.state = p.state;
    this.updateWaiting(page, Date.now());
    // The status of a hang-up goes out before its sale is booked, so until the point's
    // next event its sale is known from the sale event only.
    const booked = p.sale && p.sale.trans ? null
      : BOOKING.has(p.state) ? page.sales.find((s) => s.fp === this.fp && s.state !== 'cleared') : null;
    this.saleLine.textContent = p.sale && p.sale.trans
      ? `Sale ${p.sale.trans} ${p.sale.locked ? `locked by POS ${p.sale.lockId}` : 'buffered'}`
      : booked ? `Sale ${booked.trans} buffered`
        : lifted === null ? 'Press a nozzle to lift it' : `Nozzle ${lifted} lifted`;
  }

  // The times on the card move on every second without an event.
  updateWaiting(page, now) {
    const sale = page.sales.find((x) => x.fp === this.fp && x.state !== 'cleared');
    const text = waitingText(this.state, page.since?.get(this.fp), sale && { trans: sale.trans, at: sale.at }, now);
    if (this.waitingLine.textContent !== text) this.waitingLine.textContent = text;
    this.waitingLine.hidden = !text;
  }

  titleCutGrades() {
    for (const tag of this.nozzles.querySelectorAll('.grade')) {
      if (tag.scrollWidth > tag.clientWidth) tag.title = tag.textContent;
      else tag.removeAttribute('title');
    }
  }

  // The dispense field takes the longest figure the route accepts and shows all of it.
  sizeFigureField(decimals) {
    const key = JSON.stringify(decimals);
    if (key === this.figureKey) return;
    this.figureKey = key;
    const longest = { volume: longestFigure('volume', decimals), amount: longestFigure('amount', decimals) };
    this.dispenseFigure.style.setProperty('--figure-chars', Math.max(longest.volume.length, longest.amount.length));
    this.dispenseFigure.maxLength = Math.max(longest.volume.length, longest.amount.length);
  }

  nozzleButton(n) {
    const b = document.createElement('button');
    b.type = 'button';
    b.className = 'nozzle';
    b.dataset.nozzle = n.nozzle;
    b.style.setProperty('--tag', tagColour(n.grade));
    b.setAttribute('aria-label', `Lift nozzle ${n.nozzle}, ${n.gradeName}, of fuelling point ${this.fp}`);
    const num = document.createElement('span');
    num.className = 'num';
    num.textContent = n.nozzle;
    const grade = document.createElement('span');
    grade.className = 'grade';
    grade.textContent = n.gradeName;
    const where = document.createElement('span');
    where.className = 'where';
    b.append(num, grade, where);
    return b;
  }
}

function presetText(preset, page) {
  if (!preset) return 'No preset';
  const parts = [];
  if (preset.volume !== null) parts.push(`volume ${preset.volume}`);
  if (preset.amount !== null) parts.push(`amount ${preset.amount}`);
  if (preset.grade !== null) {
    const g = page.grades.find((x) => x.id === preset.grade);
    parts.push(`grade ${g ? g.name : preset.grade}`);
  }
  return parts.length ? `Preset: ${parts.join(', ')}` : 'No preset';
}
