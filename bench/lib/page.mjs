// Headless Chromium on the repository served on loopback: the mounted page (openMountedPage) or a
// blank one whose scripts import the page's modules (openBlankPage). close() ends both. `root` serves
// another copy of the page (an older tree to compare against); the repository by default.
import { fileURLToPath } from 'node:url';
import { dirname, join } from 'node:path';
import { openPage, serveStatic } from '../../tests/browser/lib/chromium.mjs';

const repo = join(dirname(fileURLToPath(import.meta.url)), '..', '..');

async function openServed(routes, path, prepare = async () => {}, root = repo) {
  const server = await serveStatic(root, { '/favicon.ico': (req, res) => res.writeHead(204).end(), ...routes });
  const { page, close } = await openPage();
  const closeBoth = async () => {
    await close();
    await server.close();
  };
  try {
    await prepare(page);
    await page.goto(`${server.url}${path}`);
  } catch (e) {
    await closeBoth();
    throw e;
  }
  return { page, close: closeBoth };
}

export function openBlankPage() {
  const blank = (req, res) => res.writeHead(200, { 'content-type': 'text/html' }).end('<!doctype html><title>bench</title>');
  return openServed({ '/blank.html': blank }, '/blank.html');
}

// A native side that answers the version and nothing else.
function versionOnly() {
  window.__VELKOR_IPC__ = {
    invoke: (name) => (name === 'plugin:app|version' ? Promise.resolve('0.7.41') : Promise.resolve(null)),
    listen: () => Promise.resolve(() => {}),
  };
}
const mounted = (page) => page.waitForFunction(() => document.documentElement.dataset.mounted === '1');

// With a native side that answers the version and nothing else, once the page has mounted.
// `openAnother()` opens the same page once more in the same browser, mounted: a page just opened,
// none of whose code has run yet; its caller closes it.
export async function openMountedPage({ root = repo } = {}) {
  const opened = await openServed({}, '/web/index.html', (page) => page.addInitScript(versionOnly), root);
  try {
    await mounted(opened.page);
  } catch (e) {
    await opened.close();
    throw e;
  }
  opened.openAnother = async () => {
    const page = await opened.page.context().newPage();
    try {
      await page.addInitScript(versionOnly);
      await page.goto(opened.page.url());
      await mounted(page);
    } catch (e) {
      await page.close();
      throw e;
    }
    return page;
  };
  return opened;
}
