// A seller's history and saved items of a busy season: `entries` reviews with long report bodies and
// `items` saved records (reports, transcripts, chats, batches) as the asset scan returns them.
const PHRASES = [
  '开场三分钟停留时长偏低，主播先讲福利再讲产品，',
  '直播间转化率在第二个小时明显回升，',
  '千川投放消耗集中在晚八点到九点，',
  '评论区反复问尺码，话术没有及时回应，',
  '福袋抽奖后在线人数掉了一半，',
  '成交密度最高的是三十九元的单品，',
  '合规红线：不能说最低价、全网第一，',
  'GPM 比上周高出百分之十二，',
];

function body(seed, chars) {
  let s = `### 一句话结论\n第 ${seed} 场：${PHRASES[seed % PHRASES.length]}\n\n### 数据\n`;
  for (let i = 0; s.length < chars; i++) s += PHRASES[(seed + i * 3) % PHRASES.length] + (i % 5 === 4 ? '\n' : '');
  return s;
}

export function historyFixture({ entries = 200, items = 500, bodyChars = 6000, itemChars = 4000, now = Date.UTC(2026, 11, 12, 14) } = {}) {
  const hist = [];
  for (let i = 0; i < entries; i++) {
    hist.push({
      id: `h${now - i * 3600e3}-${i}`,
      title: `${i % 7 === 0 ? '大促' : '日常'}复盘 ${String(12 - (i % 12)).padStart(2, '0')}-${String(1 + (i % 28)).padStart(2, '0')} 第${i}场`,
      updated: now - i * 3600e3,
      body: body(i, bodyChars),
      verdict: i % 3 === 0 ? { tag: 'PASS', text: 'Verdict: PASS' } : null,
      pinned: i < 3,
    });
  }
  const kinds = ['review_report', 'review_transcript', 'chat', 'clip_batch', 'diag'];
  const saved = [];
  for (let i = 0; i < items; i++) {
    saved.push({
      id: `asset:${i}`,
      kind: kinds[i % kinds.length],
      title: `记录 ${i} ${PHRASES[i % PHRASES.length].slice(0, 8)}`,
      run_id: `run-${i}`,
      name: `file-${i}.md`,
      updated: now - i * 1800e3,
      text: body(i + 1000, itemChars),
    });
  }
  return { hist, saved };
}
