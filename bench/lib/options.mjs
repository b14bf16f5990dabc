// What the page benches share: the 50 ms budget of a main-thread task, the command line's options
// and the median.
export const BUDGET_MS = 50;

export const arg = (name, fallback) => {
  const i = process.argv.indexOf(name);
  return i > 0 ? process.argv[i + 1] : fallback;
};

export const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];
