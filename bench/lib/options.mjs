// What the page benches share: the 50 ms budget of a main-thread task, the command line's options
// and the median.
export const BUDGET_MS = 50;

export const arg = (name, fallback) => {
  const i = process.argv.indexOf(name);
  return i > 0 ? process.argv[i + 1] : fallback;
};

export const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];

// The median and the worst time of `runs` calls of `fn` in milliseconds, after `warm` calls that
// are not counted.
export function timeRuns(fn, { warm = 3, runs = 25 } = {}) {
  const times = [];
  for (let i = 0; i < warm + runs; i++) {
    const t0 = performance.now();
    fn();
    const t1 = performance.now();
    if (i >= warm) times.push(t1 - t0);
  }
  times.sort((a, b) => a - b);
  return { median: times[times.length >> 1], worst: times[times.length - 1] };
}
