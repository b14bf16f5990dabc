import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, statSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(fileURLToPath(import.meta.url), '..', '..', '..');

function files(dir) {
  return readdirSync(dir, { recursive: true })
    .filter((f) => statSync(join(dir, f)).isFile())
    .map((f) => '/' + f.split('\\').join('/'))
    .sort();
}

test('the build makes exactly the ten embedded files, the same bytes every time, nothing from outside', () => {
  const a = mkdtempSync(join(tmpdir(), 'velkor-web-'));
  const b = mkdtempSync(join(tmpdir(), 'velkor-web-'));
  try {
    for (const out of [a, b]) execFileSync(process.execPath, [join(root, 'tools', 'build-web.mjs'), out], { stdio: 'ignore' });
    assert.deepEqual(files(a), [
      '/assets/index-BVkTJMUD.js',
      '/assets/pdf-BoGfJeB6.js',
      '/assets/pdf.worker.min-Blrw_y6h.js',
      '/assets/pdf.worker.min-CRfWGgPG.js',
      '/fonts/Geist-Bold.woff2',
      '/fonts/Geist-Medium.woff2',
      '/fonts/Geist-Regular.woff2',
      '/fonts/GeistMono-Medium.woff2',
      '/fonts/GeistMono-Regular.woff2',
      '/index.html',
    ]);
    for (const f of files(a)) assert.ok(readFileSync(join(a, f)).equals(readFileSync(join(b, f))), f);
    const page = readFileSync(join(a, 'index.html'), 'utf8');
    assert.match(page, /<script type="module" src="\/assets\/index-BVkTJMUD\.js"><\/script>/);
    assert.doesNotMatch(page, /<link rel="stylesheet"/);
    for (const font of files(a).filter((f) => f.startsWith('/fonts/'))) assert.ok(page.includes(`url("${font}")`), font);
    // the only outside address is the loopback receiver the policy allows (a field's placeholder
    // showing an example endpoint is text, not an address the page uses)
    const outside = [...page.replace(/placeholder="[^"]*"/g, '').matchAll(/https?:\/\/[^\s"';)]+/g)].map((m) => m[0]);
    assert.deepEqual([...new Set(outside)], ['http://127.0.0.1:*']);
    assert.equal(
      readFileSync(join(a, 'assets', 'pdf.worker.min-Blrw_y6h.js'), 'utf8').trim().split('\n').length,
      1,
      'the worker loader is one line',
    );
  } finally {
    rmSync(a, { recursive: true, force: true });
    rmSync(b, { recursive: true, force: true });
  }
});

test('the module carries the service host of the build', () => {
  const a = mkdtempSync(join(tmpdir(), 'velkor-web-'));
  const b = mkdtempSync(join(tmpdir(), 'velkor-web-'));
  try {
    execFileSync(process.execPath, [join(root, 'tools', 'build-web.mjs'), a], { stdio: 'ignore', env: { ...process.env, VELKOR_SERVICE_HOST: '' } });
    execFileSync(process.execPath, [join(root, 'tools', 'build-web.mjs'), b], {
      stdio: 'ignore',
      env: { ...process.env, VELKOR_SERVICE_HOST: 'http://127.0.0.1:18080', VELKOR_DOWNLOAD_URL: 'https://dl.example.com/velkor-linux' },
    });
    const cmakeDefault = /set\(VELKOR_SERVICE_HOST "([^"]+)"/.exec(readFileSync(join(root, 'CMakeLists.txt'), 'utf8'))[1];
    const moduleOf = (dir) => readFileSync(join(dir, 'assets', 'index-BVkTJMUD.js'), 'utf8');
    assert.ok(moduleOf(a).includes(JSON.stringify(cmakeDefault).slice(1, -1)), 'the default from CMakeLists.txt');
    assert.ok(moduleOf(b).includes('http://127.0.0.1:18080'));
    assert.ok(!moduleOf(b).includes(cmakeDefault), 'no other host left in the module');
    // the download page offered after a failed update is a build setting too
    assert.ok(moduleOf(b).includes('https://dl.example.com/velkor-linux'));
  } finally {
    rmSync(a, { recursive: true, force: true });
    rmSync(b, { recursive: true, force: true });
  }
});
