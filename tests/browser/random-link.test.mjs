// Puts the code that Quorvane made (copied out of its windows by the
// browser_code test) into a real page, serves it and the target sites from a
// server of our own on 127.0.0.1, and clicks the button and the link until
// every site has been reached.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

const codeDir = process.env.QUORVANE_BROWSER_DIR;
const SITES_HOST = 'sites.test';
const MIN_CLICKS = 40;
const MAX_CLICKS = 1500;

const cases = readdirSync(codeDir)
  .filter((name) => name.endsWith('.json'))
  .sort()
  .map((name) => ({ name: name.replace(/\.json$/, ''), ...JSON.parse(readFileSync(join(codeDir, name), 'utf8')) }));

function pageFor(code) {
  return `<!DOCTYPE html>\n<html><head><meta charset="utf-8"><title>case</title>\n${code.head}</head>\n` +
    `<body>\n${code.body}</body></html>\n`;
}

function startServer() {
  const server = createServer((request, response) => {
    const path = decodeURIComponent(new URL(request.url, 'http://x').pathname);
    const match = /^\/cases\/([^/]+)\/index\.html$/.exec(path);
    const code = match && cases.find((c) => c.name === match[1]);
    response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    response.end(code ? pageFor(code) : '<!DOCTYPE html><title>landed</title><p>landed');
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

test('the generated code sends the visitor to every listed site and nowhere else', async (t) => {
  assert.ok(cases.length >= 5, `expected the five cases in ${codeDir}, found ${cases.length}`);
  const server = await startServer();
  const port = server.address().port;
  const profile = mkdtempSync(join(tmpdir(), 'quorvane-chromium-'));
  let browser;
  try {
    // A fresh profile folder of our own; Debian's Chromium, never a downloaded one.
    browser = await chromium.launchPersistentContext(profile, {
      executablePath: '/usr/bin/chromium',
      headless: true,
      args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
        '--disable-component-update', '--disable-sync', '--no-first-run',
        `--host-resolver-rules=MAP ${SITES_HOST} 127.0.0.1:${port}`],
    });
    for (const code of cases) {
      await t.test(code.name, async () => {
        const page = await browser.newPage();
        const errors = [];
        page.on('pageerror', (error) => errors.push(error.message));
        page.on('console', (message) => { if (message.type() === 'error') errors.push(message.text()); });

        const pageUrl = `http://${SITES_HOST}/cases/${code.name}/index.html`;
        const expected = new Set(code.sites.map((site) => new URL(site, pageUrl).href));
        const reached = new Map();
        const controls = [
          page.locator('input[type="button"][value="Brindell >>"]'),
          page.locator('a', { hasText: 'Brindell' }),
        ];
        for (let click = 0; click < MAX_CLICKS; ++click) {
          if (click >= MIN_CLICKS && reached.size === expected.size) break;
          await page.goto(pageUrl);
          await Promise.all([
            page.waitForURL((url) => url.href !== pageUrl),
            controls[click % 2].click(),
          ]);
          const landed = page.url();
          assert.ok(expected.has(landed), `landed on ${landed}, which is not one of the sites`);
          reached.set(landed, (reached.get(landed) ?? 0) + 1);
        }
        assert.deepEqual([...reached.keys()].sort(), [...expected].sort(), 'every site is reached');
        assert.deepEqual(errors, [], 'the page raises no script error');
        await page.close();
      });
    }
  } finally {
    await browser?.close();
    server.close();
    rmSync(profile, { recursive: true, force: true });
  }
});
