// The step-3 lists of the clip workbench: the edit list's videos with their caption editor, and
// the delivered files. Each draw function is handed its element and puts text on the page only
// through textContent.
import { mmss } from './selection.js';
import { saveCaptionEdits, CAPTIONS_SAVED_TEXT } from './editing.js';
import { deliveriesView, openFolder } from './render.js';

export const EDITOR_NOTE = '字幕逐句改（时间不动，只改文字）；改完点「保存改字」再「重新渲染」';

function node(tag, className, text) {
  const n = document.createElement(tag);
  if (className) n.className = className;
  if (text !== undefined) n.textContent = text;
  return n;
}

function button(label, onClick) {
  const b = node('button', 'btn ghost small', label);
  b.type = 'button';
  b.addEventListener('click', onClick);
  return b;
}

// "片段 m:ss–m:ss" per piece block, "标题卡(main)" per card block.
export function blocksText(video, S) {
  return (video.blocks || [])
    .map((b) => {
      if (b.piece !== undefined) {
        const p = S.pieces?.[b.piece] || {};
        return `片段 ${mmss(p.in)}–${mmss(p.out)}`;
      }
      return `标题卡(${S.cards?.[b.card]?.main ?? ''})`;
    })
    .join(' → ');
}

export function identityText(identity) {
  if (!identity) return '';
  return `产品识别：${identity.product} · ${identity.summary}` + (identity.needsReview ? '（需核对，未强行猜品）' : '（口播证据已记录）');
}

// The video list. `ui` = {openId, setOpen(id), onSaved()}: the one open caption editor and what
// happens after a save (the workbench logs the event and sets the status line).
export function drawVideoList(el, S, ui) {
  el.replaceChildren();
  for (const v of S.videos || []) {
    const row = node('div', 'clip-video');
    row.dataset.id = v.id;
    row.append(node('div', 'clip-video-file', v.file), node('div', 'clip-video-blocks', blocksText(v, S)), node('div', 'clip-video-title', v.title));
    const idText = identityText(v.identity);
    if (idText) row.append(node('div', 'clip-video-identity', idText));
    const open = ui.openId === v.id;
    row.append(
      button(open ? '收起改字' : '改字', () => {
        ui.setOpen(open ? null : v.id);
      }),
    );
    if (open) row.append(captionEditor(S, v, ui));
    el.append(row);
  }
}

// Brings each row's file name, title and product line up to date in place, so an open caption
// editor keeps what is typed in it; a list whose rows do not match the videos is drawn again.
export function refreshVideoList(el, S, ui) {
  const videos = S.videos || [];
  const rows = [...el.querySelectorAll(':scope > .clip-video')];
  if (rows.length !== videos.length || rows.some((r, i) => r.dataset.id !== String(videos[i].id))) {
    drawVideoList(el, S, ui);
    return;
  }
  videos.forEach((v, i) => {
    const row = rows[i];
    row.querySelector('.clip-video-file').textContent = v.file;
    const title = row.querySelector('.clip-video-title');
    title.textContent = v.title;
    const idText = identityText(v.identity);
    let line = row.querySelector('.clip-video-identity');
    if (idText && !line) {
      line = node('div', 'clip-video-identity');
      title.after(line);
    }
    if (line) {
      if (idText) line.textContent = idText;
      else line.remove();
    }
  });
}

function captionEditor(S, video, ui) {
  const box = node('div', 'clip-cap-editor');
  const label = node('label', '', '标题');
  const title = node('input', 'clip-cap-title');
  title.value = video.title ?? '';
  label.append(title);
  box.append(label, node('div', 'hint', EDITOR_NOTE));
  const areas = [];
  for (const b of video.blocks || []) {
    if (b.piece === undefined) continue;
    for (const r of S.captions?.[b.piece] || []) {
      const line = node('div', 'clip-cap-row');
      const area = node('textarea', 'clip-cap-text');
      area.rows = 1;
      area.value = String(r[2] ?? '');
      areas.push(area);
      line.append(node('span', 'clip-cap-time', `${mmss(r[0])}–${mmss(r[1])}`), area);
      box.append(line);
    }
  }
  box.append(
    button('保存改字', () => {
      saveCaptionEdits(
        S,
        video,
        title.value,
        areas.map((a) => a.value),
      );
      ui.setOpen(null);
      ui.onSaved(video);
    }),
  );
  return box;
}

// The saved-captions event and status of the workbench, in one place.
export function captionsSavedEffects(S, logEvent, setStatus) {
  logEvent('clip_captions_edited', { batch: S.batchDir, videos: (S.videos || []).filter((v) => v.edited).length });
  setStatus(CAPTIONS_SAVED_TEXT, 'ok');
}

// The deliveries panel of `deliveriesView`; `open()` opens the delivery folder.
export function drawDeliveries(el, view, open) {
  el.replaceChildren();
  const status = node('div', `clip-status ${view.status.kind}`, view.status.text);
  el.append(status);
  for (const r of view.rows) {
    const row = node('div', 'clip-output');
    row.append(node('span', 'clip-output-file', r.file));
    for (const p of r.parts) row.append(node('span', 'clip-output-part', p));
    if (r.noCaptions) row.append(node('span', 'clip-output-part err', '没字幕'));
    row.append(button('打开目录', open));
    el.append(row);
  }
  const foot = node('div', 'clip-output-foot');
  foot.append(button('打开成片目录', open), node('div', 'hint', view.note));
  el.append(foot);
}

// Shows the current outputs (with the skipped list of their own render) in `el`; both open
// buttons open the delivery folder through the sidecar.
export function showDeliveries(wb, el, outputs, skipped) {
  drawDeliveries(el, deliveriesView(outputs, skipped), () => openFolder(wb, wb.state.deliveryDir));
}
