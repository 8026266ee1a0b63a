// Opens a report written by `vantor --report-html` in Debian's headless Chromium, from the
// file as a mail attachment would be opened: the page must load with no error on its
// console, ask for nothing but the file itself, draw its charts and print to PDF.
//
// With --sweep the page must hold a robustness sweep's matrix, a grade in every cell.
//
// Usage: node tests/web/report_test.mjs REPORT.html [--sweep]
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { launchChromium, loadPuppeteer, tearDown } from './harness.mjs';

const [file, ...flags] = process.argv.slice(2);
const swept = flags.includes('--sweep');
const puppeteer = await loadPuppeteer();
const url = pathToFileURL(path.resolve(file)).href;
let browser;
const problems = [];

try {
  browser = await launchChromium(puppeteer);
  const page = await browser.newPage();
  await page.setRequestInterception(true);
  page.on('request', (request) => {
    if (request.url() === url) {
      request.continue();
    } else {
      problems.push(`request leaving the file: ${request.url()}`);
      request.abort();
    }
  });
  page.on('console', (m) => { if (m.type() === 'error' || m.type() === 'warning') problems.push(`console ${m.type()}: ${m.text()}`); });
  page.on('pageerror', (e) => problems.push(`page error: ${e.message}`));
  await page.goto(url, { waitUntil: 'load' });
  const seen = await page.evaluate(() => ({
    title: document.title,
    charts: document.querySelectorAll('svg.msc').length,
    scenarios: document.querySelectorAll('section[id^="scenario-"]').length,
    coverage: Boolean(document.querySelector('#coverage table')),
    sweep: Boolean(document.querySelector('#sweep')),
    matrixCells: document.querySelectorAll('#sweep table.matrix td.cell').length,
    ungraded: [...document.querySelectorAll('#sweep table.matrix td.cell')].filter((td) => !td.textContent.trim()).length,
  }));
  if (!seen.title.startsWith('vantor report')) problems.push(`title: ${seen.title}`);
  if (seen.charts < seen.scenarios || seen.scenarios === 0) problems.push(`charts ${seen.charts}, scenarios ${seen.scenarios}`);
  if (!seen.coverage) problems.push('no coverage tables');
  if (!seen.sweep) problems.push('no place for the robustness sweep');
  if (swept && (seen.matrixCells === 0 || seen.ungraded > 0))
    problems.push(`the sweep's matrix has ${seen.matrixCells} cells, ${seen.ungraded} of them without a grade`);
  const pdf = await page.pdf({ format: 'A4', printBackground: true });
  if (pdf.length < 10000) problems.push(`the PDF has only ${pdf.length} bytes`);
  console.log(`report: ${seen.scenarios} scenarios, ${seen.charts} chart parts, ${seen.matrixCells} sweep cells, PDF ${pdf.length} bytes`);
} finally {
  await tearDown({ browser });
}
if (problems.length) {
  console.log(problems.join('\n'));
  process.exit(1);
}
