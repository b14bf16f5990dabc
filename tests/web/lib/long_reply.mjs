// About `size` characters of a model's Markdown: headings, lists, bold and code, blank lines, a few
// lines with blanks at their end and runs of more than two line breaks (which the final text
// shortens). Shared by the long-reply tests and bench/chat_reply_bench.mjs.
export function longReply(size) {
  const parts = [];
  let n = 0;
  for (let i = 0; n < size; i++) {
    const unit = [
      `## 第 ${i} 段\n`,
      `- 卖点 ${i}：**防泼水**，面料 \`3L\`，适合通勤和周末徒步，讲的时候先摸面料再泼水演示。  \n`,
      `${i}. 价格区间说清楚，别承诺“最低价”，这句话已经被平台打回过一次，换成“直播间专属价”。\n`,
      i % 50 === 0 ? '\n\n\n\n' : '\n',
    ].join('');
    parts.push(unit);
    n += unit.length;
  }
  return parts.join('');
}
