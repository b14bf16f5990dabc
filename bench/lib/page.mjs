// The page of the repository served on loopback and opened in headless Chromium, with a native side
// that answers the version and nothing else, once the page has mounted. close() ends both.
import { fileURLToPath } from 'node:url';
import { dirname, join } from 'node:path';
import { openPage, serveStatic } from '../../tests/browser/lib/chromium.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');

export async function openMountedPage() {
  const server = await serveStatic(root, { '/favicon.ico': (req, res) => res.writeHead(204).end() });
  const { page, close } = await openPage();
  const closeBoth = async () => {
    await close();
    await server.close();
  };
  try {
    await page.addInitScript(() => {
      window.__VELKOR_IPC__ = {
        invoke: (name) => (name === 'plugin:app|version' ? Promise.resolve('0.7.41') : Promise.resolve(null)),
        listen: () => Promise.resolve(() => {}),
      };
    });
    await page.goto(`${server.url}/web/index.html`);
    await page.waitForFunction(() => document.documentElement.dataset.mounted === '1');
  } catch (e) {
    await closeBoth();
    throw e;
  }
  return { page, close: closeBoth };
}
