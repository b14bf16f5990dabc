// Where the composer's send takes a typed text: short texts and key words go to chat, diagnosis, the
// workbenches or competitor monitoring; everything else is reviewed. Pure; the first rule that
// applies wins.
export const SHORT_TEXT = 60;

const DIAGNOSIS = /^诊断$|^生意诊断$|^帮我诊断/;
const CLIP = /^剪辑$|^切片$/;
const STUDIO = /^成片$|^商品成片$|^商品视频$|^带货视频$/;
const COMPETITOR = /^复盘\s*竞品\s*(\S{1,20})/;

// {to, text, name?} for the trimmed text; `to` is one of empty, diagnosis-end, diagnosis-turn,
// diagnosis-start, clip, studio, competitor (with the name), chat, review.
export function routeText(raw, { diagnosisActive = false } = {}) {
  const text = String(raw ?? '').trim();
  if (!text) return { to: 'empty', text };
  if (diagnosisActive) return { to: text === '结束诊断' ? 'diagnosis-end' : 'diagnosis-turn', text };
  if (DIAGNOSIS.test(text)) return { to: 'diagnosis-start', text };
  if (CLIP.test(text)) return { to: 'clip', text };
  if (STUDIO.test(text)) return { to: 'studio', text };
  const competitor = COMPETITOR.exec(text);
  if (competitor && text.length < SHORT_TEXT) return { to: 'competitor', text, name: competitor[1] };
  if (text.length < SHORT_TEXT && !text.startsWith('复盘')) return { to: 'chat', text };
  return { to: 'review', text };
}
