// Starts the real program headless in a temporary data folder, on an address of its own,
// and a headless Chromium to open its console.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

export const SKIP = 77;

export async function loadPuppeteer() {
  try {
    return (await import('puppeteer-core')).default;
  } catch {
    console.log('puppeteer-core is not installed: run scripts/deps.sh');
    process.exit(SKIP);
  }
}

export function tempDir(prefix) {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export class Vantor {
  constructor({ exe, host, apiPort, dataDir, speed = 1 }) {
    Object.assign(this, { exe: path.resolve(exe), host, apiPort, dataDir, speed });
    this.token = '';
    this.url = `http://${host}:${apiPort}/`;
  }

  async start() {
    this.output = '';
    this.child = spawn(this.exe, [
      '--headless', '--data-dir', this.dataDir, '--listen', this.host,
      '--api-bind', this.host, '--api-port', String(this.apiPort), '--speed', String(this.speed),
      ...(this.token ? ['--api-token', this.token] : []),
    ], { cwd: this.dataDir, stdio: ['ignore', 'pipe', 'pipe'] });
    this.child.stdout.on('data', (d) => { this.output += d; });
    this.child.stderr.on('data', (d) => { this.output += d; });
    this.exited = new Promise((resolve) => this.child.on('exit', resolve));
    // Ready once the API answers (generously: a loaded machine starts it slowly).
    for (const deadline = Date.now() + 30000; Date.now() < deadline;) {
      if (this.child.exitCode !== null) throw new Error(`vantor exited: ${this.output}`);
      try {
        const res = await fetch(`${this.url}api/v1/speed`);
        if (res.ok || res.status === 401) return;
      } catch {
        // not listening yet
      }
      await sleep(50);
    }
    throw new Error(`vantor did not start: ${this.output}`);
  }

  async api(method, route, body) {
    const res = await fetch(`${this.url}api/v1${route}`, {
      method,
      headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const data = await res.json();
    if (!res.ok) throw new Error(`${method} ${route}: ${res.status} ${data.error}`);
    return data;
  }

  async stop() {
    if (!this.child || this.child.exitCode !== null) return;
    this.child.kill('SIGTERM');
    await this.exited;
  }
}

// Opens (or reloads) the console and waits until it marks itself ready: its first
// forecourt drawn, the strip filled with the recent frames.
export async function openConsole(page, url) {
  if (url) await page.goto(url, { waitUntil: 'load' });
  else await page.reload({ waitUntil: 'load' });
  await page.waitForSelector('html[data-ready="true"]', { timeout: 20000 });
}

export async function launchChromium(puppeteer, extraArgs = []) {
  const profile = tempDir('vantor-chromium-');
  const browser = await puppeteer.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    userDataDir: profile,
    args: [
      '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      ...extraArgs,
    ],
  });
  browser.profile = profile;
  return browser;
}

// Closes what a script opened (any of them may be missing) and removes its folders.
export async function tearDown({ pos, browser, vantor, dataDir }) {
  pos?.close();
  await browser?.close();
  await vantor?.stop();
  if (dataDir) fs.rmSync(dataDir, { recursive: true, force: true });
  if (browser) fs.rmSync(browser.profile, { recursive: true, force: true });
}
