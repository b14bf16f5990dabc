// The static imports among the page's modules, as the bundler resolves them: no circle runs
// through two folders of web/. A folder reaches a neighbour through the neighbour's modules; a
// neighbour that needs something back goes through web/core/ (the owner of running work, the page
// state) rather than importing it in return.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync } from 'node:fs';
import { join, dirname, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'esbuild';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const web = join(root, 'web');

const modules = (dir) =>
  readdirSync(dir, { withFileTypes: true }).flatMap((d) =>
    d.isDirectory() ? modules(join(dir, d.name)) : d.name.endsWith('.js') ? [join(dir, d.name)] : [],
  );

// module -> the modules it imports statically (a dynamic import() loads later and closes no circle)
async function importGraph() {
  const { metafile } = await build({
    absWorkingDir: root,
    entryPoints: modules(web),
    bundle: true,
    splitting: true,
    format: 'esm',
    write: false,
    metafile: true,
    outdir: join(root, 'import-graph-out'),
    logLevel: 'silent',
    loader: { '.css': 'text', '.woff2': 'empty' },
  });
  const graph = new Map();
  for (const [file, input] of Object.entries(metafile.inputs)) {
    if (!file.startsWith('web/')) continue;
    graph.set(
      file,
      input.imports.filter((i) => i.kind === 'import-statement' && i.path.startsWith('web/')).map((i) => i.path),
    );
  }
  return graph;
}

// The strongly connected groups of two modules or more: each holds a circle through all of them.
function circles(graph) {
  let next = 0;
  const index = new Map();
  const low = new Map();
  const stack = [];
  const onStack = new Set();
  const found = [];
  const visit = (v) => {
    index.set(v, next);
    low.set(v, next++);
    stack.push(v);
    onStack.add(v);
    for (const w of graph.get(v) ?? []) {
      if (!index.has(w)) {
        visit(w);
        low.set(v, Math.min(low.get(v), low.get(w)));
      } else if (onStack.has(w)) low.set(v, Math.min(low.get(v), index.get(w)));
    }
    if (low.get(v) !== index.get(v)) return;
    const group = [];
    let w;
    do {
      w = stack.pop();
      onStack.delete(w);
      group.push(w);
    } while (w !== v);
    if (group.length > 1) found.push(group.sort());
  };
  for (const v of graph.keys()) if (!index.has(v)) visit(v);
  return found;
}

const folderOf = (file) => dirname(relative('web', file)) || '.';

test('no import circle runs through two folders of web/', async () => {
  const graph = await importGraph();
  // the walk sees the whole page: the shell and the features
  for (const file of ['web/main.js', 'web/chat/chat.js', 'web/pipeline/replay.js', 'web/history/list.js']) assert.ok(graph.has(file), file);
  const across = circles(graph).filter((group) => new Set(group.map(folderOf)).size > 1);
  assert.deepEqual(across, []);
});
