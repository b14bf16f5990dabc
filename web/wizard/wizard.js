// A numbered sequence of steps inside a dialog: a row of step buttons (the stepper), a guard line
// that says what is missing before the next step, and a body and foot that the current step fills.
// A step may be blocked by a text: the stepper cannot reach it and a jump of more than one step
// towards it is refused, while the step right after the current one is always reachable through
// goTo (the steps' own actions enforce their requirements).
import { injectStyle } from '../core/dom.js';

export const WIZARD_STYLE_ID = 'velkor-wizard-css';
export const DEFAULT_GUARD_ID = 'wizGuard';
export const MISSING_OPTIONS_TEXT = 'createWizard 缺必填参数（stepper/body/foot/steps/blocker）';
export const GUARD_SUFFIX = '——补上就能进下一步';
export const REFUSAL_SUFFIX = '——就在当前这步补上';

const WIZARD_CSS = `
.wiz-stepper{display:flex;gap:4px;padding:10px 20px 12px;border-bottom:1px solid var(--border)}
.wiz-step{flex:1 1 0;min-width:0;display:flex;align-items:center;gap:8px;padding:8px 10px;border-radius:8px;border:0;background:transparent;color:var(--muted);font:inherit;font-size:13px;text-align:left;cursor:pointer}
.wiz-step>span:last-child{overflow:hidden;text-overflow:ellipsis;white-space:nowrap}
.wiz-step .n{flex:none;width:22px;height:22px;box-sizing:border-box;border-radius:50%;border:1px solid var(--border);display:inline-flex;align-items:center;justify-content:center;font-size:12px;font-weight:500}
.wiz-step.cur{color:var(--ink);background:var(--panel)}
.wiz-step.cur .n{border-color:var(--border-strong);color:var(--ink)}
.wiz-step.done .n{border-color:var(--pass);color:var(--pass)}
.wiz-step:disabled{cursor:default;opacity:.55}
.wiz-guard{margin:10px 20px 0;padding:6px 12px;font-size:12px;color:var(--debt);background:var(--debt-bg);border:1px solid var(--debt-border);border-radius:var(--radius-sm)}
`;

// The blocker's text for step n; any false value counts as empty.
function blockerText(blocker, n) {
  const text = blocker(n);
  return text ? String(text) : '';
}

// What the stepper and the guard line show.
export function wizardStepperModel(steps, current, blocker, satisfied) {
  const items = steps.map((step, i) => {
    const c = i + 1;
    const blocked = blockerText(blocker, c);
    return {
      n: c,
      name: step.name,
      done: typeof satisfied === 'function' ? !!satisfied(c) : false,
      disabled: blocked !== '' && c !== current,
      title: blocked !== '' ? blocked : `第 ${c} 步 · ${step.name}`,
      current: c === current,
    };
  });
  const next = blockerText(blocker, current + 1);
  const guard = next !== '' ? { visible: true, text: `⚠ ${next}${GUARD_SUFFIX}` } : { visible: false, text: '' };
  return { steps: items, guard };
}

// The move from step c towards step n: { to } or, when refused, { to: c, error }.
export function wizardTransition(c, n, blocker) {
  if (n === c) return { to: c };
  if (n > c) {
    const blocked = blockerText(blocker, n);
    if (blocked !== '') {
      if (n === c + 1) return { to: n };
      return { to: c, error: blocked + REFUSAL_SUFFIX };
    }
  }
  return { to: n };
}

export function createWizard(options) {
  const { stepper, body, foot, steps, blocker, satisfied } = options || {};
  if (!stepper || !body || !foot || !Array.isArray(steps) || typeof blocker !== 'function') {
    throw new Error(MISSING_OPTIONS_TEXT);
  }
  const guardId = options.guardId || DEFAULT_GUARD_ID;
  const onError = typeof options.onError === 'function' ? options.onError : (text) => console.error('[wizard] ' + text);
  let current = options.initial === undefined ? 1 : options.initial;

  injectStyle(WIZARD_STYLE_ID, WIZARD_CSS);
  if (!stepper.classList.contains('wiz-stepper')) stepper.classList.add('wiz-stepper');
  const doc = stepper.ownerDocument;
  let guard = doc.getElementById(guardId);
  if (!guard) {
    guard = doc.createElement('div');
    guard.id = guardId;
    guard.className = 'wiz-guard';
    guard.style.display = 'none';
    stepper.insertAdjacentElement('afterend', guard);
  }

  function refresh() {
    const model = wizardStepperModel(steps, current, blocker, satisfied);
    stepper.replaceChildren();
    for (const item of model.steps) {
      const b = doc.createElement('button');
      b.type = 'button';
      b.className = 'wiz-step' + (item.current ? ' cur' : '') + (item.done ? ' done' : '');
      b.disabled = item.disabled;
      b.title = item.title;
      const badge = doc.createElement('span');
      badge.className = 'n';
      badge.textContent = item.done ? '✓' : String(item.n);
      const name = doc.createElement('span');
      name.textContent = item.name === undefined || item.name === null ? '' : String(item.name);
      b.append(badge, name);
      b.addEventListener('click', () => goTo(item.n));
      stepper.appendChild(b);
    }
    guard.textContent = model.guard.text;
    guard.style.display = model.guard.visible ? '' : 'none';
  }

  function render() {
    refresh();
    body.replaceChildren();
    foot.replaceChildren();
    const step = steps[current - 1];
    if (step && typeof step.render === 'function') step.render(body, foot);
  }

  function goTo(n) {
    if (!Number.isInteger(n) || n < 1 || n > steps.length) return;
    const move = wizardTransition(current, n, blocker);
    if (move.error) {
      onError(move.error);
      return;
    }
    current = move.to;
    render();
  }

  function reset(n) {
    current = n;
    render();
  }

  return { step: () => current, goTo, reset, render, refresh };
}
