// Puts the code that Quorvane made (copied out of its windows by the
// browser_code test) into a real page, serves it and the target sites from a
// server of our own on 127.0.0.1, and clicks the button and the link in
// Chromium, Firefox and WebKitGTK, side by side, until every site has been
// reached in each.
//
// The pages report their own script errors to the server (navigator.sendBeacon
// from a first script), the same way in every engine: plain WebDriver has no
// channel for them. A page that throws on purpose proves the channel first.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { ENGINES } from './engines.mjs';

const codeDir = process.env.QUORVANE_BROWSER_DIR;
const SITES_HOST = 'sites.test';
// Each control is clicked at least MIN_CLICKS / 2 times in every case, and
// the clicks go on until every site has been reached (twelve sites take
// about 37 clicks on average; 1,500 leave a miss no real chance).
const MIN_CLICKS = 20;
const MAX_CLICKS = 1500;
const CONTROLS = ['input[type="button"][value="Brindell >>"]', 'a[href="javascript:brindell()"]'];

// The browser_code test's cases, and those the copy test copied out of the
// program on a real display (copied/), where it ran.
const caseFiles = (dir) => (existsSync(dir) ? readdirSync(dir) : [])
  .filter((name) => name.endsWith('.json'))
  .sort()
  .map((name) => ({ name: name.replace(/\.json$/, ''), ...JSON.parse(readFileSync(join(dir, name), 'utf8')) }));
const cases = [...caseFiles(codeDir), ...caseFiles(join(codeDir, 'copied'))];

const REPORTER = '<script>addEventListener("error", function (e) {\n' +
  '  navigator.sendBeacon("/errors" + location.pathname, e.message + " (line " + e.lineno + ")");\n' +
  '});</script>\n';

function pageFor(head, body) {
  return `<!DOCTYPE html>\n<html><head><meta charset="utf-8"><title>case</title>\n${REPORTER}${head}</head>\n` +
    `<body>\n${body}</body></html>\n`;
}

// The pages and sites of every engine, under /cases/ENGINE/CASE/; a page that
// throws at /canary/ENGINE/; every other address of sites.test is a site that
// was landed on. The error reports, by the page's path.
function startServer() {
  const errors = new Map();
  const server = createServer((request, response) => {
    const url = new URL(request.url, `http://${SITES_HOST}`);  // proxy requests carry the whole URL
    if (url.hostname !== SITES_HOST) {
      response.writeHead(404).end();
      return;
    }
    const path = decodeURIComponent(url.pathname);
    if (request.method === 'POST' && path.startsWith('/errors/')) {
      let text = '';
      request.on('data', (data) => { text += data; });
      request.on('end', () => {
        const page = path.slice('/errors'.length);
        errors.set(page, [...(errors.get(page) ?? []), text]);
        response.writeHead(204).end();
      });
      return;
    }
    const match = /^\/cases\/[^/]+\/([^/]+)\/index\.html$/.exec(path);
    const code = match && cases.find((c) => c.name === match[1]);
    let html = '<!DOCTYPE html><title>landed</title><p>landed';
    if (code) html = pageFor(code.head, code.body);
    else if (/^\/canary\/[^/]+\/$/.test(path)) html = pageFor('<script>throw new Error("canary");</script>', '');
    response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    response.end(html);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ server, errors })));
}

async function reported(errors, path, wait) {
  for (const started = Date.now(); !errors.has(path) && Date.now() - started < wait; await sleep(20));
  return errors.get(path) ?? [];
}

async function runCase(browser, engine, code, errors) {
  const pagePath = `/cases/${engine}/${code.name}/index.html`;
  const pageUrl = new URL(encodeURI(pagePath), `http://${SITES_HOST}`).href;
  const expected = new Set(code.sites.map((site) => new URL(site, pageUrl).href));
  const reached = new Map();
  for (let click = 0; click < MAX_CLICKS; ++click) {
    if (click >= MIN_CLICKS && reached.size === expected.size) break;
    await browser.open(pageUrl);
    let landed;
    try {
      landed = await browser.clickAndLand(CONTROLS[click % 2], pageUrl);
    } catch (error) {
      const said = await reported(errors, pagePath, 200);
      throw new Error(`${engine}: ${code.name}: ${error.message}` + (said.length ? `; the page reported: ${said.join('; ')}` : ''));
    }
    assert.ok(expected.has(landed), `${engine}: ${code.name}: landed on ${landed}, which is not one of the sites`);
    reached.set(landed, (reached.get(landed) ?? 0) + 1);
  }
  assert.deepEqual([...reached.keys()].sort(), [...expected].sort(), `${engine}: ${code.name}: every site is reached`);
  // A report sent by the last page still arrives.
  assert.deepEqual(await reported(errors, pagePath, 200), [], `${engine}: ${code.name}: the page raises no script error`);
}

test('the generated code sends the visitor to every listed site and nowhere else', { concurrency: true }, async (t) => {
  assert.ok(cases.length >= 5, `expected the five cases in ${codeDir}, found ${cases.length}`);
  const { server, errors } = await startServer();
  const proxy = `http://127.0.0.1:${server.address().port}`;
  try {
    await Promise.all(Object.entries(ENGINES).map(([engine, { launch }]) => t.test(engine, async (t) => {
      const browser = await launch(proxy);
      try {
        await t.test('a script error reaches the test', async () => {
          await browser.open(`http://${SITES_HOST}/canary/${engine}/`);
          const canary = await reported(errors, `/canary/${engine}/`, 10_000);
          assert.equal(canary.length, 1, `${engine}: the canary's error report`);
          assert.match(canary[0], /canary/);
        });
        for (const code of cases) await t.test(code.name, () => runCase(browser, engine, code, errors));
      } finally {
        await browser.close();
      }
    })));
  } finally {
    server.close();
    server.closeAllConnections();
  }
});
