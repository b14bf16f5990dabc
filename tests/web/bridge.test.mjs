import { test } from 'node:test';
import assert from 'node:assert/strict';
import { JSDOM } from 'jsdom';
import { invoke, listen, setBridge, createFakeBridge } from '../../web/bridge.js';

test('invoke goes through the injected bridge and keeps failure texts exact', async () => {
  const dom = new JSDOM('<!doctype html><p>x</p>');
  globalThis.window = dom.window;
  try {
    setBridge(null);
    await assert.rejects(invoke('diag_list'), /桥接不可用/);
    const fake = createFakeBridge({
      diag_list: (args) => ['a.json'],
      clip_read: () => {
        throw '读取失败: No such file or directory (os error 2)';
      },
    });
    window.__VELKOR_IPC__ = fake;
    assert.deepEqual(await invoke('diag_list', { limit: 1 }), ['a.json']);
    await assert.rejects(invoke('clip_read', { rel: 'x' }), (e) => e === '读取失败: No such file or directory (os error 2)');
    await assert.rejects(invoke('nope'), (e) => e === 'Command nope not found');
    assert.deepEqual(fake.calls.map((c) => c.name), ['diag_list', 'clip_read', 'nope']);
  } finally {
    delete globalThis.window;
  }
});

test('events reach listeners in order until unlisten', async () => {
  const fake = createFakeBridge();
  setBridge(fake);
  const seen = [];
  const unlisten = await listen('clip-log', (p) => seen.push(p));
  fake.emit('clip-log', ['1', '1', 'a']);
  fake.emit('clip-log', ['1', '1', 'b']);
  unlisten();
  fake.emit('clip-log', ['1', '1', 'c']);
  assert.deepEqual(seen.map((p) => p[2]), ['a', 'b']);
  assert.equal(fake.listenerCount('clip-log'), 0);
  setBridge(null);
});
