// Speed of the web console against the real program (figures for docs/performance.md):
//  1. latency: a status change broadcast on APC2, from the POS's receipt of the frame to the
//     page's DOM showing the new state (both clocks on the machine's time origin);
//  2. smoothness: frame intervals and long tasks in the page while 20 points fuel at once
//     at speed 10.
//
// Usage: node bench/web/console_bench.mjs VANTOR_EXE [HOST] [API_PORT] [ROUNDS]
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';
import path from 'node:path';

const here = path.dirname(fileURLToPath(import.meta.url));
const web = path.join(here, '..', '..', 'tests', 'web');
const { Vantor, launchChromium, tearDown, tempDir } = await import(path.join(web, 'harness.mjs'));
const { logOn, isStatus } = await import(path.join(web, 'pos.mjs'));
const puppeteer = createRequire(path.join(web, 'package.json'))('puppeteer-core');

const [exe, host = '127.0.0.62', apiPort = '5080', roundsArg = '200'] = process.argv.slice(2);
const rounds = Number(roundsArg);
const now = () => performance.timeOrigin + performance.now();
const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };
const pct = (xs, p) => { const s = [...xs].sort((a, b) => a - b); return s[Math.min(s.length - 1, Math.floor(s.length * p))]; };

const dataDir = tempDir('vantor-bench-');
const vantor = new Vantor({ exe, host, apiPort: Number(apiPort), dataDir, speed: 10 });
let browser;
let pos;
try {
  await vantor.start();
  // Twenty points, each with one nozzle of grade slot 1.
  const config = await vantor.api('GET', '/config');
  config.points = Array.from({ length: 20 }, (_, i) => ({ fp: i + 1, nozzles: [1, 0, 0, 0, 0] }));
  await vantor.api('PUT', '/config', config);
  pos = await logOn(host);

  browser = await launchChromium(puppeteer);
  const page = await browser.newPage();
  await page.setViewport({ width: 1400, height: 900 });
  await page.goto(vantor.url);
  await page.waitForFunction(() => document.querySelectorAll('.point').length === 20);
  await page.waitForSelector('#banner', { hidden: true });
  // Every change of a state text, with the time on the machine's clock.
  await page.evaluate(() => {
    window.marks = [];
    new MutationObserver((list) => {
      const at = performance.timeOrigin + performance.now();
      for (const m of list) {
        const el = m.target.nodeType === 1 ? m.target : m.target.parentElement;
        if (el.classList.contains('state')) window.marks.push({ fp: el.closest('.point').dataset.fp, state: el.textContent, at });
      }
    }).observe(document.getElementById('points'), { subtree: true, childList: true, characterData: true });
  });

  // 1. Latency: lift and hang up point 1 (no fuel: Calling, then Idle), driven through the API.
  const lags = [];
  for (let i = 0; i < rounds; ++i) {
    for (const [route, want, state] of [['lift', 'Calling', 4], ['hangup', 'Idle', 2]]) {
      const mark = pos.bodies.length;
      await page.evaluate(() => { window.marks = []; });
      await vantor.api('POST', `/points/1/${route}`, route === 'lift' ? { nozzle: 1 } : {});
      const got = await pos.waitFor(isStatus(1, state), want, mark);
      const posAt = performance.timeOrigin + got.at;
      await page.waitForFunction((w) => window.marks.some((m) => m.fp === '1' && m.state === w), {}, want);
      const shown = await page.evaluate((w) => window.marks.find((m) => m.fp === '1' && m.state === w).at, want);
      lags.push(shown - posAt);
    }
  }
  console.log(`status change, POS receipt -> page DOM: median ${median(lags).toFixed(2)} ms, ` +
    `p95 ${pct(lags, 0.95).toFixed(2)} ms, max ${Math.max(...lags).toFixed(2)} ms (${lags.length} changes)`);

  // 2. Smoothness: all twenty points authorised, lifted and at full flow.
  for (let fp = 1; fp <= 20; ++fp) {
    const bcd = Math.floor(fp / 10) * 16 + (fp % 10);
    const mark = pos.bodies.length;
    await vantor.api('POST', `/points/${fp}/lift`, { nozzle: 1 });
    pos.send([0x01, 0x24, 0x00, bcd, 0x05]);
    await pos.waitFor(isStatus(bcd, 6), `starting ${fp}`, mark);
    await vantor.api('POST', `/points/${fp}/flow`, { rate: 10 });
  }
  const seconds = 10;
  const result = await page.evaluate(async (ms) => {
    const frames = [];
    const longTasks = [];
    const obs = new PerformanceObserver((l) => { for (const e of l.getEntries()) longTasks.push(e.duration); });
    try { obs.observe({ type: 'longtask', buffered: false }); } catch { /* not offered */ }
    let renders = 0;
    const mo = new MutationObserver(() => { ++renders; });
    mo.observe(document.body, { attributes: true, attributeFilter: ['data-rendered'] });
    await new Promise((resolve) => {
      const start = performance.now();
      let last = start;
      const tick = (t) => {
        frames.push(t - last);
        last = t;
        if (t - start < ms) requestAnimationFrame(tick); else resolve();
      };
      requestAnimationFrame(tick);
    });
    obs.disconnect();
    mo.disconnect();
    return { frames: frames.slice(1), longTasks, renders };
  }, seconds * 1000);
  const volumes = await page.$$eval('.point .volume', (els) => els.map((e) => e.textContent));
  console.log(`20 points fuelling at speed 10 for ${seconds} s: ${result.frames.length} frames, ` +
    `interval median ${median(result.frames).toFixed(1)} ms, p99 ${pct(result.frames, 0.99).toFixed(1)} ms, ` +
    `max ${Math.max(...result.frames).toFixed(1)} ms; long tasks ${result.longTasks.length}; ` +
    `page renders ${result.renders}; volumes shown ${volumes.slice(0, 3).join(', ')} ...`);
} finally {
  await tearDown({ pos, browser, vantor, dataDir });
}
