// Release notes, the update pill, dialog and install on the real page with the fake bridge.
import './service_host.mjs';
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, closePage, flush, deferred } from '../lib/page.mjs';
import { bindModalKeys } from '../../../web/core/modal.js';
import { DOWNLOAD_URL } from '../../../web/core/service.js';
import {
  renderChangelog,
  checkForUpdate,
  showUpdateDialog,
  installUpdate,
  bindUpdatePrompts,
  updateSubLine,
  progressText,
  downloadAddress,
  resetUpdates,
} from '../../../web/home/updates.js';

let page;
const $ = (id) => document.getElementById(id);
const calls = (name) => page.bridge.calls.filter((c) => c.name === name);
const items = (root) => [...root.querySelectorAll('.upd-item')].map((r) => [r.querySelector('.tag').className, r.querySelector('.tag').textContent, r.querySelector('p').textContent]);

function start(handlers = {}) {
  page = openPage({ handlers });
  resetUpdates();
  bindModalKeys(document);
  bindUpdatePrompts();
}

afterEach(() => closePage());

const release = (version, extra = {}) => ({ version, date: '2026-12-01', title: '', fixes: [], improves: [], ...extra });

test('the About release list: newest five, fixes before improvements, text only', async () => {
  const releases = [
    release('0.7.41', { title: '稳定性', fixes: ['修好了 <b>登录</b>', '修好了导出'], improves: ['更快'] }),
    ...['0.7.40', '0.7.39', '0.7.38', '0.7.37', '0.7.36'].map((v) => release(v)),
  ];
  start({ fetch_changelog: () => releases });
  await renderChangelog();
  assert.ok(!$('changelogSec').classList.contains('hidden'));
  const entries = [...$('changelogList').querySelectorAll('.cl-entry')];
  assert.equal(entries.length, 5);
  assert.deepEqual(
    [entries[0].querySelector('.cl-ver').textContent, entries[0].querySelector('.cl-date').textContent, entries[1].querySelector('.cl-ver').textContent],
    ['v0.7.41 · 稳定性', '2026-12-01', 'v0.7.40'],
  );
  assert.deepEqual(items(entries[0]), [
    ['tag fix', '修复', '修好了 <b>登录</b>'],
    ['tag fix', '修复', '修好了导出'],
    ['tag imp', '改进', '更快'],
  ]);
  assert.equal($('changelogList').querySelector('b'), null);
  // opened again: the list is rebuilt, not added to
  await renderChangelog();
  assert.equal($('changelogList').querySelectorAll('.cl-entry').length, 5);

  for (const answer of [() => [], () => Promise.reject('拉取失败：timeout')]) {
    start({ fetch_changelog: answer });
    $('changelogSec').classList.remove('hidden');
    await renderChangelog();
    assert.ok($('changelogSec').classList.contains('hidden'));
  }
});

test('the pill appears only for an offered version', async () => {
  const answers = [null, {}, Promise.reject('检查更新失败：x'), { version: '0.8.0', notes: '  ' }, { version: '0.8.1', notes: ' 修复登录：细节见下 ' }];
  for (const expected of [null, null, null, ['更新到 0.8.0', '看看这版修了什么'], ['更新到 0.8.1', '修复登录：细节见下']]) {
    start({ updater_check: () => answers.shift() });
    await checkForUpdate();
    const pill = $('btnUpdate');
    if (expected === null) assert.ok(!pill.classList.contains('show'));
    else assert.deepEqual([pill.classList.contains('show'), pill.textContent, pill.title], [true, ...expected]);
  }
});

test('the update dialog: title, sub-line, then the release changes or the notes', async () => {
  assert.equal(updateSubLine('修复登录：细节见下：更多'), '修复登录——更新内容如下。');
  assert.equal(updateSubLine('体验优化'), '体验优化——更新内容如下。');
  assert.equal(updateSubLine(''), '');

  const notes = deferred();
  start({
    updater_check: () => ({ version: '0.8.0', notes: '本版重点：登录更稳' }),
    fetch_changelog: () => notes.promise,
  });
  await checkForUpdate();
  $('btnUpdate').click();
  assert.ok(!$('mdlUpdate').classList.contains('hidden'), 'opens at once');
  assert.deepEqual([$('updTitle').textContent, $('updSub').textContent, $('updBody').textContent], ['新版本 0.8.0', '本版重点——更新内容如下。', '正在获取更新内容…']);
  notes.resolve([release('0.7.41', { fixes: ['旧的'] }), release('0.8.0', { fixes: ['修一', '修二'], improves: ['改一'] })]);
  await flush();
  assert.deepEqual(items($('updBody')), [
    ['tag fix', '修复', '修一'],
    ['tag fix', '修复', '修二'],
    ['tag imp', '改进', '改一'],
  ]);
  // 稍后再说 closes
  $('updLater').click();
  assert.ok($('mdlUpdate').classList.contains('hidden'));

  const cases = [
    [{ notes: '只有说明' }, [release('0.8.0')], '只有说明'],
    [{ notes: '' }, [release('0.7.0', { fixes: ['x'] })], '问题修复与体验优化。'],
    [{ notes: '说明' }, Promise.reject('拉取失败：x'), '说明'],
  ];
  for (const [update, feed, body] of cases) {
    start({ updater_check: () => ({ version: '0.8.0', ...update }), fetch_changelog: () => feed });
    await checkForUpdate();
    await showUpdateDialog();
    assert.equal($('updBody').textContent, body);
  }
  // nothing offered: no dialog
  start({});
  await showUpdateDialog();
  assert.ok($('mdlUpdate').classList.contains('hidden'));
});

test('progress texts: a percentage capped at 99, the install phase, no total keeps the text', () => {
  const cases = [
    [{ downloaded: 350, total: 350 }, '更新下载中 99%'],
    [{ downloaded: 1, total: 3 }, '更新下载中 33%'],
    [{ downloaded: 2, total: 3 }, '更新下载中 67%'],
    [{ downloaded: 100, total: null }, null],
    [{ downloaded: 0, total: 100 }, null],
    [{ phase: 'install' }, '安装中，马上重启…'],
    [null, null],
  ];
  for (const [payload, text] of cases) assert.equal(progressText(payload), text, JSON.stringify(payload));
});

test('install: progress on the pill; a failure re-enables it and sends later clicks to the download page', async () => {
  const install = deferred();
  start({
    updater_check: () => ({ version: '0.8.0', notes: '' }),
    fetch_changelog: () => [],
    updater_install: () => install.promise,
    open_external: () => null,
  });
  await checkForUpdate();
  $('btnUpdate').click();
  await flush();
  $('updGo').click();
  assert.ok($('mdlUpdate').classList.contains('hidden'));
  await flush();
  const pill = $('btnUpdate');
  assert.deepEqual([pill.disabled, pill.textContent], [true, '更新下载中…']);
  page.bridge.emit('update-progress', { downloaded: 100, total: null });
  assert.equal(pill.textContent, '更新下载中…');
  page.bridge.emit('update-progress', { downloaded: 50, total: 200 });
  assert.equal(pill.textContent, '更新下载中 25%');
  page.bridge.emit('update-progress', { downloaded: 350, total: 350 });
  assert.equal(pill.textContent, '更新下载中 99%');
  page.bridge.emit('update-progress', { phase: 'install' });
  assert.equal(pill.textContent, '安装中，马上重启…');
  // a second start cannot begin while the pill is disabled
  await installUpdate(pill);
  assert.equal(calls('updater_install').length, 1);

  install.reject('更新安装失败：签名不对');
  await flush();
  assert.deepEqual([pill.disabled, pill.textContent], [false, '更新失败，点我重试']);
  assert.equal(page.bridge.listenerCount('update-progress'), 0);
  assert.deepEqual([$('alertBox').textContent, $('alertBox').classList.contains('err')], ['应用内更新没成功：更新安装失败：签名不对——也可以开浏览器重新下载安装包', true]);
  pill.click();
  await flush();
  assert.ok($('mdlUpdate').classList.contains('hidden'), 'no dialog any more');
  assert.deepEqual(calls('open_external').map((c) => c.args), [{ url: 'https://svc.example/%E5%B2%9A%E8%88%9FQZ-Linux.tar.gz' }]);
});

test('the download page is percent-encoded and only a web address', () => {
  assert.equal(downloadAddress('https://dl.example.com/岚舟QZ-Linux.tar.gz'), 'https://dl.example.com/%E5%B2%9A%E8%88%9FQZ-Linux.tar.gz');
  assert.equal(downloadAddress('https://dl.example.com/a b/%E5%B2%9A'), 'https://dl.example.com/a%20b/%E5%B2%9A');
  assert.equal(downloadAddress('file:///etc/passwd'), '');
  assert.equal(downloadAddress('/just/a/path'), '');
  assert.equal(DOWNLOAD_URL, 'https://svc.example/岚舟QZ-Linux.tar.gz');
});

test('the About release list leaves out releases newer than the running version', async () => {
  // the feed already lists the next release, the running version is 0.7.41
  const releases = [release('0.8.0'), release('v0.7.42'), release('0.7.41'), release('0.7.40'), release('0.7.9')];
  start({ fetch_changelog: () => releases });
  await renderChangelog();
  const versions = [...$('changelogList').querySelectorAll('.cl-ver')].map((n) => n.textContent);
  assert.deepEqual(versions, ['v0.7.41', 'v0.7.40', 'v0.7.9']);
  // nothing installed to show: the section stays hidden
  start({ fetch_changelog: () => [release('0.9.0')] });
  await renderChangelog();
  assert.ok($('changelogSec').classList.contains('hidden'));
});

test('a newer version in the version feed is offered when the in-place updater has none: its notes, then the download page', async () => {
  const feed = (extra) => ({ current: '0.7.41', has_update: true, latest: '0.7.42', notes: '修好了导出：细节', url: 'https://svc.example/', ...extra });
  const cases = [
    // in-place answer, feed answer, expected pill text (null: no pill)
    [null, feed(), '更新到 0.7.42'],
    [Promise.reject('更新器不可用：x'), feed(), '更新到 0.7.42'],
    [null, feed({ has_update: false }), null],
    [null, { has_update: false, latest: '', url: '' }, null],
    [null, Promise.reject('x'), null],
    // the signed in-place update wins over the feed
    [{ version: '0.8.0', notes: '' }, feed(), '更新到 0.8.0'],
  ];
  for (const [inPlace, fromFeed, text] of cases) {
    start({ updater_check: () => inPlace, check_update: () => fromFeed });
    await checkForUpdate();
    const pill = $('btnUpdate');
    assert.equal(pill.classList.contains('show') ? pill.textContent : null, text, JSON.stringify([inPlace, fromFeed]));
  }

  start({
    updater_check: () => null,
    check_update: () => feed(),
    fetch_changelog: () => [release('0.7.42', { fixes: ['导出不再卡住'] })],
    open_external: () => null,
  });
  await checkForUpdate();
  assert.equal($('btnUpdate').title, '修好了导出：细节');
  $('btnUpdate').click();
  await flush();
  assert.deepEqual([$('updTitle').textContent, $('updSub').textContent], ['新版本 0.7.42', '修好了导出——更新内容如下。']);
  assert.deepEqual(items($('updBody')), [['tag fix', '修复', '导出不再卡住']]);
  // 立即更新 opens the download page; nothing is installed in place
  $('updGo').click();
  await flush();
  assert.ok($('mdlUpdate').classList.contains('hidden'));
  assert.equal(calls('updater_install').length, 0);
  assert.deepEqual(calls('open_external').map((c) => c.args), [{ url: 'https://svc.example/%E5%B2%9A%E8%88%9FQZ-Linux.tar.gz' }]);
});
