// Clip batches: the folders under the clip folder that hold an edit list and the source's identity
// record. Listing them, resuming one (only onto the very recording it was cut from, checked by the
// content fingerprint), relinking a moved recording, and naming a new batch folder.
import { invoke } from '../bridge.js';
import { byId } from '../core/dom.js';
import { freshBatchName } from '../core/records.js';
import { clip, fileNameOf, stampVideos, logClip, alertClip, joinPath } from './state.js';
import { isBusy } from './tasks.js';
import { resetForSource, setStep, SOURCE_EXTENSIONS } from './workbench.js';

export const BUSY_RESUME_TEXT = '当前任务还在处理，完成或停止后再续做';
export const LISTING_TEXT = '正在找历史批次…';
export const NONE_TEXT = '还没有可续做的批次——剪完第一批，这里就能找回它';
export const EDIT_LIST_MISSING = '剪辑单不见了，这一批不能续做';
export const EDIT_LIST_BROKEN = '剪辑单文件损坏（读不出合法内容），这一批不能续做';
export const EDIT_LIST_EMPTY = '剪辑单里没有成片条目，这一批不能续做';
export const META_BROKEN = '这个批次的身份档案损坏（缺内容指纹），为防张冠李戴不能自动续做——可打开批次目录取用已有产物';
export const SRC_REPLACED = '这个位置上的文件已经换成了另一个视频（内容对不上原素材）——不能把旧字幕和剪辑单套在它上面';
export const RELINK_UNREADABLE = '选中的文件读不到，换一个试试';
export const RELINK_REJECTED = '这个文件也不是原素材（内容对不上）。不会把旧字幕套在它上面——请找原始录屏，或把新素材当成新批次重剪';
export const RELINK_OK = '原素材核对通过，已接回这一批';
export const RELINK_HINT = '内容核对得上就安全接回这一批；核对不上会拒绝，不会张冠李戴';
export const OFF_SCREEN_SUFFIX = '。回第 1 步「继续以前的批次」重新操作';

const BATCH_PREFIX = 'VK-';

function errorMessage(e) {
  if (e && typeof e === 'object' && typeof e.message === 'string') return e.message;
  return String(e);
}

function isPlainObject(v) {
  return !!v && typeof v === 'object' && !Array.isArray(v);
}

function parseObject(text) {
  try {
    const v = JSON.parse(text);
    return isPlainObject(v) ? v : null;
  } catch {
    return null;
  }
}

// The batch folder name of the state, drawn the first time something needs it. A name that is
// already a folder is drawn again.
export async function ensureBatchDir(s = clip.S) {
  if (s.batchDir) return s.batchDir;
  const name = await freshBatchName('clip');
  if (!s.batchDir) s.batchDir = name;
  return s.batchDir;
}

// The resumable batches, newest first: [{dir, mtimeMs, count, sourceName, title, meta}].
export async function listResumableBatches() {
  const dirs = await invoke('clip_list_dirs', { rel: '' });
  const names = (Array.isArray(dirs) ? dirs : []).filter((d) => d && typeof d.name === 'string' && d.name.startsWith(BATCH_PREFIX));
  const rows = await Promise.all(
    names.map(async (d) => {
      try {
        const text = await invoke('clip_read', { rel: `${d.name}/edit_list.json` });
        if (typeof text !== 'string') return null;
        const list = parseObject(text);
        if (!list || !Array.isArray(list.videos) || list.videos.length === 0) return null;
        const metaText = await invoke('clip_read', { rel: `${d.name}/batch_meta.json` });
        const meta = typeof metaText === 'string' ? parseObject(metaText) : null;
        const first = isPlainObject(list.videos[0]) ? list.videos[0] : {};
        return {
          dir: d.name,
          mtimeMs: Number(d.mtimeMs) || 0,
          count: list.videos.length,
          sourceName: typeof list.source === 'string' ? fileNameOf(list.source) : '',
          title: typeof first.title === 'string' ? first.title : '',
          meta,
        };
      } catch {
        return null;
      }
    }),
  );
  return rows.filter(Boolean);
}

export function batchStateText(meta) {
  if (!meta) return '旧批次：只能查看产物，不能自动续做（缺源文件身份记录）';
  if (meta.deliveries) return `已出 ${meta.deliveries} 条成片，可改字后续渲`;
  return '渲染还没完成，可接着渲';
}

// "继续以前的批次": opens the box with the listing, or closes it.
export async function toggleBatchBox() {
  const box = byId('clipBatchBox');
  if (!box) return;
  if (!box.classList.contains('hidden')) {
    box.classList.add('hidden');
    box.replaceChildren();
    return;
  }
  box.classList.remove('hidden');
  const doc = box.ownerDocument;
  const line = (text, cls = 'cl-line') => {
    const node = doc.createElement('div');
    node.className = cls;
    node.textContent = text;
    return node;
  };
  box.replaceChildren(line(LISTING_TEXT));
  let rows;
  try {
    rows = await listResumableBatches();
  } catch (e) {
    box.replaceChildren(line(`读批次列表没成功：${errorMessage(e).slice(0, 120)}`, 'cl-line err'));
    return;
  }
  if (!box.isConnected || box.classList.contains('hidden')) return;
  if (rows.length === 0) {
    box.replaceChildren(line(NONE_TEXT));
    return;
  }
  box.replaceChildren();
  for (const row of rows) {
    const item = doc.createElement('div');
    item.className = 'cl-batch';
    item.dataset.dir = row.dir;
    const head = doc.createElement('b');
    head.textContent = `${row.dir} · ${row.count} 条`;
    const title = line(row.title, 'cl-line');
    const src = line(`源：${row.sourceName || '未知'} · ${batchStateText(row.meta)}`, 'cl-dim');
    const b = doc.createElement('button');
    b.type = 'button';
    b.className = 'btn ghost small';
    if (row.meta) {
      b.textContent = '续做这一批';
      b.addEventListener('click', () => resumeBatch(row.dir, row.meta));
    } else {
      b.textContent = '打开批次目录';
      b.addEventListener('click', () => openBatchFolder(row.dir));
    }
    item.append(head, title, src, b);
    box.appendChild(item);
  }
}

export async function openBatchFolder(dir) {
  let root;
  try {
    root = await invoke('clip_root', {});
  } catch (e) {
    alertClip(`打开批次目录没成功：${errorMessage(e).slice(0, 100)}`, 'err');
    return;
  }
  if (typeof clip.runSidecar !== 'function') return;
  clip.runSidecar(['open', '--path', joinPath(String(root), dir)]).catch(() => {});
}

// Resumes a listed batch onto its own recording.
export async function resumeBatch(dir, meta) {
  if (isBusy()) {
    alertClip(BUSY_RESUME_TEXT, 'err');
    return false;
  }
  clip.picking = true;
  try {
    const text = await invoke('clip_read', { rel: `${dir}/edit_list.json` });
    if (typeof text !== 'string') {
      alertClip(EDIT_LIST_MISSING, 'err');
      return false;
    }
    const list = parseObject(text);
    if (!list) {
      alertClip(EDIT_LIST_BROKEN, 'err');
      return false;
    }
    if (!Array.isArray(list.videos) || list.videos.length === 0) {
      alertClip(EDIT_LIST_EMPTY, 'err');
      return false;
    }
    if (!isPlainObject(meta) || !meta.fp) {
      logClip('clip_resume_meta_broken', { batch: dir });
      alertClip(META_BROKEN, 'err');
      return false;
    }
    const source = typeof list.source === 'string' ? list.source : '';
    const fp = source ? await invoke('clip_src_fingerprint', { path: source }) : { exists: false };
    if (!fp || fp.exists !== true) {
      logClip('clip_resume_src_missing', { batch: dir });
      showRelinkPanel(`找不到源文件：${source || '（剪辑单里没记路径）'}`, dir, list, meta);
      return false;
    }
    if (fp.fp !== meta.fp) {
      logClip('clip_resume_src_mismatch', { batch: dir });
      showRelinkPanel(SRC_REPLACED, dir, list, meta);
      return false;
    }
    applyResumedBatch(dir, list, meta, Number(meta.deliveries) || 0);
    return true;
  } catch (e) {
    const text = errorMessage(e);
    logClip('clip_resume_error', { batch: dir, err: text.slice(0, 160) });
    alertClip(`恢复这一批没成功：${text.slice(0, 120)}`, 'err');
    return false;
  } finally {
    clip.picking = false;
  }
}

// The panel that offers to choose the batch's recording again, at the top of the batch box.
export function showRelinkPanel(text, dir, list, meta) {
  const box = byId('clipBatchBox');
  if (!box || !box.isConnected || box.classList.contains('hidden')) {
    alertClip(text + OFF_SCREEN_SUFFIX, 'err');
    return null;
  }
  box.querySelector('.cl-relink')?.remove();
  const doc = box.ownerDocument;
  const panel = doc.createElement('div');
  panel.className = 'cl-relink';
  const msg = doc.createElement('div');
  msg.className = 'err';
  msg.textContent = text;
  const row = doc.createElement('div');
  row.className = 'cl-row';
  const again = doc.createElement('button');
  again.type = 'button';
  again.className = 'btn small';
  again.textContent = '重新选择原素材（会核对内容）';
  again.addEventListener('click', () => relinkBatch(dir, list, meta, panel));
  const drop = doc.createElement('button');
  drop.type = 'button';
  drop.className = 'btn ghost small';
  drop.textContent = '先不弄了';
  drop.addEventListener('click', () => panel.remove());
  row.append(again, drop);
  const hint = doc.createElement('div');
  hint.className = 'cl-dim';
  hint.textContent = RELINK_HINT;
  panel.append(msg, row, hint);
  box.prepend(panel);
  return panel;
}

// Chooses the batch's recording again; only a file with the recorded fingerprint is taken, and then
// both files of the batch learn the new path.
export async function relinkBatch(dir, list, meta, panel) {
  if (isBusy()) {
    alertClip(BUSY_RESUME_TEXT, 'err');
    return false;
  }
  clip.picking = true;
  try {
    const chosen = await invoke('plugin:dialog|open', {
      multiple: false,
      title: '选择这一批的原始录屏',
      filters: [{ name: '视频/音频', extensions: [...SOURCE_EXTENSIONS] }],
    });
    const path = Array.isArray(chosen) ? chosen[0] : chosen;
    if (typeof path !== 'string' || path === '') return false;
    const fp = await invoke('clip_src_fingerprint', { path });
    if (!fp || fp.exists !== true) {
      alertClip(RELINK_UNREADABLE, 'err');
      return false;
    }
    if (fp.fp !== meta.fp) {
      logClip('clip_relink_rejected', { batch: dir });
      alertClip(RELINK_REJECTED, 'err');
      return false;
    }
    const nextList = { ...list, source: path };
    await invoke('clip_write', { rel: `${dir}/edit_list.json`, content: JSON.stringify(nextList, null, 1) });
    const nextMeta = { ...meta, srcPath: path, size: fp.size, mtimeMs: fp.mtimeMs };
    await invoke('clip_write', { rel: `${dir}/batch_meta.json`, content: JSON.stringify(nextMeta, null, 1) });
    logClip('clip_relink_ok', { batch: dir });
    alertClip(RELINK_OK, 'ok');
    if (panel) panel.remove();
    applyResumedBatch(dir, nextList, nextMeta, Number(nextMeta.deliveries) || 0);
    return true;
  } catch (e) {
    alertClip(`重选原素材没成功：${errorMessage(e).slice(0, 120)}`, 'err');
    return false;
  } finally {
    clip.picking = false;
  }
}

function objectOr(v) {
  return isPlainObject(v) ? v : {};
}

// A fresh state from an earlier batch's edit list; the workbench moves to step 3.
export function applyResumedBatch(dir, list, meta, delivered = 0) {
  const source = typeof list.source === 'string' ? list.source : '';
  resetForSource(source);
  const s = clip.S;
  s.product = isPlainObject(list.product) && typeof list.product.name === 'string' ? list.product.name : '';
  s.srcPath = source;
  s.srcName = fileNameOf(source);
  s.pieces = objectOr(list.pieces);
  s.captions = objectOr(list.captions);
  s.cards = objectOr(list.cards);
  s.videos = (Array.isArray(list.videos) ? list.videos : []).filter(isPlainObject).map((v) => ({ ...v }));
  s.outputs = [];
  s.batchDir = dir;
  s.batchMeta = meta;
  s.resumedBatch = true;
  s.resumedDelivered = delivered;
  s.transcript = [];
  s.candidates = [];
  s.transcriptSig = '';
  stampVideos(s);
  s.detectFailed = false;
  s.detectFailMsg = '';
  s.detectFailKind = '';
  s.detectFailText = '';
  clip.captionVideoId = null;
  logClip('clip_resume_ok', { batch: dir, videos: s.videos.length, delivered });
  setStep(3);
}
