// Takes the README's picture of the web console: the real program headless, a POS logged
// on, a few points in different states, two sales, the traffic strip with a sale's frame
// opened, the page in headless Chromium.
//
// Usage: node tests/web/screenshot.mjs VANTOR_EXE OUTPUT.png [HOST] [API_PORT]
import { Vantor, launchChromium, loadPuppeteer, openConsole, tearDown, tempDir } from './harness.mjs';
import { logOn, isStatus, isSale } from './pos.mjs';

const [exe, out, host = '127.0.0.63', apiPort = '5080'] = process.argv.slice(2);
const puppeteer = await loadPuppeteer();
const dataDir = tempDir('vantor-shot-');
const vantor = new Vantor({ exe, host, apiPort: Number(apiPort), dataDir, speed: 10 });
let browser;
let pos;
const state = (page, fp, s) => page.waitForFunction((f, w) => document.querySelector(`#fp-${f} .state`)?.textContent === w, {}, fp, s);

try {
  await vantor.start();
  pos = await logOn(host);
  browser = await launchChromium(puppeteer);
  const page = await browser.newPage();
  await page.setViewport({ width: 1360, height: 900 });
  await openConsole(page, vantor.url);

  // A sale dispensed from the page and cleared by the POS, then one left buffered.
  const nozzle = (fp, k) => `#fp-${fp} button.nozzle:nth-child(${k})`;
  for (const [fp, k, figure, clear] of [[5, 1, '8.00', true], [4, 1, '12.34', false]]) {
    const mark = pos.bodies.length;
    await page.click(nozzle(fp, k));
    await state(page, fp, 'Calling');
    pos.send([0x01, 0x24, 0x00, fp, 0x05]);
    await state(page, fp, 'Starting');
    await page.type(`#fp-${fp} .dispense-figure`, figure);
    await page.click(`#fp-${fp} .dispense button`);
    const sale = await pos.waitFor(isSale(fp), `sale of ${fp}`, mark);
    if (clear) {
      pos.send([0x01, 0x31, 0x00, fp, 0x05, sale.body[5], sale.body[6]]);
      await pos.waitFor(isStatus(fp, 2), `point ${fp} idle`, mark);
    }
  }
  // Point 3 authorised with an amount preset, point 2 calling, point 1 fuelling.
  pos.send([0x01, 0x24, 0x01, 0x03, 0x05, 0x02, 0x00, 0x20, 0x00]);
  await state(page, 3, 'PreAuthorized');
  await page.click(nozzle(2, 3));
  await page.click(nozzle(1, 1));
  await state(page, 1, 'Calling');
  pos.send([0x01, 0x24, 0x00, 0x01, 0x05]);
  await state(page, 1, 'Starting');
  await page.focus('#fp-1 .flow-input');
  await page.keyboard.press('End');
  await state(page, 1, 'Fuelling');
  await page.evaluate(() => document.activeElement.blur());
  // The fuel has run a little, and the frame of the buffered sale is open below the strip.
  await page.waitForFunction(() => Number(document.querySelector('#fp-1 .volume').textContent) > 1);
  await page.click('#traffic button.frame[title^="TransactionMessage"]');
  await page.waitForSelector('#frame-detail:not([hidden])');
  await page.screenshot({ path: out });
  console.log(`wrote ${out}`);
} finally {
  await tearDown({ pos, browser, vantor, dataDir });
}
