// The transcription glossary: pairs of a word the speech engine tends to mishear and the word it
// should be. The user's list lives in local storage (this module is its only writer); the built-in
// pairs show up in it until the user deletes or changes them.
import { KEYS, writeJson, readClipGlossary, readClipGlossaryGone } from '../core/storage.js';

export const DEFAULT_GLOSSARY = Object.freeze(
  [
    ['云站', '云栈'],
    ['云战', '云栈'],
    ['允栈', '云栈'],
    ['岩旭', '岩序'],
    ['克罗植', '克罗值'],
    ['克螺值', '克罗值'],
    ['克罗汁', '克罗值'],
    ['张克值', '克罗值'],
    ['数质', '数值'],
    ['清测', '实测'],
    ['潮市端', '潮湿'],
    ['慢反射', '漫反射'],
    ['深心', '真心'],
    ['动货', '断货'],
    ['袍们', '跑友'],
    ['王丽巾冠风', '往里灌风'],
    ['汉影棚', '汗隐痕'],
    ['汗影棚', '汗隐痕'],
    ['汉隐痕', '汗隐痕'],
  ].map(([wrong, right]) => Object.freeze({ wrong, right })),
);

export function pairKey(pair) {
  return `${pair.wrong}=>${pair.right}`;
}

const DEFAULT_KEYS = new Set(DEFAULT_GLOSSARY.map(pairKey));

export function isDefaultKey(key) {
  return DEFAULT_KEYS.has(key);
}

function copyPair(p) {
  return { wrong: String(p.wrong ?? ''), right: String(p.right ?? '') };
}

// The list in force: the defaults when nothing (or no JSON array) is stored, else the stored pairs
// followed by every default neither among them nor deleted.
export function effectiveGlossary() {
  const stored = readClipGlossary(null);
  if (!Array.isArray(stored)) return DEFAULT_GLOSSARY.map(copyPair);
  const pairs = stored.filter((p) => p && typeof p === 'object' && !Array.isArray(p)).map(copyPair);
  const keys = new Set(pairs.map(pairKey));
  const gone = new Set(readClipGlossaryGone());
  for (const d of DEFAULT_GLOSSARY) {
    const key = pairKey(d);
    if (!keys.has(key) && !gone.has(key)) pairs.push(copyPair(d));
  }
  return pairs;
}

function storeGone(gone) {
  writeJson(KEYS.clipGlossaryGone, [...gone]);
}

function store(list) {
  writeJson(KEYS.clipGlossary, list);
}

// Changes one field of pair i (trimmed). A default whose key changes is remembered as gone; the new
// key is no longer gone.
export function editGlossaryPair(i, field, value) {
  if (field !== 'wrong' && field !== 'right') return effectiveGlossary();
  const list = effectiveGlossary();
  const pair = list[i];
  if (!pair) return list;
  const oldKey = pairKey(pair);
  pair[field] = String(value ?? '').trim();
  const newKey = pairKey(pair);
  if (oldKey !== newKey) {
    const gone = new Set(readClipGlossaryGone());
    if (isDefaultKey(oldKey)) gone.add(oldKey);
    gone.delete(newKey);
    storeGone(gone);
  }
  store(list);
  return list;
}

export function deleteGlossaryPair(i) {
  const list = effectiveGlossary();
  const [pair] = list.splice(i, 1);
  if (pair && isDefaultKey(pairKey(pair))) {
    const gone = new Set(readClipGlossaryGone());
    gone.add(pairKey(pair));
    storeGone(gone);
  }
  store(list);
  return list;
}

// Appends a pair; both words must be non-empty once trimmed. Answers whether it was added.
export function addGlossaryPair(wrong, right) {
  const pair = { wrong: String(wrong ?? '').trim(), right: String(right ?? '').trim() };
  if (!pair.wrong || !pair.right) return false;
  const list = effectiveGlossary();
  list.push(pair);
  const gone = new Set(readClipGlossaryGone());
  if (gone.delete(pairKey(pair))) storeGone(gone);
  store(list);
  return true;
}

// The glossary table with its add row, drawn into `box`.
export function renderGlossaryBox(box) {
  if (!box) return;
  const doc = box.ownerDocument;
  box.replaceChildren();
  const table = doc.createElement('table');
  const head = doc.createElement('tr');
  for (const title of ['识别错的词', '替换成', '']) {
    const th = doc.createElement('th');
    th.textContent = title;
    head.appendChild(th);
  }
  table.appendChild(head);
  effectiveGlossary().forEach((pair, i) => {
    const tr = doc.createElement('tr');
    for (const field of ['wrong', 'right']) {
      const td = doc.createElement('td');
      const input = doc.createElement('input');
      input.type = 'text';
      input.value = pair[field];
      input.setAttribute('aria-label', field === 'wrong' ? '识别错的词' : '替换成');
      input.addEventListener('change', () => {
        editGlossaryPair(i, field, input.value);
        renderGlossaryBox(box);
      });
      td.appendChild(input);
      tr.appendChild(td);
    }
    const td = doc.createElement('td');
    const del = doc.createElement('button');
    del.type = 'button';
    del.className = 'btn ghost small';
    del.textContent = '删';
    del.setAttribute('aria-label', `删除 ${pair.wrong}`);
    del.addEventListener('click', () => {
      deleteGlossaryPair(i);
      renderGlossaryBox(box);
    });
    td.appendChild(del);
    tr.appendChild(td);
    table.appendChild(tr);
  });
  const add = doc.createElement('div');
  add.className = 'cl-add';
  const first = DEFAULT_GLOSSARY[0];
  const wrong = doc.createElement('input');
  wrong.type = 'text';
  wrong.placeholder = `错词，如 ${first.wrong}`;
  const right = doc.createElement('input');
  right.type = 'text';
  right.placeholder = `对词，如 ${first.right}`;
  const addButton = doc.createElement('button');
  addButton.type = 'button';
  addButton.className = 'btn small';
  addButton.textContent = '加入';
  addButton.addEventListener('click', () => {
    if (addGlossaryPair(wrong.value, right.value)) renderGlossaryBox(box);
  });
  add.append(wrong, right, addButton);
  box.append(table, add);
}
