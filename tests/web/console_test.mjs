// The web console end to end: the real program headless, a POS on real sockets, and the
// page in a real headless Chromium. A sale is driven from the page and the POS together
// and read back in the sales table and the traffic strip; faults are switched on and off
// from the page; then the stream drops, and the page reconnects to the program started
// again with a token. Last, a page whose emulator has a journal of recent frames.
//
// Usage: node console_test.mjs VANTOR_EXE [HOST] [API_PORT]
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import fs from 'node:fs';
import path from 'node:path';
import { Vantor, launchChromium, loadPuppeteer, openConsole, tearDown, tempDir } from './harness.mjs';
import { Pos, logOn, isStatus, isSale, hex, encodeFrame } from './pos.mjs';

const [exe, host = '127.0.0.61', apiPort = '5080'] = process.argv.slice(2);
const puppeteer = await loadPuppeteer();

const IDLE = 2, CALLING = 4, STARTING = 6, FUELLING = 9, UNAVAILABLE = 12;
const dataDir = tempDir('vantor-web-');
const vantor = new Vantor({ exe, host, apiPort: Number(apiPort), dataDir, speed: 10 });
let browser;
let pos;

function step(text) {
  console.log(`- ${text}`);
}

// Waits until the first element matching sel shows the text `want` (or, with `has`, a text
// that contains it).
async function seeText(page, sel, want, what, has = false) {
  try {
    await page.waitForFunction((s, w, h) => {
      const el = document.querySelector(s);
      const t = el ? el.textContent.trim() : null;
      return t !== null && (h ? t.includes(w) : t === w);
    }, { timeout: 10000 }, sel, want, has);
  } catch {
    const now = await page.$eval(sel, (el) => el.textContent.trim()).catch(() => '(missing)');
    throw new Error(`page: ${what}; ${sel} shows "${now}"`);
  }
}

// WCAG's contrast ratio of two CSS colours rgb(r, g, b).
function contrast(a, b) {
  const luminance = (css) => {
    const [r, g, bl] = css.match(/\d+(\.\d+)?/g).slice(0, 3).map(Number).map((c) => {
      const v = c / 255;
      return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * bl;
  };
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

// The lines of the traffic strip as they read.
const stripLines = (page) => page.$$eval('#traffic button.frame', (bs) => bs.map((b) => b.textContent));

try {
  await vantor.start();
  // A grade name too long for a nozzle of a point with four of them, before the POS logs on
  // (a new configuration drops every POS connection).
  const config = await vantor.api('GET', '/config');
  const longSlot = config.points.find((p) => p.fp === 1).nozzles[3];
  const longName = 'Super Diesel';
  config.grades.find((g) => g.slot === longSlot).name = longName;
  await vantor.api('PUT', '/config', config);
  pos = await logOn(host);

  browser = await launchChromium(puppeteer);
  const page = await browser.newPage();
  const problems = [];
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  // The emulator has no journal of recent frames yet: the browser reports the page's
  // request for it, which answers 404, as an error of its own.
  const noJournal = (m) => m.text().includes('404') && (m.location()?.url || '').includes('/api/v1/journal');
  page.on('console', (m) => { if (m.type() === 'error' && !noJournal(m)) problems.push(`console: ${m.text()}`); });
  page.on('requestfailed', (r) => problems.push(`request failed: ${r.url()}`));

  step('the page shows every configured point, and says it is ready once it has drawn them');
  await openConsole(page, vantor.url);
  assert.equal(await page.$$eval('.point', (els) => els.length), 5);
  assert.equal(await page.$eval('#fp-1 .state', (el) => el.textContent), 'Idle');
  assert.equal(await page.$eval('#banner', (el) => el.hidden), true);
  const nozzles = await page.$$eval('#fp-1 button.nozzle', (els) => els.map((b) => b.textContent));
  assert.ok(nozzles.length > 0 && nozzles.every((t) => /\d/.test(t)), `nozzles: ${nozzles}`);
  await seeText(page, '#clients', 'APC2', 'the POS client listed', true);

  step('every input takes its bounds from the table of limits the API hands out, the page writing none of its own');
  const { limits } = await vantor.api('GET', '/limits');
  const bounds = (sel) => page.$eval(sel, (el) => ({ min: el.min, max: el.max, maxLength: el.maxLength }));
  const range = (name) => ({ min: String(limits[name].min), max: String(limits[name].max) });
  assert.deepEqual(await bounds('#speed'), { ...range('speed'), maxLength: -1 });
  assert.deepEqual(await bounds('#fp-1 .flow-input'), { ...range('flowRate'), maxLength: -1 });
  await page.click('#open-config');
  await page.waitForSelector('#config-dialog[open] #config-grades tr');
  for (const sel of ['#dec-volume', '#dec-price', '#dec-money']) {
    assert.deepEqual(await bounds(sel), { ...range('decimals'), maxLength: -1 }, sel);
  }
  assert.deepEqual(await bounds('#config-grades tr .g-price'), { ...range('price'), maxLength: -1 });
  assert.equal((await bounds('#config-grades tr .g-name')).maxLength, limits.gradeName.max);
  const table = await page.evaluate(() => ({
    grades: document.querySelectorAll('#config-grades tr').length,
    points: document.querySelectorAll('#config-points tr').length,
    nozzles: document.querySelectorAll('#config-points tr:first-child select').length,
    slots: document.querySelector('#config-points tr:first-child select').options.length,
  }));
  assert.deepEqual(table, { grades: limits.gradeSlot.max, points: limits.point.max, nozzles: limits.nozzle.max,
    slots: limits.nozzleGrade.max - limits.nozzleGrade.min + 1 });
  await page.click('#config-dialog button[value="cancel"]');
  await page.waitForSelector('#config-dialog:not([open])');

  step('grade names are written across their tags; one too long for its nozzle is cut, with its name as a title');
  const tags = await page.$$eval('#fp-1 button.nozzle .grade', (els) => els.map((el) => {
    const r = el.getBoundingClientRect();
    return { text: el.textContent, title: el.title, mode: getComputedStyle(el).writingMode,
      transform: getComputedStyle(el).transform, wide: r.width > r.height, cut: el.scrollWidth > el.clientWidth };
  }));
  assert.equal(tags.length, 4, JSON.stringify(tags));
  for (const t of tags) {
    assert.ok(t.mode === 'horizontal-tb' && t.transform === 'none' && t.wide, `grade tag ${JSON.stringify(t)}`);
    assert.equal(t.title, t.cut ? t.text : '', `title of grade tag ${JSON.stringify(t)}`);
  }
  assert.ok(tags.find((t) => t.text === longName).cut && !tags[0].cut, JSON.stringify(tags));

  step('on a phone-sized screen the points wrap into one column, with nothing to scroll sideways');
  const desk = page.viewport();
  await page.setViewport({ width: 390, height: 844 });
  const phone = await page.evaluate(() => ({
    boxes: [...document.querySelectorAll('.point')].map((el) => {
      const r = el.getBoundingClientRect();
      return { left: Math.round(r.left), right: Math.round(r.right) };
    }),
    width: document.documentElement.clientWidth,
  }));
  assert.equal(new Set(phone.boxes.map((b) => b.left)).size, 1, `points: ${JSON.stringify(phone.boxes)}`);
  // Each point takes most of the screen's width and none reaches past it.
  assert.ok(phone.boxes.every((b) => b.left >= 0 && b.right <= phone.width && b.right - b.left >= phone.width * 0.8),
    `points: ${JSON.stringify(phone.boxes)} on a screen ${phone.width} px wide`);
  await page.setViewport(desk);

  step('the traffic strip keeps every column of a line to its own width: a ConfigMessage\'s point list does not run into its name');
  const configLine = '#traffic button.frame[title^="ConfigMessage"]';
  await page.waitForSelector(configLine);
  const columns = await page.$eval(configLine, (b) => [...b.children].map((c) => {
    const r = c.getBoundingClientRect();
    return { cls: c.className, text: c.textContent, title: c.title, left: r.left, right: r.right,
      fits: c.scrollWidth <= c.clientWidth, clipped: getComputedStyle(c).overflowX === 'hidden' };
  }));
  const fpColumn = columns.find((c) => c.cls === 'fp');
  assert.equal(fpColumn.text, '1–5', JSON.stringify(columns));
  assert.equal(fpColumn.title, '1, 2, 3, 4, 5');
  for (let i = 0; i < columns.length; ++i) {
    assert.ok(columns[i].fits || columns[i].clipped, `column ${columns[i].cls} draws outside itself: ${JSON.stringify(columns)}`);
    if (i > 0) assert.ok(columns[i - 1].right <= columns[i].left + 0.5, `columns overlap: ${JSON.stringify(columns)}`);
  }

  step('a click on a nozzle lifts it: the POS gets the calling status');
  let mark = pos.bodies.length;
  await page.click('#fp-1 button.nozzle[data-nozzle="1"]');
  await pos.waitFor(isStatus(1, CALLING), 'calling status of point 1', mark);
  await seeText(page, '#fp-1 .state', 'Calling', 'point 1 Calling');
  assert.equal(await page.$eval('#fp-1 button.nozzle[data-nozzle="1"]', (b) => b.classList.contains('lifted')), true);
  // The lifted nozzle still shows its grade, as legible as in the holster.
  const liftedTag = await page.$eval('#fp-1 button.nozzle.lifted .grade', (el) => {
    const r = el.getBoundingClientRect();
    const cs = getComputedStyle(el);
    return { text: el.textContent, width: r.width, color: cs.color, background: cs.backgroundColor, opacity: cs.opacity };
  });
  assert.equal(liftedTag.text, tags[0].text);
  assert.ok(liftedTag.width > 0 && Number(liftedTag.opacity) === 1, `lifted grade tag ${JSON.stringify(liftedTag)}`);
  assert.ok(contrast(liftedTag.color, liftedTag.background) >= 4.5, `lifted grade tag ${JSON.stringify(liftedTag)}`);
  assert.equal(await page.$eval('#fp-1 .displays', (el) => getComputedStyle(el.firstElementChild).backgroundColor),
    'rgb(0, 255, 255)');
  await seeText(page, '#fp-1 .waiting-line', 'Calling for ', 'how long point 1 has been calling', true);

  step('the POS authorises; the page shows the flow control');
  mark = pos.bodies.length;
  pos.send([0x01, 0x24, 0x00, 0x01, 0x05]);
  await pos.waitFor((b) => hex(b) === '01 A4 00 01', 'authorise reply', mark);
  await pos.waitFor(isStatus(1, STARTING), 'starting status', mark);
  await seeText(page, '#fp-1 .state', 'Starting', 'point 1 Starting');
  await page.waitForSelector('#fp-1 .flow-input:not([disabled])', { visible: true });
  assert.equal(await page.$eval('#fp-1 .waiting-line', (el) => el.hidden), true, 'no longer calling');

  step('the timeline of point 1: its frames as a sequence chart, the authorisation among them');
  await page.click('#fp-1 .timeline-button');
  await page.waitForFunction(() => [...document.querySelectorAll('#timeline svg text')]
    .some((t) => t.textContent === 'AuthorizeRequest fp 1'), { timeout: 10000 });
  assert.equal(await page.$eval('#timeline-point', (s) => s.value), '1');
  assert.ok(await page.$$eval('#timeline svg text', (ts) => ts.every((t) => !/fp [2-9]/.test(t.textContent))),
    'only frames of point 1');

  step('the dispense field shows the longest figure it takes whole, and takes no longer one');
  await page.select('#fp-1 .dispense-kind', 'amount');
  for (const figure of ['40.00', '1000000.00']) {
    await page.$eval('#fp-1 .dispense-figure', (el) => { el.value = ''; });
    await page.type('#fp-1 .dispense-figure', `${figure}9`);
    const field = await page.$eval('#fp-1 .dispense-figure', (el) => ({
      value: el.value, fits: el.scrollWidth <= el.clientWidth, scroll: el.scrollWidth, client: el.clientWidth }));
    const expected = figure.length < 10 ? `${figure}9` : figure;
    assert.equal(field.value, expected, 'the figure typed, cut at the longest the route takes');
    assert.ok(field.fits, `the figure ${field.value} fits its field: ${JSON.stringify(field)}`);
  }
  await page.$eval('#fp-1 .dispense-figure', (el) => { el.value = ''; });
  await page.select('#fp-1 .dispense-kind', 'volume');

  step('the flow set from the keyboard makes the point fuel');
  mark = pos.bodies.length;
  await page.focus('#fp-1 .flow-input');
  await page.keyboard.press('End');
  await pos.waitFor(isStatus(1, FUELLING), 'fuelling status', mark);
  await seeText(page, '#fp-1 .state', 'Fuelling', 'point 1 Fuelling');

  step('the volume display runs while the fuel flows, before any hang-up');
  const running = await page.waitForFunction(() => {
    const v = document.querySelector('#fp-1 .volume').textContent;
    return Number(v) > 0 && v;
  }, { timeout: 10000 });
  const firstReading = await running.jsonValue();
  await page.waitForFunction((before) => Number(document.querySelector('#fp-1 .volume').textContent) > Number(before),
    { timeout: 10000 }, firstReading);

  step('hang up: the sale reaches the POS and the page');
  mark = pos.bodies.length;
  await page.click('#fp-1 button.stop');
  await pos.waitFor(isStatus(1, UNAVAILABLE), 'unavailable status', mark);
  const sale = await pos.waitFor(isSale(1), 'transaction message of point 1', mark);
  const trans = Number(hex(sale.body.slice(5, 7)).replace(' ', ''));
  assert.ok(trans >= 1, `transaction number in ${hex(sale.body)}`);
  await seeText(page, `#sales tr[data-trans="${trans}"] td:last-child`, 'buffered', `sale ${trans} buffered`);
  await seeText(page, '#fp-1 .sale-line', `Sale ${trans}`, 'the sale on point 1', true);
  await seeText(page, '#fp-1 .waiting-line', `Sale ${trans} unpaid for `, 'how long the sale has been unpaid', true);
  const volume = await page.$eval('#fp-1 .volume', (el) => el.textContent);
  assert.notEqual(volume, '0.00');

  step('the sales table shows the sale with its grade and the time the API gives it');
  const [stored] = (await vantor.api('GET', `/transactions?fp=1&last=1`)).transactions;
  assert.equal(stored.trans, trans);
  const saleCells = `#sales tr[data-trans="${trans}"] td`;
  await page.waitForFunction((sel) => document.querySelector(`${sel}.time time`), { timeout: 10000 }, saleCells);
  const row = await page.$$eval(saleCells, (tds) => Object.fromEntries(tds.map((td) => [td.className, td.textContent])));
  assert.equal(row.volume, volume, 'the sale shows the volume on the display');
  assert.equal(row.grade, tags[0].text, 'the grade of the nozzle lifted');
  assert.equal(await page.$eval(`${saleCells}.time time`, (t) => t.dateTime), stored.time);
  assert.equal(row.time, stored.time.slice(11, 19));

  step('recorded by doing: the header button records a lift and a hang-up, and saves them as YAML');
  const downloads = path.join(dataDir, 'downloads');
  fs.mkdirSync(downloads);
  const cdp = await page.target().createCDPSession();
  await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
  await page.click('#record');
  await seeText(page, '#record', 'Stop recording', 'the button while recording');
  assert.equal(await page.$eval('#record', (b) => b.getAttribute('aria-pressed')), 'true');
  await page.click('#fp-2 button.nozzle[data-nozzle="1"]');
  await seeText(page, '#fp-2 .state', 'Calling', 'point 2 Calling');
  await page.click('#fp-2 button.stop');
  await seeText(page, '#fp-2 .state', 'Idle', 'point 2 Idle');
  await page.click('#record');
  await seeText(page, '#record', 'Record scenario', 'the button once stopped');
  const saved = path.join(downloads, 'recorded.yaml');
  for (let i = 0; i < 100 && !fs.existsSync(saved); ++i) await new Promise((r) => setTimeout(r, 100));
  const recorded = fs.readFileSync(saved, 'utf8');
  assert.match(recorded, /^version: 1$/m);
  assert.match(recorded, /steps:\n {2}- reset: \{\}\n {2}- lift: \{fp: 2, nozzle: 1\}\n( {2}- wait: \d+\n)? {2}- hangup: \{fp: 2\}\n$/, recorded);
  assert.equal((await vantor.api('GET', '/recording')).recording, false);

  step('the traffic strip shows the sale\'s frame with its time, point and fields; a click shows them all and its hex');
  const saleLine = '#traffic button.frame[title^="TransactionMessage"]';
  await page.waitForSelector(saleLine);
  const line = await page.$eval(saleLine, (b) => ({
    time: b.querySelector('.time').textContent, fp: b.querySelector('.fp').textContent,
    dir: b.querySelector('.dir').textContent, name: b.querySelector('.name').textContent }));
  assert.match(line.time, /^\d\d:\d\d:\d\d\.\d{3}$/);
  assert.deepEqual([line.fp, line.dir], ['1', 'bcast']);
  assert.match(line.name, new RegExp(`^TransactionMessage .*=${trans}\\b`));
  await page.click(saleLine);
  await page.waitForSelector('#frame-detail:not([hidden])');
  const detail = await page.$eval('#frame-detail', (d) => ({
    title: d.querySelector('.frame-title').textContent,
    rows: [...d.querySelectorAll('.frame-fields tr')].map((tr) => [...tr.cells].map((td) => td.textContent)),
    hex: d.querySelector('.frame-hex').textContent.replace(/\s/g, '') }));
  assert.equal(detail.title, 'TransactionMessage');
  assert.equal(detail.hex, encodeFrame(sale.body).toString('hex'), 'the hex of the frame the POS received');
  assert.deepEqual(detail.rows.find((r) => r[0] === 'fp'), ['fp', 'number', '1']);
  assert.ok(detail.rows.some((r) => r[1] === 'number' && r[2] === String(trans)), JSON.stringify(detail.rows));
  assert.ok(detail.rows.length >= 5 && detail.rows.every((r) => r.length === 3 && r[0] && r[1]), JSON.stringify(detail.rows));

  step('the POS reads and clears the sale; the page marks it cleared');
  const transBcd = [Math.floor(trans / 1000) * 16 + Math.floor(trans / 100) % 10,
    (Math.floor(trans / 10) % 10) * 16 + trans % 10];
  mark = pos.bodies.length;
  pos.send([0x01, 0x2E, 0x00, 0x01, ...transBcd, 0x05, 0x00]);  // lock and read it, as a POS does first
  await pos.waitFor((b) => b[1] === 0xAE, 'the read reply', mark);
  mark = pos.bodies.length;
  pos.send([0x01, 0x31, 0x00, 0x01, 0x05, ...transBcd]);
  await pos.waitFor(isStatus(1, IDLE), 'idle status', mark);
  await seeText(page, `#sales tr[data-trans="${trans}"] td:last-child`, 'cleared', `sale ${trans} cleared`);
  await page.waitForSelector('#fp-1 .waiting-line', { hidden: true });

  step('the protocol coverage panel: what the POS sent, in which states, and what it never exercised');
  await page.click('#coverage-details summary');
  await page.waitForFunction(() => document.querySelector('#coverage')?.textContent.includes('ClearTransRequest'),
    { timeout: 10000 });
  const coverageText = await page.$eval('#coverage', (el) => el.textContent);
  for (const part of ['AuthorizeRequest', 'Calling', 'Never exercised', 'PrepayRequest'])
    assert.ok(coverageText.includes(part), `the coverage shows ${part}: ${coverageText}`);

  step('a reload keeps the strip: the same frames in the same order, from the journal');
  const beforeReload = (await stripLines(page)).slice(0, 20);
  await openConsole(page);
  const afterReload = await stripLines(page);
  const at = afterReload.indexOf(beforeReload[0]);
  assert.ok(at >= 0, `the strip after a reload: ${afterReload.slice(0, 3)}`);
  assert.deepEqual(afterReload.slice(at, at + beforeReload.length), beforeReload);

  // Up to here the page and its modules load and run without an error of any kind.
  assert.deepEqual(problems, []);

  step('faults from the page: a bad one is refused with the reason; point 3 offline is marked and reaches the POS; removed, all is as before');
  await page.click('#open-faults');
  await page.waitForSelector('#faults-dialog[open]');
  assert.equal(await page.$eval('#fault-marker', (el) => el.hidden), true);
  await page.select('#fault-kind', 'delay');
  await page.$eval('#fault-form input[name="ms"]', (el) => { el.value = ''; });
  await page.type('#fault-form input[name="ms"]', '700000');
  await page.click('#fault-add');
  await seeText(page, '#fault-error', 'ms', 'the reason a delay of 700000 ms is refused', true);
  assert.equal(await page.$eval('#fault-marker', (el) => el.hidden), true, 'a refused fault is not switched on');
  mark = pos.bodies.length;
  await page.select('#fault-kind', 'offline');
  assert.equal(await page.$eval('#fault-form [data-field="ms"]', (el) => el.hidden), true, 'only the fields of the kind');
  await page.$eval('#fault-form input[name="fp"]', (el) => { el.value = ''; });
  await page.type('#fault-form input[name="fp"]', '3');
  await page.click('#fault-add');
  await seeText(page, '#fault-marker', 'FAULTS ACTIVE: 1', 'the active-fault marker');
  await seeText(page, '#faults-list li[data-id] .fault-text', 'offline fp 3', 'the fault listed', true);
  await seeText(page, '#fp-3 .fault-line', 'Injected fault: offline', 'point 3 marked');
  await pos.waitFor((b) => b[1] === 0x95 && b[3] === 3 && (b[6] & 0x04) !== 0, 'offline status of point 3', mark);
  mark = pos.bodies.length;
  await page.click('#faults-list li[data-id] button.remove');
  await page.waitForSelector('#fault-marker', { hidden: true });
  await pos.waitFor((b) => b[1] === 0x95 && b[3] === 3 && (b[6] & 0x04) === 0, 'point 3 back online', mark);
  await seeText(page, '#faults-list li', 'No fault is active', 'the empty fault list', true);
  assert.equal(await page.$eval('#fp-3 .fault-line', (el) => el.hidden), true);
  // A fault aimed at one message and limited: the form shows the fields of its kind, a
  // bad chance is refused by name, a good one is listed with its aim and its times.
  await page.select('#fault-kind', 'reject');
  for (const [field, hidden] of [['match', false], ['times', false], ['probability', false], ['ms', true], ['fp', true], ['bodyHex', true]])
    assert.equal(await page.$eval(`#fault-form [data-field="${field}"]`, (el) => el.hidden), hidden, `reject shows ${field}: ${!hidden}`);
  await page.type('#fault-form input[name="match"]', '{"name": "AckRequest"}');
  await page.type('#fault-form input[name="times"]', '1');
  await page.type('#fault-form input[name="probability"]', '2');
  await page.click('#fault-add');
  await seeText(page, '#fault-error', 'probability', 'the reason a probability of 2 is refused', true);
  assert.equal(await page.$eval('#fault-marker', (el) => el.hidden), true, 'a refused fault is not switched on');
  await page.$eval('#fault-form input[name="probability"]', (el) => { el.value = ''; });
  await page.click('#fault-add');
  await seeText(page, '#faults-list li[data-id] .fault-text', 'reject on all channels matching {"name":"AckRequest"}, 1 times',
    'the aimed fault listed', true);
  await page.select('#fault-kind', 'priceMismatch');
  assert.equal(await page.$eval('#fault-form [data-field="delta"]', (el) => el.hidden), false, 'priceMismatch shows delta');
  assert.equal(await page.$eval('#fault-form [data-field="match"]', (el) => el.hidden), true, 'and no match');
  await page.click('#faults-clear');
  await page.waitForSelector('#fault-marker', { hidden: true });
  await page.click('#faults-close');
  await page.waitForSelector('#faults-dialog[open]', { hidden: true });

  step('a POS that asks before it logs on: the finding is counted in the header and listed; selecting it shows its frame in the strip');
  const rude = await Pos.connect(host, 5001);
  rude.send([0x02, 0x15, 0x00, 0x02]);
  await rude.waitFor((b) => b[1] === 0x95, 'the status reply');
  rude.close();
  await page.waitForSelector('#finding-marker:not([hidden])', { timeout: 10000 });
  await seeText(page, '#finding-marker', 'FINDINGS: ', 'the findings counted in the header', true);
  await seeText(page, '#findings li:first-child .code', 'no-logon', 'the finding listed');
  await seeText(page, '#findings li:first-child .detail', 'before any logon', 'the finding\'s detail', true);
  await page.click('#findings li:first-child button');
  await seeText(page, '#traffic-finding-text', 'The frames of finding', 'the strip shows a finding', true);
  await seeText(page, '#traffic li.dir-rx .name', 'FpStatusRequest', 'the request that came before the logon', true);
  await seeText(page, '#traffic li.dir-check .name', 'no-logon', 'the finding itself in the strip', true);
  await page.click('#traffic-live');
  await page.waitForSelector('#traffic-finding', { hidden: true });
  // The finding on the card of the point it concerns; a click there shows its frames too.
  await seeText(page, '#fp-2 .finding-button', 'no-logon', 'the finding on point 2\'s card', true);
  assert.equal(await page.$eval('#fp-1 .finding-line', (el) => el.hidden), true,
    await page.$eval('#fp-1 .finding-line', (el) => el.textContent));
  await page.click('#fp-2 .finding-button');
  await page.waitForSelector('#traffic-finding:not([hidden])', { timeout: 10000 });
  await page.click('#traffic-live');
  await page.waitForSelector('#traffic-finding', { hidden: true });

  step('the stream drops: a banner; the program comes back with a token, which the page asks for once');
  pos.close();
  await vantor.stop();
  await seeText(page, '#banner', 'Disconnected', 'the disconnected banner', true);
  vantor.token = 'pump-7f3a~?>';
  await vantor.start();
  await page.waitForSelector('#token-dialog[open]', { timeout: 20000 });
  await page.type('#token', vantor.token);
  await page.click('#token-dialog button[value="ok"]');
  await page.waitForSelector('#banner', { hidden: true, timeout: 20000 });
  await seeText(page, '#fp-1 .state', 'Idle', 'point 1 Idle after the reconnect');
  await seeText(page, `#sales tr[data-trans="${trans}"] td:last-child`, 'cleared', 'the sale after the reconnect');
  // Kept for the browser session: a reload asks no more, and gestures carry the token.
  await openConsole(page);
  assert.equal(await page.$eval('#banner', (el) => el.hidden), true);
  assert.equal(await page.$eval('#token-dialog', (d) => d.open), false);
  await page.click('#fp-2 button.nozzle[data-nozzle="1"]');
  await seeText(page, '#fp-2 .state', 'Calling', 'point 2 lifted with the token');

  step('a scenario file run from the page: its steps tick off, its prompt is confirmed there, the failing step is red with its reason');
  const scenarioFile = join(dataDir, 'guided.yaml');
  writeFileSync(scenarioFile, [
    'version: 1',
    'name: Guided from the page',
    'steps:',
    '  - lift: {fp: 3, nozzle: 1}',
    '  - expect: {point: {fp: 3, state: Calling}, withinMs: 5000}',
    '  - prompt: {text: "Press Confirm", confirm: true}',
    '  - expect: {point: {fp: 3, state: Fuelling}, withinMs: 300}',
    '  - hangup: {fp: 3}',
    '',
  ].join('\n'));
  const fileInput = await page.$('#scenario-file');
  await fileInput.uploadFile(scenarioFile);
  await page.click('#scenario-start');
  await seeText(page, '#scenario-prompt-text', 'Press Confirm', 'the prompt shown');
  await seeText(page, '#scenario-steps li:nth-child(2)', '✓ 5:', 'the expectation ticked off', true);
  await page.click('#scenario-confirm');
  await seeText(page, '#scenario-status', 'Guided from the page: failed', 'the run failed', true);
  await seeText(page, '#scenario-steps li.failed .reason', 'fuelling point 3 was not Fuelling within 300 ms', 'the reason under the failing step', true);
  assert.equal(await page.$eval('#scenario-steps li.failed', (li) => getComputedStyle(li).color), 'rgb(239, 83, 80)');
  assert.equal(await page.$eval('#scenario-steps li:nth-child(5)', (li) => li.className), 'step skipped');
  // The run put the forecourt back: the nozzle it left lifted is hung up.
  await seeText(page, '#fp-3 .state', 'Idle', 'point 3 put back after the run');

  step('a pending prompt shows its action; an ask is answered from the page and a confirm failed with a reason');
  const askedFile = join(dataDir, 'asked.yaml');
  writeFileSync(askedFile, [
    'version: 1',
    'name: Asked from the page',
    'steps:',
    '  - prompt: {text: "Sell a prepay", action: {do: prepay, fp: 2, amount: "20.00", grade: 1}}',
    '  - wait: 400',
    '  - prompt: {text: "The price of grade 1", ask: {what: price, grade: 1}}',
    '  - prompt: {text: "Is the receipt right?", confirm: true}',
    '',
  ].join('\n'));
  await (await page.$('#scenario-file')).uploadFile(askedFile);
  await page.click('#scenario-start');
  await seeText(page, '#scenario-prompt-action', 'Action: prepay: amount 20.00, fp 2, grade 1', 'the action of the pending prompt');
  assert.equal(await page.$eval('#scenario-confirm', (b) => b.hidden), true, 'a prompt that waits for nothing has no Confirm');
  await seeText(page, '#scenario-prompt-ask', 'Asks for: price: grade 1', 'what the prompt asks for');
  await seeText(page, '#scenario-confirm', 'Answer', 'the Answer button');
  await page.type('#scenario-answer', '1.010');
  await page.click('#scenario-confirm');
  await seeText(page, '#scenario-prompt-text', 'Is the receipt right?', 'the next prompt');
  await page.type('#scenario-answer', 'the receipt is blank');
  await page.click('#scenario-fail');
  await seeText(page, '#scenario-status', 'answered no: the receipt is blank', 'the reason of the failure', true);
  assert.equal(await page.$eval('#scenario-prompt', (p) => p.hidden), true, 'no prompt pending once it has ended');


  // From the drop on the browser reports the refused connections, but the page's own code
  // still throws nothing.
  assert.deepEqual(problems.filter((p) => p.startsWith('page error')), []);

  step('with a journal of recent frames the strip starts from it; the page is not ready before its forecourt');
  const freshPage = await browser.newPage();
  freshPage.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  await freshPage.evaluateOnNewDocument((t) => sessionStorage.setItem('vantor.apiToken', t), vantor.token);
  const entry = (seq, name, extra = {}) => ({ seq, time: `2026-12-15T10:04:0${seq}.25${seq}`, channel: 2, client: '127.0.0.1:40312',
    dir: 'rx', name, fields: [{ name: 'fp', kind: 'number', value: seq }], hex: '0130303030', ...extra });
  const journal = {
    entries: [
      entry(7, 'AuthorizeRequest'),
      entry(8, 'Bogus', { dir: 'sideways' }),  // not a frame: left out
      entry(9, '<img src=x onerror="window.injected=1">'),
    ],
    next: 10,
  };
  const journalAsked = [];
  let holdForecourt;
  const forecourtHeld = new Promise((resolve) => { holdForecourt = resolve; });
  await freshPage.setRequestInterception(true);
  freshPage.on('request', (r) => {
    const url = new URL(r.url());
    if (url.pathname === '/api/v1/journal') {
      journalAsked.push(url.search);
      r.respond({ status: 200, contentType: 'application/json', body: JSON.stringify(journal) });
    } else if (url.pathname === '/api/v1/forecourt') {
      holdForecourt(r);
    } else {
      r.continue();
    }
  });
  await freshPage.goto(vantor.url, { waitUntil: 'load' });
  const held = await forecourtHeld;
  assert.equal(await freshPage.$eval('html', (h) => h.dataset.ready), undefined, 'ready before its forecourt');
  await held.continue();
  await freshPage.waitForSelector('html[data-ready="true"]', { timeout: 20000 });
  assert.equal(await freshPage.$$eval('.point', (els) => els.length), 5, 'ready with its forecourt drawn');
  // The latest 200: from the journal's next seq (10 here) less 200 (beside what the cards
  // ask of it: since when a calling point calls).
  assert.ok(journalAsked.includes('?since=0&limit=200'), JSON.stringify(journalAsked));
  const fromJournal = await freshPage.$$eval('#traffic button.frame', (bs) => bs.map((b) =>
    [...b.children].map((c) => c.textContent)));
  assert.deepEqual(fromJournal.slice(-2), [
    ['10:04:09.259', 'rx', 'APC2', '9', '<img src=x onerror="window.injected=1">'],
    ['10:04:07.257', 'rx', 'APC2', '7', 'AuthorizeRequest'],
  ]);
  assert.equal(await freshPage.$$eval('#traffic img', (els) => els.length), 0);
  await freshPage.close();
  assert.deepEqual(problems.filter((p) => p.startsWith('page error')), []);
  console.log('ok');
} catch (err) {
  console.error(err.stack || err);
  console.error(`vantor output:\n${vantor.output || ''}`);
  process.exitCode = 1;
} finally {
  await tearDown({ pos, browser, vantor, dataDir });
}
