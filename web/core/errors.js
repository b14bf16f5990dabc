// Failures worded for the seller. Native commands reject with Chinese failure texts (or, for the
// desktop layer's own checks, English ones); flows show humanError of a failure with a fallback
// sentence of their own step.

// The text of any failure value: a string as it is, an error's message, an object's `message`,
// else the value turned into text; nothing gives an empty text.
export function errorText(failure) {
  if (failure === null || failure === undefined) return '';
  if (typeof failure === 'string') return failure;
  if (typeof failure === 'object' && typeof failure.message === 'string') return failure.message;
  try {
    return String(failure);
  } catch {
    return '';
  }
}

export const DEFAULT_FALLBACK = '没成功，请稍后重试。';

// A failure whose text is already the sentence the user should read (a flow's own wording, such as
// a broadcast that does not match or a captured text that fails its check): humanError passes it
// on unchanged instead of matching it against the rules below.
export function ownSentence(text) {
  const e = new Error(text === null || text === undefined ? '' : String(text));
  e.ownSentence = true;
  return e;
}

export function isOwnSentence(failure) {
  return !!failure && typeof failure === 'object' && failure.ownSentence === true && errorText(failure) !== '';
}

// Status numbers (and the debugging port) count only as whole numbers, never as digits inside a
// longer one: a room id such as 7403118 is not a refusal.
const status = (...codes) => new RegExp(`(?<![0-9])(?:${codes.join('|')})(?![0-9])`);

// First matching rule wins. The first two are tested on the text as it is, the rest on the text in
// lower case; all ignore case. A rule's text may be made from the failure's text.
export const HUMAN_ERROR_RULES = Object.freeze([
  {
    raw: true,
    test: /not_logged_in|未登录|登录态|登录失效|正文过短|没登录/i,
    text: '还没登录。请先在弹出的页面里登录抖音/罗盘，登录完再试一次。',
  },
  {
    raw: true,
    test: /wrong_shop|不是目标店|切换到该店铺/i,
    text: '当前登录的不是要复盘的店铺。请先在罗盘切换到该店铺子账号，再试一次。',
  },
  {
    test: new RegExp(`econnrefused|connect_over_cdp|${status(9222).source}|未就绪|调试 edge|调试浏览器|edge_down`, 'i'),
    text: '取数环境还没就绪。请先完成一次店铺授权（点「看看我最近的直播」会自动打开授权页），再重试。',
  },
  // a full disk, as the desktop layer (Linux, Windows) and the scripts word it
  {
    test: /no space left on device|not enough space on the disk|enospc|os error (?:28|112)(?![0-9])|errno 28(?![0-9])/i,
    text: '磁盘空间满了，文件没能写下。请清理出一些空间后再试。',
  },
  // the far side failed (HTTP 5xx): neither the user's account nor their input is to blame
  {
    test: /http\s*5[0-9]{2}(?![0-9])/i,
    text: (raw) => `服务器出错了（HTTP ${/http\s*(5[0-9]{2}(?: [^)）:：]*)?)/i.exec(raw)[1].trim()}），请稍后再试。`,
  },
  { test: /timeout|timed out|abort/i, text: '拉取超时了。多半是还没登录，或页面卡住。请先登录，再试一次。' },
  { test: /网络请求失败|network|failed to fetch|load failed/i, text: '网络没连上。请检查网络后重试。' },
  {
    test: new RegExp(`${status(402).source}|额度已用完|免费额度`, 'i'),
    text: '平台免费额度已用完。去设置里配一个自己的模型 Key（BYOK）就能继续用，报告质量不受影响。',
  },
  {
    test: new RegExp(`登录失败|账号|密码|${status(401, 403).source}`, 'i'),
    text: '登录没成功，请检查手机号和密码。',
  },
  { test: /逐字稿为空|transcript.*empty/i, text: '还没有逐字稿，先拉取或粘贴一段再上报。' },
]);

// One sentence for the user: a flow's own sentence as it is, else the first rule whose words occur
// in the failure's text, else the fallback, else the general sentence.
export function humanError(failure, fallback) {
  if (isOwnSentence(failure)) return errorText(failure);
  const raw = errorText(failure);
  const lower = raw.toLowerCase();
  for (const rule of HUMAN_ERROR_RULES) {
    if (rule.test.test(rule.raw ? raw : lower)) return typeof rule.text === 'function' ? rule.text(raw) : rule.text;
  }
  return fallback || DEFAULT_FALLBACK;
}
