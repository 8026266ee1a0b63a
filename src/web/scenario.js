// The console's scenario panel: a scenario file (YAML or JSON) run on the site through
// the control API, each step ticking off as the event stream tells, the failing step in
// red with its reason, and the pending prompt shown with its action until it is answered:
// Confirm (or Answer, with the value an ask wants typed in) and Fail (with a reason). A
// run started elsewhere (the API, another console) is followed the same way.

const MARK = { pending: '·', running: '►', passed: '✓', failed: '✗', skipped: '–' };

// An action or an ask in a line: "preset: fp 2, volume 10.00".
function fields(o, head) {
  const parts = Object.entries(o).filter(([k]) => k !== head).map(([k, v]) => `${k} ${v}`);
  return `${o[head]}${parts.length ? `: ${parts.join(', ')}` : ''}`;
}

export class ScenarioPanel {
  // api: the console's Api; el: the panel's elements by name; onError(text).
  constructor(api, el, onError) {
    this.api = api;
    this.el = el;
    this.onError = onError;
    this.id = null;
    this.steps = [];     // {step, line, text, status, reason}
    this.prompt = null;  // the pending prompt: {prompt, text, action, ask, confirm, waits}
    el.run.addEventListener('click', () => this.run());
    el.stop.addEventListener('click', () => this.stop());
    el.confirm.addEventListener('click', () => this.answer(true));
    el.fail.addEventListener('click', () => this.answer(false));
    el.answer.addEventListener('keydown', (e) => { if (e.key === 'Enter') this.answer(true); });
  }

  // Posts the chosen file as it is: YAML, or JSON for a ".json" file.
  async run() {
    const file = this.el.file.files[0];
    if (!file) {
      this.onError('Choose a scenario file first.');
      return;
    }
    const text = await file.text();
    const type = file.name.toLowerCase().endsWith('.json') ? 'application/json' : 'application/yaml';
    for (;;) {
      const headers = { 'Content-Type': type };
      if (this.api.token) headers['Authorization'] = `Bearer ${this.api.token}`;
      const res = await fetch('/api/v1/scenarios', { method: 'POST', headers, body: text, cache: 'no-store' });
      if (res.status === 401 && (await this.api.renewToken())) continue;
      const data = await res.json().catch(() => null);
      if (res.status !== 202) {
        this.onError((data && data.error) || `${res.status} ${res.statusText}`);
        return;
      }
      await this.follow(data.id);
      return;
    }
  }

  async stop() {
    if (this.id === null) return;
    try {
      await this.api.del(`/scenarios/${this.id}`);
    } catch (e) {
      this.onError(e.message);
    }
  }

  // Answers the pending prompt that waits: confirmed, or given the value typed in for an
  // ask; or failed (ok false) with the reason typed in.
  async answer(ok) {
    const p = this.prompt;
    if (this.id === null || !p || !p.waits) return;
    const typed = this.el.answer.value.trim();
    const body = { prompt: p.prompt };
    if (!ok) {
      body.ok = false;
      body.reason = typed || 'failed from the console';
    } else if (p.ask) {
      if (!typed) {
        this.onError('Type the value the prompt asks for, then Answer.');
        return;
      }
      body.value = typed;
    }
    try {
      await this.api.post(`/scenarios/${this.id}/answer`, body);
      this.el.answer.value = '';
    } catch (e) {
      this.onError(e.message);
    }
  }

  // Shows run `id` from its current state on.
  async follow(id) {
    if (this.id !== id) this.prompt = null;
    this.id = id;
    try {
      const run = await this.api.get(`/scenarios/${id}`);
      if (this.id !== id) return;
      this.name = run.name;
      this.state = run.state;
      // Events that came while the answer was on its way are newer than it.
      const seen = new Map(this.steps.map((st) => [st.step, st]));
      this.steps = run.steps.map((st) => {
        const had = seen.get(st.step);
        return had && had.status !== 'pending' && st.status === 'running' ? had : st;
      });
      this.result = run.result || null;
      if (!this.prompt || (run.prompt && run.prompt.prompt > this.prompt.prompt)) this.prompt = run.prompt;
    } catch (e) {
      this.onError(e.message);
    }
    this.draw();
  }

  onEvent(ev) {
    if (ev.event === 'started' && ev.run !== this.id) {
      this.follow(ev.run);
      return;
    }
    if (ev.run !== this.id) return;
    if (ev.event === 'step') {
      const s = this.steps[ev.step];
      if (s) {
        s.status = ev.status;
        if (ev.reason) s.reason = ev.reason;
      }
    } else if (ev.event === 'prompt') {
      this.prompt = { ...ev, waits: !!(ev.confirm || ev.ask) };
      this.el.answer.value = '';
    } else if (ev.event === 'promptClosed') {
      if (this.prompt && this.prompt.prompt === ev.prompt) this.prompt = null;
    } else if (ev.event === 'finished') {
      this.state = ev.passed ? 'passed' : ev.stopped ? 'stopped' : 'failed';
      this.result = { failure: ev.failure };
      this.prompt = null;
      // What did not run is skipped, as the run's own view says.
      for (const st of this.steps) if (st.status === 'pending' || st.status === 'running') st.status = 'skipped';
    }
    this.draw();
  }

  draw() {
    const { el } = this;
    el.area.hidden = false;
    el.status.textContent = this.id === null ? '' :
      `${this.name || 'Scenario'}: ${this.state || 'running'}` +
      (this.state === 'failed' && this.result && this.result.failure ? ` (${this.result.failure})` : '');
    el.status.className = `scenario-status ${this.state || 'running'}`;
    el.stop.disabled = this.state !== 'running';
    const p = this.prompt;
    el.prompt.hidden = !p;
    el.promptText.textContent = p ? p.text : '';
    el.promptAction.textContent = p && p.action ? `Action: ${fields(p.action, 'do')}` : '';
    el.promptAsk.textContent = p && p.ask ? `Asks for: ${fields(p.ask, 'what')}` : '';
    const waits = !!(p && p.waits);
    el.confirm.hidden = !waits;
    el.confirm.textContent = p && p.ask ? 'Answer' : 'Confirm';
    el.fail.hidden = !waits;
    el.answer.hidden = !waits;
    el.answer.placeholder = p && p.ask ? 'the value asked for' : 'why it fails';
    el.steps.replaceChildren(...this.steps.map((s) => {
      const li = document.createElement('li');
      li.className = `step ${s.status}`;
      const where = s.file ? `${s.file.split('/').pop()}:${s.line}` : s.line;
      li.textContent = `${MARK[s.status] || ''} ${where}: ${s.text}`;
      if (s.status === 'failed' && s.reason) {
        const why = document.createElement('div');
        why.className = 'reason';
        why.textContent = s.reason;
        li.append(why);
      }
      return li;
    }));
  }
}
