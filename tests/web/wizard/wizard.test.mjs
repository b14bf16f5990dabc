import { test, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { JSDOM } from 'jsdom';
import { createWizard, wizardTransition, wizardStepperModel } from '../../../web/wizard/wizard.js';

let window;
let document;

beforeEach(() => {
  ({ window } = new JSDOM('<!doctype html><div id="modal"><div id="st"></div><div id="bd"></div><div id="ft"></div></div>'));
  document = window.document;
  globalThis.document = document;
});
afterEach(() => {
  delete globalThis.document;
  window.close();
});

// A three-step wizard whose blockers and done marks the test changes; records renders and errors.
function make(extra = {}) {
  const blocked = {};
  const done = new Set();
  const renders = [];
  const errors = [];
  const steps = ['素材', '分镜', '出片'].map((name, i) => ({
    name,
    render(body, foot) {
      renders.push(i + 1);
      body.textContent = `body ${i + 1}`;
      foot.textContent = `foot ${i + 1}`;
    },
  }));
  const wiz = createWizard({
    stepper: document.getElementById('st'),
    body: document.getElementById('bd'),
    foot: document.getElementById('ft'),
    steps,
    blocker: (n) => blocked[n],
    satisfied: (n) => done.has(n),
    onError: (text) => errors.push(text),
    ...extra,
  });
  const buttons = () => [...document.querySelectorAll('#st .wiz-step')];
  const guard = () => document.getElementById(extra.guardId || 'wizGuard');
  return { wiz, blocked, done, renders, errors, buttons, guard };
}

test('transitions: forward one step always, a longer jump refused when blocked, back never consults the blocker', () => {
  const blocker = (n) => ({ 2: '先选素材', 3: '先生成分镜脚本' })[n] || '';
  const cases = [
    [1, 1, { to: 1 }],
    [1, 2, { to: 2 }],
    [1, 3, { to: 1, error: '先生成分镜脚本——就在当前这步补上' }],
    [3, 1, { to: 1 }],
    [3, 2, { to: 2 }],
    [2, 3, { to: 3 }],
  ];
  for (const [c, n, want] of cases) assert.deepEqual(wizardTransition(c, n, blocker), want, `${c} -> ${n}`);
  assert.deepEqual(wizardTransition(1, 3, () => 0), { to: 3 });
  let asked = 0;
  wizardTransition(3, 1, () => asked++);
  assert.equal(asked, 0);
});

test('creation checks its options, adds the style once and the guard after the stepper, draws nothing', () => {
  for (const missing of ['stepper', 'body', 'foot', 'steps', 'blocker']) {
    const options = {
      stepper: document.getElementById('st'),
      body: document.getElementById('bd'),
      foot: document.getElementById('ft'),
      steps: [],
      blocker: () => '',
    };
    delete options[missing];
    assert.throws(() => createWizard(options), { message: 'createWizard 缺必填参数（stepper/body/foot/steps/blocker）' });
  }
  assert.equal(document.getElementById('velkor-wizard-css'), null);
  assert.equal(document.getElementById('wizGuard'), null);
  const { renders, buttons, guard } = make();
  make();
  assert.equal(document.querySelectorAll('#velkor-wizard-css').length, 1);
  assert.equal(document.querySelectorAll('#wizGuard').length, 1);
  assert.equal(guard().previousElementSibling.id, 'st');
  assert.equal(guard().className, 'wiz-guard');
  assert.ok(document.getElementById('st').classList.contains('wiz-stepper'));
  assert.deepEqual(renders, []);
  assert.deepEqual(buttons(), []);
});

test('the stepper: blocked steps disabled unless current, titles, done marks and the guard line', () => {
  const { wiz, blocked, done, buttons, guard } = make();
  blocked[2] = '先选素材';
  done.add(1);
  wiz.render();
  const view = () =>
    buttons().map((b) => [b.className, b.disabled, b.title, b.querySelector('.n').textContent, b.lastChild.textContent]);
  assert.deepEqual(view(), [
    ['wiz-step cur done', false, '第 1 步 · 素材', '✓', '素材'],
    ['wiz-step', true, '先选素材', '2', '分镜'],
    ['wiz-step', false, '第 3 步 · 出片', '3', '出片'],
  ]);
  assert.equal(guard().textContent, '⚠ 先选素材——补上就能进下一步');
  assert.notEqual(guard().style.display, 'none');
  // the next step is reachable through goTo even while blocked; the current step is never disabled
  wiz.goTo(2);
  assert.equal(wiz.step(), 2);
  assert.deepEqual(view()[1], ['wiz-step cur', false, '先选素材', '2', '分镜']);
  assert.equal(guard().textContent, '');
  assert.equal(guard().style.display, 'none');
  // on the last step the guard reads the blocker of the number after it
  blocked[4] = '还没出片';
  wiz.goTo(3);
  assert.equal(guard().textContent, '⚠ 还没出片——补上就能进下一步');
  // a refresh redraws the stepper and guard without touching body and foot
  done.add(2);
  delete blocked[4];
  document.getElementById('bd').textContent = 'typed';
  wiz.refresh();
  assert.equal(buttons()[1].querySelector('.n').textContent, '✓');
  assert.equal(guard().style.display, 'none');
  assert.equal(document.getElementById('bd').textContent, 'typed');
});

test('goTo: refusals go to onError and change nothing; the same step renders again; out of range is ignored', () => {
  const { wiz, blocked, renders, errors, buttons } = make();
  wiz.reset(1);
  blocked[3] = '先生成分镜脚本';
  wiz.goTo(3);
  assert.deepEqual(errors, ['先生成分镜脚本——就在当前这步补上']);
  assert.equal(wiz.step(), 1);
  assert.deepEqual(renders, [1]);
  document.getElementById('bd').textContent = 'edited';
  wiz.goTo(1);
  assert.deepEqual(renders, [1, 1]);
  assert.equal(document.getElementById('bd').textContent, 'body 1');
  assert.equal(document.getElementById('ft').textContent, 'foot 1');
  for (const n of [0, 4, -1, 1.5, NaN, '2']) wiz.goTo(n);
  assert.deepEqual(renders, [1, 1]);
  assert.deepEqual(errors.length, 1);
  // reset enters a step whatever the blockers say; a click on a step button goes there
  wiz.reset(3);
  assert.equal(wiz.step(), 3);
  buttons()[0].click();
  assert.equal(wiz.step(), 1);
  assert.deepEqual(renders, [1, 1, 3, 1]);
});

test('the default error report goes to the console; a custom guard id and initial step are used', () => {
  const seen = [];
  const original = console.error;
  console.error = (...args) => seen.push(args.join(' '));
  try {
    const { wiz, blocked, guard } = make({ onError: undefined, guardId: 'studioGuard', initial: 2 });
    blocked[3] = 'x';
    wiz.render();
    assert.equal(wiz.step(), 2);
    assert.equal(guard().id, 'studioGuard');
    assert.equal(guard().textContent, '⚠ x——补上就能进下一步');
    wiz.reset(1);
    wiz.goTo(3);
    assert.deepEqual(seen, ['[wizard] x——就在当前这步补上']);
  } finally {
    console.error = original;
  }
});

test('the model marks nothing done without a satisfied function', () => {
  const model = wizardStepperModel([{ name: 'a' }, { name: 'b' }], 1, () => null);
  assert.deepEqual(model, {
    steps: [
      { n: 1, name: 'a', done: false, disabled: false, title: '第 1 步 · a', current: true },
      { n: 2, name: 'b', done: false, disabled: false, title: '第 2 步 · b', current: false },
    ],
    guard: { visible: false, text: '' },
  });
});
