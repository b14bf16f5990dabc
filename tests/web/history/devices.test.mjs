// Two devices with their own lists sync through one service document; the test decides when each
// service request is answered, so the pushes overlap in the orders that matter.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { Worker } from 'node:worker_threads';

const service = { doc: {}, queue: [], log: [] };
const devices = [];

function device(name) {
  const worker = new Worker(new URL('./device_worker.mjs', import.meta.url));
  const pending = new Map();
  let calls = 0;
  let ready;
  const started = new Promise((r) => (ready = r));
  worker.on('message', (m) => {
    if (m.type === 'ready') ready();
    else if (m.type === 'done') {
      const p = pending.get(m.call);
      pending.delete(m.call);
      if (m.ok) p.resolve(m.value);
      else p.reject(new Error(m.error));
    } else if (m.type === 'invoke') {
      const answer = (ok, value) => worker.postMessage({ type: 'reply', id: m.id, ok, value, error: value });
      if (m.name.startsWith('plugin:secrets|')) answer(true, m.name.endsWith('set') ? { persistent: true } : null);
      else service.queue.push({ device: name, name: m.name, args: m.args, answer });
    }
  });
  const dev = {
    name,
    call(op, ...args) {
      const id = ++calls;
      return new Promise((resolve, reject) => {
        pending.set(id, { resolve, reject });
        worker.postMessage({ op, args, call: id });
      });
    },
    started,
    worker,
  };
  devices.push(dev);
  return dev;
}

after(() => Promise.all(devices.map((d) => d.worker.terminate())));

// Waits for the device's next service request and answers it from the document.
async function serve(dev, name) {
  const deadline = Date.now() + 60000; // a hang guard: workers start slowly on a busy machine
  for (;;) {
    const at = service.queue.findIndex((q) => q.device === dev.name);
    if (at >= 0) {
      const [q] = service.queue.splice(at, 1);
      assert.equal(q.name, name, `${dev.name} sent ${q.name}`);
      service.log.push(`${dev.name} ${name}`);
      if (name === 'api_get_sync') q.answer(true, structuredClone(service.doc));
      else {
        service.doc = structuredClone(q.args.payload);
        q.answer(true, { ok: true });
      }
      return;
    }
    assert.ok(Date.now() < deadline, `${dev.name} never sent ${name}`);
    await new Promise((r) => setTimeout(r, 2));
  }
}

const GET = 'api_get_sync';
const PUT = 'api_put_sync';

test('two devices pushing at once keep both sides entries', async () => {
  const a = device('A');
  const b = device('B');
  await Promise.all([a.started, b.started]);
  await a.call('login', 'tok');
  await b.call('login', 'tok');

  // A pushes its history while B pushes its memory; B reads after A wrote, so B's write carries
  // A's new entry along with B's own
  const idA = await a.call('addHistory', 'A 的报告');
  const pushB = b.call('addMemory', 'B 的记忆');
  await serve(a, GET);
  await serve(a, PUT);
  await serve(b, GET);
  await serve(b, PUT);
  await pushB;
  assert.deepEqual(service.doc.hist.map((e) => e.id), [idA]);
  assert.deepEqual(service.doc.memory.map((e) => e.content), ['B 的记忆']);

  // both read before either wrote: the later write misses the other's entry on the service for
  // now, but A keeps it and its next change puts both back together
  const idA2 = await a.call('addHistory', 'A 的第二份');
  const pushB2 = b.call('addMemory', 'B 的第二条');
  await serve(a, GET);
  await serve(b, GET);
  await serve(a, PUT);
  await serve(b, PUT);
  await pushB2;
  assert.deepEqual(service.doc.hist.map((e) => e.id), [idA]);
  const pushA = a.call('addMemory', 'A 的记忆');
  await serve(a, GET);
  await serve(a, PUT);
  await pushA;
  assert.deepEqual(service.doc.hist.map((e) => e.id).sort(), [idA, idA2].sort());
  assert.deepEqual(service.doc.memory.map((e) => e.content).sort(), ['A 的记忆', 'B 的第二条', 'B 的记忆'].sort());

  // B's next push reads first and keeps all of it, history included
  const idB = await b.call('addHistory', 'B 的报告');
  await serve(b, GET);
  await serve(b, PUT);
  assert.deepEqual(service.doc.hist.map((e) => e.id).sort(), [idA, idA2, idB].sort());
  assert.equal(service.doc.memory.length, 3);
  const listsB = await b.call('lists');
  assert.equal(listsB.hist.length, 3);
  assert.equal(listsB.memory.length, 3);
  assert.equal(service.queue.length, 0);
});
