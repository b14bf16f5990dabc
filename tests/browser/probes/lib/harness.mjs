// Drives the page probes the way the native pull loop does: the probe file's text is evaluated
// as a plain script in the page, and the page variable is read (and emptied) with the loop's own
// slot-pull script. Every page runs under a paused fake clock that the tests advance.
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { chromium } from 'playwright-core';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { dirname, join } from 'node:path';
import { CHROMIUM_PATH, serveStatic } from '../../lib/chromium.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const root = join(here, '..', '..', '..', '..');
export const FIXTURES = join(here, '..', 'fixtures');

const probeText = (name) => readFileSync(join(root, 'src', 'capture', 'probes', name), 'utf8');
export const PROBES = {
  live: probeText('probe.js'),
  compass: probeText('probe_compass.js'),
  competitor: probeText('probe_competitor.js'),
};

export const PULL_SCRIPT =
  '(function(){var v=window.__VELKOR_CAPTURE__;window.__VELKOR_CAPTURE__=null;return v||null;})()';

// What the native side evaluates before the competitor probe in every cycle.
export const competitorConfigScript = (cfg) => `window.__VELKOR_COMPETITOR_CFG__ = ${JSON.stringify(cfg)};`;

export const T0 = Date.parse('2026-03-01T08:00:00.000Z');

// One browser and one loopback fixture server per test file. `routes` answers exact paths
// before the fixture files; tests add pages to it with `site.page(path, html)`.
export async function startSite() {
  const browser = await chromium.launch({
    executablePath: CHROMIUM_PATH,
    headless: true,
    // Nothing but loopback resolves: pages of the outside hosts are answered by request routing.
    args: ['--no-sandbox', '--disable-gpu', '--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1'],
  });
  const routes = {};
  const server = await serveStatic(FIXTURES, routes);
  const site = {
    url: server.url,
    page(path, html) {
      routes[path] = (req, res) => {
        res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
        res.end(html);
      };
      return server.url + path;
    },
    async open(url, { outside = {} } = {}) {
      return openProbePage(browser, url, outside);
    },
    // Runs fn on a fresh page at `url` and checks that the page threw nothing; `outside` as for open.
    async withPage(url, fn, outside) {
      const p = await site.open(url, { outside });
      try {
        await fn(p);
        assert.deepEqual(p.errors, []);
      } finally {
        await p.close();
      }
    },
    async close() {
      await browser.close();
      await server.close();
    },
  };
  return site;
}

// The calling test file's site: started before its tests, closed after them. The object is
// filled in once the site has started.
export function useSite() {
  const site = {};
  before(async () => {
    Object.assign(site, await startSite());
  });
  after(async () => {
    await site.close?.();
  });
  return site;
}

// `outside` maps addresses of outside hosts to the HTML served for them (never fetched).
async function openProbePage(browser, url, outside) {
  const context = await browser.newContext({ viewport: { width: 1100, height: 800 } });
  // waits and actions get a generous limit: the machine may be busy with builds
  context.setDefaultTimeout(120000);
  context.setDefaultNavigationTimeout(120000);
  await context.clock.install({ time: T0 });
  await context.clock.pauseAt(T0);
  await context.route(/^https?:\/\/(?!127\.0\.0\.1)/, (route) => {
    const address = route.request().url();
    const html = outside[address];
    if (html === undefined) return route.abort();
    return route.fulfill({ contentType: 'text/html; charset=utf-8', body: html });
  });
  const page = await context.newPage();
  const logs = [];
  const errors = [];
  page.on('console', (m) => logs.push(m.text()));
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(url);
  const clock = page.clock;
  return {
    page,
    logs,
    errors,
    // Evaluates a probe file's text as the pull loop does.
    inject: (name) => page.evaluate(PROBES[name]),
    evaluate: (fn, arg) => page.evaluate(fn, arg),
    pull: () => page.evaluate(PULL_SCRIPT),
    peek: () => page.evaluate(() => window.__VELKOR_CAPTURE__ ?? null),
    run: (ms) => clock.runFor(ms),
    // Console lines that begin with a probe's tag, the tag left out.
    lines(tag) {
      return logs.filter((l) => l.startsWith(tag + ' ')).map((l) => l.slice(tag.length + 1));
    },
    close: () => context.close(),
  };
}

export const html = (body, { title = '', head = '' } = {}) =>
  `<!doctype html><html><head><meta charset="utf-8"><title>${title}</title>${head}</head><body>${body}</body></html>`;
