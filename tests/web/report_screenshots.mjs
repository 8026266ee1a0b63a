// Takes the pictures of a report for docs/: the summary, a message sequence chart, the
// coverage, the robustness sweep's matrix and a generator run's charts, each the element
// it shows, from report files written by `vantor --report-html`.
//
// Usage: node tests/web/report_screenshots.mjs OUT_DIR NAME=REPORT.html#SELECTOR ...
//   e.g. summary=suite.html#summary chart=bad.html#scenario-1 ...
// Each picture is OUT_DIR/report-NAME.png.
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { launchChromium, loadPuppeteer, tearDown } from './harness.mjs';

const [outDir, ...shots] = process.argv.slice(2);
const puppeteer = await loadPuppeteer();
let browser;
try {
  browser = await launchChromium(puppeteer);
  const page = await browser.newPage();
  await page.setViewport({ width: 1280, height: 900, deviceScaleFactor: 1 });
  for (const shot of shots) {
    const [name, rest] = shot.split('=');
    const [file, selector] = rest.split('#');
    await page.goto(pathToFileURL(path.resolve(file)).href, { waitUntil: 'load' });
    // "header" takes the page's top with its summary; anything else is an element's id,
    // optionally narrowed: "scenario-1 .chart".
    const css = selector === 'header' ? 'body' : `#${selector}`;
    const element = await page.$(css);
    if (!element) throw new Error(`${file}: no ${css}`);
    const out = path.join(outDir, `report-${name}.png`);
    if (selector === 'header') {
      await page.screenshot({ path: out, clip: { x: 0, y: 0, width: 1280, height: 760 } });
    } else {
      const box = await element.boundingBox();
      await page.screenshot({ path: out, clip: { x: box.x, y: box.y, width: Math.min(box.width, 1280), height: Math.min(box.height, 1400) } });
    }
    console.log(`wrote ${out}`);
  }
} finally {
  await tearDown({ browser });
}
