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

// The chunks a module imports statically (import ... from"./chunk-X.js" and import"./chunk-X.js").
const staticImports = (text) => [...text.matchAll(/import\s*(?:[^"'()]*?from\s*)?["']\.\/(chunk-[A-Z0-9]+\.js)["']/g)].map((m) => '/assets/' + m[1]);

test('the build makes the ten fixed files and the chunks, the same bytes every time, nothing from outside', () => {
  const a = mkdtempSync(join(tmpdir(), 'velkor-web-'));
  const b = mkdtempSync(join(tmpdir(), 'velkor-web-'));
  try {
    for (const out of [a, b]) execFileSync(process.execPath, [join(root, 'tools', 'build-web.mjs'), out], { stdio: 'ignore' });
    const chunks = files(a).filter((f) => /^\/assets\/chunk-[A-Z0-9]+\.js$/.test(f));
    assert.ok(chunks.length > 0, 'the features that load later are chunks of their own');
    assert.deepEqual(
      files(a).filter((f) => !chunks.includes(f)),
      [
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
      ],
    );
    assert.deepEqual(files(b), files(a));
    for (const f of files(a)) assert.ok(readFileSync(join(a, f)).equals(readFileSync(join(b, f))), f);
    const page = readFileSync(join(a, 'index.html'), 'utf8');
    assert.match(page, /<script type="module" src="\/assets\/index-BVkTJMUD\.js"><\/script>/);
    assert.doesNotMatch(page, /<link rel="stylesheet"/);
    for (const font of files(a).filter((f) => f.startsWith('/fonts/'))) assert.ok(page.includes(`url("${font}")`), font);
    // the page asks at once for every chunk the module imports statically, and for no other
    const preloaded = [...page.matchAll(/<link rel="modulepreload" href="([^"]+)">/g)].map((m) => m[1]);
    const eager = new Set();
    const visit = (path) => {
      for (const dep of staticImports(readFileSync(join(a, path), 'utf8'))) if (!eager.has(dep)) eager.add(dep), visit(dep);
    };
    visit('/assets/index-BVkTJMUD.js');
    assert.deepEqual(preloaded, [...eager].sort());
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

test('before the first paint the page runs only the first screen: the workbenches, nightly review, agent and report view are chunks it loads later', () => {
  const a = mkdtempSync(join(tmpdir(), 'velkor-web-'));
  try {
    execFileSync(process.execPath, [join(root, 'tools', 'build-web.mjs'), a], { stdio: 'ignore' });
    const text = (path) => readFileSync(join(a, path), 'utf8');
    const eager = new Set(['/assets/index-BVkTJMUD.js']);
    for (const path of eager) for (const dep of staticImports(text(path))) eager.add(dep);
    const later = files(a).filter((f) => /^\/assets\/chunk-/.test(f) && !eager.has(f));
    // a text of each feature's own module
    const features = {
      clip: '直播录屏 → 竖屏切片',
      remix: '达人素材 → 投放变体',
      studio: 'st-title',
      nightly: '晚间复盘没有完成',
      agent: '会话树没初始化',
      report: '回跳原文出处',
    };
    for (const [name, mark] of Object.entries(features)) {
      assert.deepEqual([...eager].filter((f) => text(f).includes(mark)), [], `${name} is not in the first screen's code`);
      assert.equal(later.filter((f) => text(f).includes(mark)).length, 1, `${name} is in a chunk loaded later`);
    }
    // the first screen's code is the smaller part
    const size = (list) => list.reduce((n, f) => n + text(f).length, 0);
    assert.ok(size([...eager]) < size(later), `${size([...eager])} bytes first, ${size(later)} later`);
  } finally {
    rmSync(a, { recursive: true, force: true });
  }
});

test('the modules carry the service host of the build', () => {
  const a = mkdtempSync(join(tmpdir(), 'velkor-web-'));
  const b = mkdtempSync(join(tmpdir(), 'velkor-web-'));
  try {
    execFileSync(process.execPath, [join(root, 'tools', 'build-web.mjs'), a], { stdio: 'ignore', env: { ...process.env, VELKOR_SERVICE_HOST: '' } });
    execFileSync(process.execPath, [join(root, 'tools', 'build-web.mjs'), b], {
      stdio: 'ignore',
      env: { ...process.env, VELKOR_SERVICE_HOST: 'http://127.0.0.1:18080', VELKOR_DOWNLOAD_URL: 'https://dl.example.com/velkor-linux' },
    });
    const cmakeDefault = /set\(VELKOR_SERVICE_HOST "([^"]+)"/.exec(readFileSync(join(root, 'CMakeLists.txt'), 'utf8'))[1];
    // the entry module with its chunks
    const moduleOf = (dir) =>
      files(dir)
        .filter((f) => f === '/assets/index-BVkTJMUD.js' || f.startsWith('/assets/chunk-'))
        .map((f) => readFileSync(join(dir, f), 'utf8'))
        .join('\n');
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
