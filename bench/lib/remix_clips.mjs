// Tagged source clips for the remix benches, the same material on every run: each clip a size
// picked from `sizes` ([w, h] pairs), 12 to 30 sentence pieces of 1.5 to 6 s with a role from
// `roles`, some carrying a block word (5 %) or opening with a warn word (7 %), a few not kept.
// Imported in the page (served from the repository root).
export function taggedClips({ count, seed, sizes, roles, blockWords, warnWords }) {
  const rand = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
  const pick = (xs) => xs[Math.floor(rand() * xs.length)];
  const words = '这件外套面料很轻薄保暖防风防水拉链袖口口袋设计适合通勤登山跑步冬天零下温度实测数据克重对比';
  const files = [];
  for (let i = 0; i < count; i++) {
    const [w, h] = pick(sizes);
    const segs = [];
    let t = 0;
    const pieces = 12 + Math.floor(rand() * 19);
    for (let k = 0; k < pieces; k++) {
      const secs = 1.5 + rand() * 4.5;
      let text = Array.from({ length: 12 + Math.floor(rand() * 20) }, () => pick(words)).join('');
      const r = rand();
      if (r < 0.05) text += pick(blockWords);
      else if (r < 0.12) text = pick(warnWords) + text;
      segs.push({ start: t, end: t + secs, text, role: pick(roles), summary: text.slice(0, 12), keep: rand() > 0.08 });
      t += secs + 0.2;
    }
    files.push({ path: `/home/u/素材/clip_${i}.mp4`, name: `clip_${i}`, stem: `clip_${i}`, secs: t, w, h, segs, tagged: true });
  }
  return files;
}
