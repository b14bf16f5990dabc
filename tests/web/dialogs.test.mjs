// Dialogs and the narrow-window sidebar as a keyboard and mouse user meets them: every dialog
// closes with Escape and with its close button, the top one first; focus goes in and comes back;
// Enter in a field submits; the sidebar opens from the header and closes again.
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, closePage, flush, until } from './lib/page.mjs';
import { mountApp } from '../../web/app/mount.js';
import { provide } from '../../web/app/features.js';
import { openModal, closeModal, onModalClose, setModalCloser, topModal } from '../../web/core/modal.js';
import { bindPalette, openPalette, resetPalette } from '../../web/home/palette.js';
import { showTextModal } from '../../web/history/list.js';

afterEach(() => closePage());

const $ = (id) => document.getElementById(id);
const shown = (id) => !$(id).classList.contains('hidden');
const key = (target, k, init = {}) => {
  const e = new window.KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, ...init });
  target.dispatchEvent(e);
  return e.defaultPrevented;
};

test('each dialog closes with its close button and with Escape', () => {
  openPage();
  provide({ cancelDelete: () => {} });
  mountApp();
  const dialogs = [
    ['mdlUpdate', 'updLater'],
    ['mdlAbout', 'aboutClose'],
    ['mdlFetch', 'fClose'],
    ['mdlReplay', 'replayClose'],
    ['mdlCompetitor', 'compClose'],
    ['mdlDel', 'delCancel'],
    ['mdlAuth', 'authCancel'],
    ['mdlSettings', 'sClose'],
  ];
  for (const [id, button] of dialogs) {
    openModal(id);
    assert.ok(shown(id), id);
    $(button).click();
    assert.ok(!shown(id), `${id} closes with ${button}`);
    openModal(id);
    assert.equal(key(document.activeElement ?? document.body, 'Escape'), true, id);
    assert.ok(!shown(id), `${id} closes with Escape`);
  }
  // a layer a module shows by itself (a workbench, the text viewer) closes with Escape too
  $('mdlClip').classList.remove('hidden');
  key(document.body, 'Escape');
  assert.ok(!shown('mdlClip'));
  // a dialog whose owner must do more than hide it: Escape runs the owner's close
  const released = [];
  setModalCloser('mdlStudio', () => {
    released.push('lock');
    closeModal('mdlStudio');
  });
  openModal('mdlStudio');
  key(document.body, 'Escape');
  assert.deepEqual([shown('mdlStudio'), released], [false, ['lock']]);
  // with no dialog open Escape is left alone
  assert.equal(key(document.body, 'Escape'), false);
});

test('Escape closes the top dialog first; focus goes in and back; close hooks run', async () => {
  openPage();
  mountApp();
  const closed = [];
  onModalClose('mdlAuth', () => closed.push('auth'));
  const opener = $('btnAccount');
  opener.focus();
  openModal('mdlSettings');
  opener.focus();
  $('btnAccount').click();
  assert.ok(shown('mdlAuth') && shown('mdlSettings'));
  assert.ok($('mdlAuth').contains(document.activeElement), 'focus moved into the login dialog');
  assert.equal(document.activeElement, $('authAccount'));
  key(document.activeElement, 'Escape');
  assert.deepEqual([shown('mdlAuth'), shown('mdlSettings')], [false, true]);
  assert.deepEqual(closed, ['auth']);
  assert.equal(document.activeElement, opener, 'focus back on the button that opened it');
  key(document.body, 'Escape');
  assert.equal(shown('mdlSettings'), false);
  closeModal('mdlAuth'); // closing a closed dialog runs no hook
  assert.deepEqual(closed, ['auth']);
  await flush();
});

test('Enter in a login field submits; Enter in the room field pulls the transcript', () => {
  openPage();
  const seen = [];
  provide({
    submitAuth: () => seen.push('submit'),
    captureTranscript: (room) => seen.push(`pull:${room}`),
  });
  mountApp();
  openModal('mdlAuth');
  for (const id of ['authAccount', 'authPassword', 'authCode']) assert.equal(key($(id), 'Enter'), true, id);
  key($('authPassword'), 'Enter', { isComposing: true }); // an input method choosing a word
  key($('authPassword'), 'Enter', { shiftKey: true });
  closeModal('mdlAuth');
  openModal('mdlReplay');
  $('replayRoomId').value = '7301';
  key($('replayRoomId'), 'Enter');
  assert.deepEqual(seen, ['submit', 'submit', 'submit', 'pull:7301']);
});

test('the login dialog opens from the header and its mode link is bound once', () => {
  openPage();
  const seen = [];
  provide({
    toggleAuthMode: () => seen.push('toggle'),
    refreshAuthToggle: () => seen.push('refresh'),
  });
  mountApp();
  $('btnAccount').click();
  assert.ok(shown('mdlAuth'));
  const click = new window.MouseEvent('click', { bubbles: true, cancelable: true });
  $('authToggle').dispatchEvent(click);
  assert.equal(click.defaultPrevented, true, 'the link does not navigate');
  assert.deepEqual(seen, ['refresh', 'toggle', 'refresh']);
});

test('narrow windows: the header button opens the sidebar; the scrim, Escape or a choice close it', () => {
  openPage();
  let newChats = 0;
  mountApp();
  $('btnNewChat').addEventListener('click', () => newChats++);
  const open = () => $('sidebar').classList.contains('open');
  $('btnSide').click();
  assert.deepEqual([open(), shown('sideScrim'), $('btnSide').getAttribute('aria-expanded')], [true, true, 'true']);
  $('sideScrim').click();
  assert.deepEqual([open(), shown('sideScrim')], [false, false]);
  $('btnSide').click();
  key(document.body, 'Escape');
  assert.equal(open(), false);
  assert.equal(document.activeElement, $('btnSide'));
  $('btnSide').click();
  $('histSearch').click(); // typing in the search keeps it open
  assert.equal(open(), true);
  $('btnNewChat').click();
  assert.deepEqual([open(), newChats], [false, 1]);
  // with a dialog open Escape belongs to the dialog
  $('btnSide').click();
  openModal('mdlAbout');
  key(document.body, 'Escape');
  assert.deepEqual([shown('mdlAbout'), open()], [false, true]);
});

test('the settings say where the secrets are kept', async () => {
  for (const [last, tag, desc] of [
    [true, '本机文件', /只有你能读的本机文件里：\/data\/secrets\.json$/],
    [false, '仅本次运行', /只保留到退出程序/],
  ]) {
    openPage({ secretsLast: last });
    mountApp();
    $('btnSettings').click();
    await until(() => $('keyStoreTag').textContent !== '—', 'the key store line');
    assert.equal($('keyStoreTag').textContent, tag);
    assert.match($('keyStoreDesc').textContent, desc);
    closePage();
  }
});

// Every dialog of the page and how it is opened.
const EVERY_DIALOG = [
  ...['mdlUpdate', 'mdlAbout', 'mdlFetch', 'mdlReplay', 'mdlCompetitor', 'mdlDel', 'mdlAuth', 'mdlSettings', 'mdlClip', 'mdlRemix', 'mdlStudio'].map(
    (id) => [id, () => openModal(id)],
  ),
  ['mdlText', () => showTextModal('逐字稿', '正文')],
];

test('Ctrl+K over each dialog opens the palette above it, typing goes into it, Escape closes only the top one', () => {
  openPage({ handlers: { check_update: () => ({}), fetch_changelog: () => [] } });
  resetPalette();
  provide({ bindPalette, cancelDelete: () => {} });
  mountApp();
  const layer = (id) => Number($(id).style.getPropertyValue('--modal-z'));
  const ctrlK = () => key(document.activeElement ?? document.body, 'k', { ctrlKey: true });
  for (const [id, open] of EVERY_DIALOG) {
    open();
    assert.equal(ctrlK(), true, id);
    assert.deepEqual([shown('cmdPanel'), shown(id)], [true, true], id);
    assert.ok(layer('cmdPanel') > layer(id), `${id}: the palette stands above it`);
    assert.equal(topModal(document), $('cmdPanel'));
    assert.equal(document.activeElement, $('cmdInput'), `${id}: the keys go to the palette`);
    // Ctrl+K again closes the palette, not the dialog under it
    ctrlK();
    assert.deepEqual([shown('cmdPanel'), shown(id)], [false, true], id);
    ctrlK();
    key($('cmdInput'), 'Escape');
    assert.deepEqual([shown('cmdPanel'), shown(id)], [false, true], id);
    key(document.activeElement ?? document.body, 'Escape');
    assert.equal(shown(id), false, `${id} closes with the next Escape`);
  }
});

test('the palette\'s 关于 and 获取直播录屏 open above the settings page; a dialog opened over the palette gives way to Ctrl+K', () => {
  openPage({ handlers: { check_update: () => ({}), fetch_changelog: () => [] } });
  resetPalette();
  provide({ bindPalette });
  mountApp();
  const layer = (id) => Number($(id).style.getPropertyValue('--modal-z'));
  for (const [query, id] of [
    ['关于', 'mdlAbout'],
    ['获取直播录屏', 'mdlReplay'],
  ]) {
    $('btnSettings').click();
    key(document.activeElement, 'k', { ctrlKey: true });
    $('cmdInput').value = query;
    $('cmdInput').dispatchEvent(new window.Event('input', { bubbles: true }));
    key($('cmdInput'), 'Enter');
    assert.deepEqual([shown(id), shown('mdlSettings'), shown('cmdPanel')], [true, true, false]);
    assert.ok(layer(id) > layer('mdlSettings'), `${id} stands above the settings page`);
    assert.ok($(id).contains(document.activeElement));
    key(document.activeElement, 'Escape');
    assert.deepEqual([shown(id), shown('mdlSettings')], [false, true]);
    key(document.activeElement, 'Escape');
    assert.equal(shown('mdlSettings'), false);
  }
  // a dialog that opens while the palette is open stands above it; Ctrl+K brings the palette back on top
  openPalette();
  openModal('mdlUpdate');
  assert.ok(layer('mdlUpdate') > layer('cmdPanel'));
  key(document.activeElement, 'k', { ctrlKey: true });
  assert.deepEqual([shown('cmdPanel'), shown('mdlUpdate')], [true, true]);
  assert.ok(layer('cmdPanel') > layer('mdlUpdate'));
  assert.equal(document.activeElement, $('cmdInput'));
  // closing a dialog takes its place in the stack away
  key($('cmdInput'), 'Escape');
  assert.equal($('cmdPanel').style.getPropertyValue('--modal-z'), '');
  assert.equal(layer('mdlUpdate'), 101);
});
