// The console's scenario panel: a scenario file (YAML or JSON) run on the site through
// the control API, each step ticking off as the event stream tells, the failing step in
// red with its reason, and a prompt of the scenario shown with its Confirm button. A run
// started elsewhere (the API, another console) is followed the same way.

const MARK = { pending: '·', running: '►', passed: '✓', failed: '✗', skipped: '–' };

export class ScenarioPanel {
  // api: the console's Api; el: the panel's elements by name; onError(text).
  constructor(api, el, onError) {
    this.api = api;
    this.el = el;
    this.onError = onError;
    this.id = null;
    this.steps = [];     // {step, line, text, status, reason}
    this.prompt = null;  // the prompt waiting for a confirmation: {prompt, text}
    el.run.addEventListener('click', () => this.run());
    el.stop.addEventListener('click', () => this.stop());
    el.confirm.addEventListener('click', () => this.confirm());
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

  async confirm() {
    if (this.id === null || !this.prompt) return;
    try {
      await this.api.post(`/scenarios/${this.id}/confirm`, { prompt: this.prompt.prompt });
    } catch (e) {
      this.onError(e.message);
    }
  }

  // Shows run `id` from its current state on.
  async follow(id) {
    if (this.id !== id) {
      this.prompt = null;
      this.lastPrompt = '';
    }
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
      if (run.prompt === null) this.prompt = null;
      else if (!this.prompt) this.prompt = { prompt: run.prompt, text: this.lastPrompt || 'The scenario waits for a confirmation.' };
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
      this.prompt = ev.confirm ? { prompt: ev.prompt, text: ev.text } : null;
      this.lastPrompt = ev.text;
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
    el.promptText.textContent = this.prompt ? this.prompt.text : (this.lastPrompt || '');
    el.prompt.hidden = !this.prompt && !this.lastPrompt;
    el.confirm.hidden = !this.prompt;
    el.steps.replaceChildren(...this.steps.map((s) => {
      const li = document.createElement('li');
      li.className = `step ${s.status}`;
      li.textContent = `${MARK[s.status] || ''} ${s.line}: ${s.text}`;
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
