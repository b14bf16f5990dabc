// Paths of the user's files as the native side writes them.

// Joins a folder path with names, using the separator the folder's own path uses.
export function joinPath(dir, ...names) {
  const base = String(dir ?? '');
  const sep = base.includes('\\') && !base.includes('/') ? '\\' : base.includes('\\') ? '\\' : '/';
  let out = base.replace(/[\\/]+$/, '');
  for (const n of names) out += sep + n;
  return out;
}
