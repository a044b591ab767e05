// The three browser engines a visitor meets, each started from Debian's own
// packages and driven the way its vendor means it to be driven, behind one
// small interface:
//
//   const browser = await ENGINES.firefox.launch(proxy);  // proxy: 'http://127.0.0.1:PORT'
//   await browser.open(url);                 // loads the page and waits for it
//   const landed = await browser.clickAndLand(selector, from);
//                                            // a real click; the URL it led to
//   await browser.close();                   // ends every process it started
//
// Every page request goes through the proxy (the test's own server), so that
// any host name reaches it. Chromium: playwright-core. Firefox: WebDriver BiDi
// spoken directly over its WebSocket (Debian has no geckodriver). WebKitGTK:
// WebKitWebDriver (plain W3C WebDriver over HTTP) starting MiniBrowser on an
// X display of its own.

import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { chromium } from 'playwright-core';
import WebSocket from 'ws';

// How long one step may take, and a browser's start (a first start with a
// fresh profile on a busy machine takes tens of seconds).
const STEP_TIMEOUT = 30_000;
const START_TIMEOUT = 180_000;

// Rejects if promise has not settled within limit milliseconds.
function bounded(promise, what, ms = STEP_TIMEOUT) {
  let timer;
  const limit = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what}: no answer within ${ms / 1000} s`)), ms);
  });
  return Promise.race([promise, limit]).finally(() => clearTimeout(timer));
}

// A program in a process group of its own, so that it ends with everything
// it started (Firefox's content processes, MiniBrowser under its driver).
class Child {
  constructor(command, args, options = {}) {
    this.name = command;
    this.process = spawn(command, args, { detached: true, ...options });
    this.exited = new Promise((resolve) => this.process.once('exit', resolve));
    this.process.once('error', () => {});
    Child.running.add(this);
  }

  async stop() {
    Child.running.delete(this);
    if (this.process.exitCode !== null || this.process.signalCode !== null) return;
    try {
      process.kill(-this.process.pid, 'SIGTERM');
    } catch {
      return;
    }
    const ended = await Promise.race([this.exited.then(() => true), sleep(5000).then(() => false)]);
    if (!ended) {
      try {
        process.kill(-this.process.pid, 'SIGKILL');
      } catch {}
      await this.exited;
    }
  }

  static running = new Set();
}

// Whatever a failed or interrupted test left running ends with this process.
process.once('exit', () => {
  for (const child of Child.running) {
    try {
      process.kill(-child.process.pid, 'SIGKILL');
    } catch {}
  }
});

// Waits for a line of a child's output that matches pattern; returns the match.
function waitForOutput(child, stream, pattern, what) {
  return bounded(new Promise((resolve, reject) => {
    let seen = '';
    stream.on('data', (data) => {
      seen += data;
      const match = pattern.exec(seen);
      if (match) resolve(match);
    });
    child.exited.then((code) => reject(new Error(`${what}: ${child.name} ended (${code}) before it was ready:\n${seen}`)));
  }), what, START_TIMEOUT);
}

function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// ---- Chromium (Blink) ---------------------------------------------------

async function launchChromium(proxy) {
  const profile = mkdtempSync(join(tmpdir(), 'quorvane-chromium-'));
  let context;
  try {
    context = await chromium.launchPersistentContext(profile, {
      executablePath: '/usr/bin/chromium',
      headless: true,
      proxy: { server: proxy },
      args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
        '--disable-component-update', '--disable-sync', '--no-first-run'],
    });
  } catch (error) {
    rmSync(profile, { recursive: true, force: true });
    throw error;
  }
  const page = context.pages()[0] ?? await context.newPage();
  return {
    async open(url) {
      await page.goto(url);
    },
    async clickAndLand(selector, from) {
      await Promise.all([page.waitForURL((url) => url.href !== from), page.locator(selector).click()]);
      return page.url();
    },
    async close() {
      await context.close().catch(() => {});
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// ---- Firefox (Gecko), over WebDriver BiDi --------------------------------

// Firefox's own background requests (portal detection, updates, telemetry)
// stay home instead of reaching the test's proxy.
const FIREFOX_PREFS = {
  'network.captive-portal-service.enabled': false,
  'network.connectivity-service.enabled': false,
  'app.update.disabledForTesting': true,
  'datareporting.policy.dataSubmissionEnabled': false,
  'toolkit.telemetry.server': '',
  'browser.safebrowsing.malware.enabled': false,
  'browser.safebrowsing.phishing.enabled': false,
  'browser.shell.checkDefaultBrowser': false,
  'browser.startup.homepage_override.mstone': 'ignore',
  'browser.newtabpage.enabled': false,
};

// A WebDriver BiDi session: commands with ids, answers and events.
class BidiSession {
  constructor(socket) {
    this.socket = socket;
    this.nextId = 0;
    this.pending = new Map();
    this.listeners = new Set();
    socket.on('message', (data) => {
      const message = JSON.parse(data);
      if (message.type === 'event') {
        for (const listener of this.listeners) listener(message);
        return;
      }
      const waiting = this.pending.get(message.id);
      if (!waiting) return;
      this.pending.delete(message.id);
      if (message.type === 'error') waiting.reject(new Error(`${waiting.method}: ${message.error}: ${message.message}`));
      else waiting.resolve(message.result);
    });
    socket.on('close', () => {
      for (const waiting of this.pending.values()) waiting.reject(new Error(`${waiting.method}: the connection closed`));
      this.pending.clear();
    });
  }

  static async connect(url) {
    const socket = new WebSocket(url);
    await bounded(new Promise((resolve, reject) => {
      socket.once('open', resolve);
      socket.once('error', reject);
    }), `connecting to ${url}`, START_TIMEOUT);
    return new BidiSession(socket);
  }

  send(method, params = {}, ms = STEP_TIMEOUT) {
    const id = ++this.nextId;
    return bounded(new Promise((resolve, reject) => {
      this.pending.set(id, { method, resolve, reject });
      this.socket.send(JSON.stringify({ id, method, params }));
    }), method, ms);
  }

  // Resolves with the first event for which test(event) is true.
  waitFor(test, what) {
    let listener;
    return bounded(new Promise((resolve) => {
      listener = (event) => { if (test(event)) resolve(event); };
      this.listeners.add(listener);
    }), what).finally(() => this.listeners.delete(listener));
  }

  close() {
    this.socket.terminate();
  }
}

async function launchFirefox(proxy) {
  const { hostname, port } = new URL(proxy);
  const profile = mkdtempSync(join(tmpdir(), 'quorvane-firefox-'));
  const prefs = {
    ...FIREFOX_PREFS,
    'network.proxy.type': 1,
    'network.proxy.http': hostname,
    'network.proxy.http_port': Number(port),
    'network.proxy.allow_hijacking_localhost': true,
  };
  writeFileSync(join(profile, 'user.js'),
    Object.entries(prefs).map(([name, value]) => `user_pref(${JSON.stringify(name)}, ${JSON.stringify(value)});\n`).join(''));
  const firefox = new Child('/usr/bin/firefox-esr',
    ['--headless', '--no-remote', '--remote-debugging-port=0', '--profile', profile, 'about:blank'],
    { stdio: ['ignore', 'ignore', 'pipe'], env: { ...process.env, MOZ_CRASHREPORTER_DISABLE: '1' } });
  let session;
  try {
    const [, url] = await waitForOutput(firefox, firefox.process.stderr, /WebDriver BiDi listening on (ws:\/\/\S+)/,
      'starting Firefox');
    firefox.process.stderr.resume();
    session = await BidiSession.connect(`${url}/session`);
    await session.send('session.new', { capabilities: {} }, START_TIMEOUT);
    await session.send('session.subscribe', { events: ['browsingContext.load'] });
  } catch (error) {
    session?.close();
    await firefox.stop();
    rmSync(profile, { recursive: true, force: true });
    throw error;
  }
  const { contexts } = await session.send('browsingContext.getTree', { maxDepth: 0 });
  const context = contexts[0].context;

  return {
    async open(url) {
      await session.send('browsingContext.navigate', { context, url, wait: 'complete' });
    },
    async clickAndLand(selector, from) {
      const { result } = await session.send('script.evaluate', {
        expression: `document.querySelector(${JSON.stringify(selector)})`,
        target: { context }, awaitPromise: false,
      });
      if (result.type !== 'node') throw new Error(`no element matches ${selector}`);
      const landed = session.waitFor((event) => event.method === 'browsingContext.load' &&
        event.params.context === context && event.params.url !== from, `the click on ${selector}`);
      // The pointer goes to the middle of the element and presses there.
      await session.send('input.performActions', {
        context,
        actions: [{
          type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' },
          actions: [
            { type: 'pointerMove', x: 0, y: 0, origin: { type: 'element', element: { sharedId: result.sharedId } } },
            { type: 'pointerDown', button: 0 },
            { type: 'pointerUp', button: 0 },
          ],
        }],
      });
      return (await landed).params.url;
    },
    async close() {
      await session.send('browser.close').catch(() => {});
      session.close();
      await firefox.stop();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

// ---- WebKitGTK (MiniBrowser), over W3C WebDriver --------------------------

const MINIBROWSER = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';

// An X server of its own; MiniBrowser needs a display even for tests.
async function startXvfb() {
  const xvfb = new Child('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x1024x24', '-nolisten', 'tcp', '-noreset'],
    { stdio: ['ignore', 'ignore', 'pipe', 'pipe'] });
  try {
    const [, number] = await waitForOutput(xvfb, xvfb.process.stdio[3], /^(\d+)\n/, 'starting Xvfb');
    return { xvfb, display: `:${number}` };
  } catch (error) {
    await xvfb.stop();
    throw error;
  }
}

async function launchWebKit(proxy) {
  const { xvfb, display } = await startXvfb();
  const port = await freePort();
  const driver = new Child('/usr/bin/WebKitWebDriver', [`--port=${port}`],
    { stdio: ['ignore', 'ignore', 'pipe'], env: { ...process.env, DISPLAY: display } });
  driver.process.stderr.resume();
  const base = `http://127.0.0.1:${port}`;
  async function call(method, path, body, ms = STEP_TIMEOUT) {
    const response = await bounded(fetch(base + path, {
      method,
      headers: { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    }), `${method} ${path}`, ms);
    const answer = await response.json();
    if (!response.ok) throw new Error(`${method} ${path}: ${answer.value?.error}: ${answer.value?.message}`);
    return answer.value;
  }
  let session;
  try {
    for (const started = Date.now(); ; await sleep(50)) {
      try {
        await call('GET', '/status');
        break;
      } catch (error) {
        if (Date.now() - started > START_TIMEOUT)
          throw new Error(`WebKitWebDriver does not answer on port ${port}: ${error.message}`);
      }
    }
    const answer = await call('POST', '/session', {
      capabilities: {
        alwaysMatch: {
          'webkitgtk:browserOptions': { binary: MINIBROWSER, args: ['--automation', `--proxy=${proxy}`] },
        },
      },
    }, START_TIMEOUT);
    session = `/session/${answer.sessionId}`;
  } catch (error) {
    await driver.stop();
    await xvfb.stop();
    throw error;
  }

  return {
    async open(url) {
      await call('POST', `${session}/url`, { url });
    },
    async clickAndLand(selector, from) {
      const element = await call('POST', `${session}/element`, { using: 'css selector', value: selector });
      await call('POST', `${session}/element/${Object.values(element)[0]}/click`, {});
      // The driver's click returns before the navigation it starts.
      for (const started = Date.now(); Date.now() - started < STEP_TIMEOUT; await sleep(10)) {
        const url = await call('GET', `${session}/url`);
        if (url !== from) return url;
      }
      throw new Error(`the click on ${selector} led nowhere within ${STEP_TIMEOUT / 1000} s`);
    },
    async close() {
      await call('DELETE', session).catch(() => {});
      await driver.stop();
      await xvfb.stop();
    },
  };
}

export const ENGINES = {
  chromium: { launch: launchChromium },
  firefox: { launch: launchFirefox },
  webkit: { launch: launchWebKit },
};
