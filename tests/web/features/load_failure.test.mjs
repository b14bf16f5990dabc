// A feature whose code does not load (its chunk missing or damaged) says so in one sentence
// wherever the seller asked for it: its sidebar button, the command palette, or a typed "剪辑" /
// "成片", which then stays in the box.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { register } from 'node:module';
import { openPage, closePage, until } from '../lib/page.mjs';

// The module loader of this process: the clip workbench's chunk is missing, the studio's damaged.
const HOOKS = `
export async function load(url, context, next) {
  if (url.endsWith('/web/clip/index.js')) {
    const e = new Error('Cannot find module ' + url);
    e.code = 'ERR_MODULE_NOT_FOUND';
    throw e;
  }
  if (url.endsWith('/web/studio/index.js')) return { format: 'module', source: 'export const = ;', shortCircuit: true };
  return next(url, context);
}`;
register('data:text/javascript,' + encodeURIComponent(HOOKS));

after(closePage);

const $ = (id) => document.getElementById(id);
const alertText = () => $('alertBox').textContent;
const CLIP_SENTENCE = '剪辑工作台没加载起来（程序文件缺失或损坏），重启客户端试试；还不行就重新安装。';
const STUDIO_SENTENCE = '商品成片工作台没加载起来（程序文件缺失或损坏），重启客户端试试；还不行就重新安装。';

test('a workbench whose chunk does not load is told where it was asked for; a typed request stays in the box', async () => {
  const page = openPage({ handlers: { diag_list: () => [] } });
  await import('../../../web/features/index.js');
  const { mountApp } = await import('../../../web/app/mount.js');
  mountApp();
  const said = (sentence, what) => until(() => alertText() === sentence, `${what}: the sentence`, 20000);

  // the sidebar's button
  $('btnClip').click();
  await said(CLIP_SENTENCE, 'the clip button');
  $('alertBox').textContent = '';

  // the palette's entry
  const { openPalette } = await import('../../../web/home/palette.js');
  openPalette();
  $('cmdInput').value = '商品成片';
  $('cmdInput').dispatchEvent(new page.window.Event('input', { bubbles: true }));
  $('cmdInput').dispatchEvent(new page.window.KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
  await said(STUDIO_SENTENCE, 'the palette');
  $('alertBox').textContent = '';

  // typed into the composer: the sentence, and the text back in the box
  for (const [typed, sentence] of [
    ['剪辑', CLIP_SENTENCE],
    ['成片', STUDIO_SENTENCE],
  ]) {
    const box = $('fTranscript');
    box.value = typed;
    box.dispatchEvent(new page.window.Event('input', { bubbles: true }));
    $('btnAnalyze').click();
    await said(sentence, typed);
    await until(() => box.value === typed, `${typed}: back in the box`, 20000);
    assert.equal($('btnAnalyze').disabled, false, `${typed}: it can be sent again`);
    $('alertBox').textContent = '';
  }
});
