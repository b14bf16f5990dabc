// Generated review texts for the report view's browser test and benchmark: a report of about
// `reportChars` characters holding `numbers` figures, and a transcript and back-end text in which
// those figures stand (with thousands separators and blanks where the report has none).
export function reportFixture({ reportChars = 20000, numbers = 300, transcriptChars = 60000 } = {}) {
  const figures = [];
  for (let i = 0; i < numbers; i++) {
    const kind = i % 4;
    if (kind === 0) figures.push(`${(i + 10) * 7}`);
    else if (kind === 1) figures.push(`${(i % 90) + 1}.${i % 10}%`);
    else if (kind === 2) figures.push(`${i + 2}.${(i * 3) % 10}万`);
    else figures.push(`${1000 + i * 37}`.replace(/^(\d)(\d{3})$/, '$1,$2'));
  }
  const judgments = [];
  const lines = Math.min(40, numbers);
  const perLine = Math.ceil(numbers / lines);
  for (let line = 0, f = 0; line < lines; line++) {
    const parts = [];
    for (let k = 0; k < perLine && f < numbers; k++, f++) parts.push(`第${line + 1}段观察到 ${figures[f]} 这个数`);
    judgments.push(`- **判断${line + 1}**：${parts.join('，')}，和上一场相比〔官方 15381〕仍需复核。`);
  }
  const head = [
    '### 一句话结论',
    '**曝光 3.5万、平均在线 126 人**，转化 8% 偏弱，开场 10 分钟掉人最多〔官方 15358〕。',
    '### 三判断',
    '1. 2026年10月19日这场开场节奏慢，前 10 分钟进房 1,234 人只留下 318 人',
    '2. 评论 48 条集中在讲价环节，互动问题多于产品问题',
    '3. 人均停留1.2分钟，比上场少 0.4 分钟',
    '### 主播对比',
    ...judgments,
    '### 合规红线',
    '- [A] 绝对化用语「全网最低」×2：换成「这场价格」',
    '- 「闭眼入」(B) 出现 3 次；「神价」(C)',
    '### 行动项',
    '- 【负责人：主播】开场 30 秒报价并展示赠品；验证：下场前 10 分钟停留 ≥ 40 秒',
    '- 【场控】每 15 分钟一次福袋提醒；验证：评论数过百',
    '- 【投放】千川预算前移到开场；验证：开场进房占比 > 35%',
    '### 缺口',
    '- 没有退款明细，无法判断 8% 转化里的真实成交',
  ];
  let report = head.join('\n');
  const filler = '\n> 补充说明：本段只用于把报告撑到常见长度，内容是对话节奏与商品讲解的复述。';
  while (report.length < reportChars) report += filler;
  const spaced = (f) => f.replace(',', ', ');
  let transcript = '2026年10月19日 主播：阿舟 欢迎来到岩序旗舰店\n';
  let i = 0;
  while (transcript.length < transcriptChars) {
    transcript += `[${String(Math.floor(i / 60)).padStart(2, '0')}:${String(i % 60).padStart(2, '0')}] 家人们看这款，今天的数字是 ${spaced(figures[i % figures.length])}，点点关注不迷路。\n`;
    i++;
  }
  const backend = 'GMV：12.5万 观看人数：3.5万 转化率：8% 平均在线 126 最高在线 318 进房人数 1,234 评论 48\n' +
    figures.map((f, k) => `指标${k}：${f}`).join('\n');
  return { report, transcript, backend: backend.slice(0, 20000), figures };
}

// Pieces of at most `bytes` bytes of UTF-8, cut between characters.
export function utf8Pieces(text, bytes) {
  const enc = new TextEncoder();
  const pieces = [];
  let piece = '';
  let size = 0;
  for (const ch of text) {
    const n = enc.encode(ch).length;
    if (size + n > bytes) {
      pieces.push(piece);
      piece = '';
      size = 0;
    }
    piece += ch;
    size += n;
  }
  if (piece) pieces.push(piece);
  return pieces;
}
