// The user's own violation words (ve_custom_violations): read by the compliance scan and the
// candidate extraction, grown from the report view's "违规词沉淀" section. This module is the
// only writer of the list.
import { KEYS, readCustomViolations, writeList } from '../core/storage.js';
import { extractCustomViolations } from '../review/scans.js';

export const MAX_CUSTOM_VIOLATIONS = 200;

export function loadCustomViolations() {
  return readCustomViolations();
}

// Keeps the 200 newest words (the end of the list).
export function saveCustomViolations(list) {
  const words = Array.isArray(list) ? list : [];
  return writeList(KEYS.customViolations, words.slice(-MAX_CUSTOM_VIOLATIONS));
}

// Today's date in UTC as "YYYY-MM-DD".
export function utcDay(now = Date.now()) {
  return new Date(now).toISOString().slice(0, 10);
}

// Adds a confirmed word unless the list already holds it; "added", "present", or "failed" when
// local storage did not take the list.
export function addCustomViolation(word, level, now = Date.now()) {
  const list = loadCustomViolations();
  if (list.some((e) => e && e.word === word)) return 'present';
  list.push({ word, level: level === 'A' || level === 'B' ? level : 'C', t: utcDay(now) });
  return saveCustomViolations(list) ? 'added' : 'failed';
}

// What a candidate's pill says after "加入".
export function candidateOutcomeText(word, outcome) {
  if (outcome === 'present') return `「${word}」已在词库`;
  if (outcome === 'failed') return `「${word}」没能存进词库（本机存储可能已满），什么都没记下；稍后再点一次`;
  return `「${word}」已加入 ✓`;
}

// The "违规词沉淀" section under a report view: new words the report's compliance section quotes,
// each with a button that adds it to the list. Nothing stays when there is no candidate.
export function violationCandidates(view, report) {
  return view.appendCustomSection('违规词沉淀', '', (body, _view) => {
    const candidates = extractCustomViolations(report, loadCustomViolations());
    const details = body.parentElement;
    if (!candidates.length) {
      details?.remove();
      return;
    }
    const note = details?.querySelector('.ev-note');
    if (note) note.textContent = `${candidates.length} 个候选`;
    const lead = document.createElement('p');
    lead.className = 'rd-cand-lead';
    lead.textContent = '本场报告发现的新违规表述，确认后加入本地词库（下场扫描即生效）：';
    const row = document.createElement('div');
    row.className = 'rd-cands';
    for (const { word, level } of candidates) {
      const pill = document.createElement('span');
      pill.className = 'rd-cand';
      const label = document.createElement('span');
      label.textContent = `「${word}」(${level})`;
      const add = document.createElement('button');
      add.type = 'button';
      add.className = 'rd-cand-add';
      add.textContent = '加入';
      add.addEventListener('click', () => {
        const outcome = addCustomViolation(word, level);
        label.textContent = candidateOutcomeText(word, outcome);
        // a word that was not kept keeps its button
        if (outcome === 'failed') return;
        pill.classList.add('done');
        add.remove();
      });
      pill.append(label, add);
      row.appendChild(pill);
    }
    body.append(lead, row);
  });
}
