// Desktop: page commands answered long after they were sent (as a stalled model call answers) reach
// the page with their results or failure texts, and the window lives on. The web engine lets go of
// its script context when script traffic pauses for a while; each round here keeps the page quiet
// past that point with a dozen commands still out. The real release executable under a private Xvfb;
// the test hook "test:answer" with after_ms answers from a worker thread that late.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { desktopMissing, pageReport, quitApp, reportServer, startAppIn, startDisplay } from './lib/app.mjs';

const skip = desktopMissing();
const ROUNDS = 5;
const COMMANDS = 12;
// well past the engine's release of its script context after the last script traffic
const LATE_MS = 15000;

const server = reportServer({ limit: 120000 });
let root;
let screen;
let app;

// What command k of a round answers: a record with texts of many lengths and keys in an order of
// its own, as a review's reply carries; the last command of each round fails instead.
function answer(round, k) {
  return { round, k, text: '复盘第' + k + '段'.repeat(k * 7 + 1), 短: '字', list: ['一', '二' + k, { 键: k }] };
}
const failure = (round) => `模型没有回答: 第 ${round} 轮`;

// Each round sends twelve commands together, stays quiet until all of them are answered, then asks
// for the version as any command would; it reports what the page got.
function pageScript(base) {
  return `(async () => {
  const send = (name, value) =>
    fetch(${JSON.stringify(base)} + '/report/' + name, { method: 'POST', mode: 'no-cors', body: JSON.stringify(value) })
      .catch(() => {});
  try {
    const ipc = window.__VELKOR_IPC__;
    const answer = ${answer.toString()};
    const failure = ${failure.toString()};
    const settled = (p) => p.then((v) => ({ resolved: v, order: Object.keys(v) }), (e) => ({ rejected: e }));
    for (let round = 1; round <= ${ROUNDS}; round++) {
      const late = await Promise.all(Array.from({ length: ${COMMANDS} }, (_, k) => {
        const args = k < ${COMMANDS - 1} ? { json: JSON.stringify(answer(round, k)) } : { error: failure(round) };
        return settled(ipc.invoke('test:answer', { ...args, after_ms: ${LATE_MS} + k * 100 }));
      }));
      send('round-' + round, { late, version: await ipc.invoke('plugin:app|version') });
    }
  } catch (e) {
    send('error', { error: String((e && e.stack) || e) });
  }
})();`;
}

before(async () => {
  if (skip) return;
  root = mkdtempSync(join(tmpdir(), 'velkor-late-'));
  const base = await server.listen();
  writeFileSync(join(root, 'late.js'), pageScript(base));
  screen = await startDisplay();
  app = startAppIn(root, screen.display, { VELKOR_TEST_SCRIPT: join(root, 'late.js') });
});

after(async () => {
  if (app && app.exitCode === null) await quitApp(app).catch(() => app.kill('SIGKILL'));
  screen?.xvfb.kill();
  server.close();
  if (root) rmSync(root, { recursive: true, force: true, maxRetries: 10 });
});

test('commands answered 15 s late, round after round: the page gets each answer and the window lives on', { skip }, async () => {
  for (let round = 1; round <= ROUNDS; round++) {
    let r;
    try {
      r = await pageReport(server, app, 'round-' + round);
    } catch (e) {
      throw new Error(`round ${round} of ${ROUNDS}: ${e.message}`);
    }
    const want = Array.from({ length: COMMANDS - 1 }, (_, k) => ({
      resolved: answer(round, k),
      order: ['round', 'k', 'text', '短', 'list'],
    }));
    assert.deepEqual(r, { late: [...want, { rejected: failure(round) }], version: '0.7.41' }, `round ${round}`);
  }
  assert.equal(app.exitCode, null, 'the app still runs');
});
