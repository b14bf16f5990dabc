#!/usr/bin/env node
// Builds the front end into dist/ under the request paths that the executable embeds:
//   /index.html                                the page, its style sheets inlined
//   /assets/index-BVkTJMUD.js                  the entry module (web/main.js and the first screen)
//   /assets/chunk-<hash>.js                    the code of the features that load when first used
//                                              (web/features/lazy.js) and what they share
//   /assets/pdf-BoGfJeB6.js                    the PDF text library, loaded on demand
//   /assets/pdf.worker.min-CRfWGgPG.js         its worker
//   /assets/pdf.worker.min-Blrw_y6h.js         a one-line module that starts that worker
//   /fonts/Geist-{Regular,Medium,Bold}.woff2, /fonts/GeistMono-{Regular,Medium}.woff2
// The fixed names are referred to literally by the page, the module and the table; the chunks are
// named by the hash of their content and imported by the entry module with relative paths. The
// output is deterministic (same sources, same bytes), so the asset table only changes when the
// sources do. assetPaths(dist) lists what a build made, in the table's order.
//
// The service host comes from the environment variable VELKOR_SERVICE_HOST (CMake passes its cache
// value), else the default that CMakeLists.txt declares. VELKOR_DOWNLOAD_URL, when set, is the
// installer download page offered after a failed update (else a fixed path on the service host).
//
// usage: node tools/build-web.mjs [outdir]   (default: dist/ beside web/)
import { build } from 'esbuild';
import { readFileSync, writeFileSync, mkdirSync, rmSync, copyFileSync, readdirSync, statSync, existsSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const web = join(root, 'web');
const out = resolve(process.argv[2] || join(root, 'dist'));

export const MODULE_PATH = '/assets/index-BVkTJMUD.js';
export const PDF_PATH = '/assets/pdf-BoGfJeB6.js';
export const PDF_WORKER_PATH = '/assets/pdf.worker.min-CRfWGgPG.js';
export const PDF_WORKER_LOADER_PATH = '/assets/pdf.worker.min-Blrw_y6h.js';

// The files every build makes, under their fixed names.
export const ASSET_PATHS = [
  '/index.html',
  MODULE_PATH,
  PDF_PATH,
  PDF_WORKER_PATH,
  PDF_WORKER_LOADER_PATH,
  '/fonts/Geist-Regular.woff2',
  '/fonts/Geist-Medium.woff2',
  '/fonts/Geist-Bold.woff2',
  '/fonts/GeistMono-Regular.woff2',
  '/fonts/GeistMono-Medium.woff2',
];

export const CHUNK_DIR = '/assets/';
export const CHUNK_PATTERN = /^\/assets\/chunk-[A-Z0-9]+\.js$/;

// Every file of a build in `dist`, in the asset table's order: the fixed files, then the chunks by
// name.
export function assetPaths(dist) {
  const chunks = readdirSync(join(dist, CHUNK_DIR))
    .map((name) => CHUNK_DIR + name)
    .filter((path) => CHUNK_PATTERN.test(path))
    .sort();
  return [...ASSET_PATHS, ...chunks];
}

// A file of an installed npm package (found through node_modules, whatever its exports allow).
function packageFile(pkg, rel) {
  for (let dir = root; ; dir = dirname(dir)) {
    const candidate = join(dir, 'node_modules', pkg, rel);
    if (existsSync(candidate)) return candidate;
    if (dirname(dir) === dir) throw new Error(`${pkg}/${rel} not found: run npm ci`);
  }
}

// The page: the development page links its style sheets and loads web/main.js; the built page
// carries the sheets inline and loads the bundled module by its fixed name, with a modulepreload
// link per chunk that module imports statically, so they are all asked for at once.
function buildPage(eager = []) {
  let html = readFileSync(join(web, 'index.html'), 'utf8');
  html = html.replace(/<link rel="stylesheet" href="\.\/([^"]+)">/g, (_, href) => {
    const css = readFileSync(join(web, href), 'utf8').trimEnd();
    return `<style data-sheet="${href}">\n${css}\n</style>`;
  });
  const script = '<script type="module" src="./main.js"></script>';
  if (!html.includes(script)) throw new Error('web/index.html: module script tag not found');
  const preloads = eager.map((path) => `\n<link rel="modulepreload" href="${path}">`).join('');
  html = html.replace(script, `<script type="module" src="${MODULE_PATH}"></script>${preloads}`);
  if (/<link rel="stylesheet"/.test(html)) throw new Error('web/index.html: a style sheet was not inlined');
  return html;
}

// The build's service host: the environment's, else CMakeLists.txt's default.
export function serviceHost(env = process.env) {
  if (env.VELKOR_SERVICE_HOST) return env.VELKOR_SERVICE_HOST;
  const cmake = readFileSync(join(root, 'CMakeLists.txt'), 'utf8');
  const m = /set\(VELKOR_SERVICE_HOST "([^"]+)"/.exec(cmake);
  if (!m) throw new Error('CMakeLists.txt: no default VELKOR_SERVICE_HOST');
  return m[1];
}

// The entry module and its chunks: [path, bytes] pairs, and the chunks the entry imports
// statically. The features that web/features/lazy.js imports on first use go into chunks of their
// own; code the entry shares with them goes into shared chunks that the entry imports statically.
async function buildModules() {
  const result = await build({
    entryPoints: { [MODULE_PATH.slice(CHUNK_DIR.length, -3)]: join(web, 'main.js') },
    bundle: true,
    splitting: true,
    format: 'esm',
    target: ['es2022'],
    minify: true,
    legalComments: 'none',
    charset: 'utf8',
    write: false,
    metafile: true,
    outdir: join(out, CHUNK_DIR),
    entryNames: '[name]',
    chunkNames: 'chunk-[hash]',
    // The PDF library is fetched at run time from its own asset, never bundled.
    external: [PDF_PATH, PDF_WORKER_LOADER_PATH],
    define: {
      __VELKOR_SERVICE_HOST__: JSON.stringify(serviceHost()),
      __VELKOR_DOWNLOAD_URL__: JSON.stringify(process.env.VELKOR_DOWNLOAD_URL || ''),
    },
    logLevel: 'warning',
  });
  const pathOf = (file) => '/' + relative(out, resolve(file)).split('\\').join('/');
  const files = result.outputFiles.map((f) => [pathOf(f.path), f.contents]);
  // the chunks the entry imports statically, at any depth: the page asks for them at once
  const outputs = new Map(Object.entries(result.metafile.outputs).map(([file, o]) => [pathOf(file), o]));
  const eager = new Set();
  const visit = (path) => {
    for (const imp of outputs.get(path)?.imports ?? []) {
      const dep = pathOf(imp.path);
      if (imp.kind === 'import-statement' && outputs.has(dep) && !eager.has(dep)) {
        eager.add(dep);
        visit(dep);
      }
    }
  };
  visit(MODULE_PATH);
  return { files, eager: [...eager].sort() };
}

function write(path, data) {
  const file = join(out, path);
  mkdirSync(dirname(file), { recursive: true });
  writeFileSync(file, data);
}

export async function buildWeb() {
  rmSync(out, { recursive: true, force: true });
  const modules = await buildModules();
  write('/index.html', buildPage(modules.eager));
  if (!modules.files.some(([path]) => path === MODULE_PATH)) throw new Error(`the build made no ${MODULE_PATH}`);
  for (const [path, bytes] of modules.files) {
    if (path !== MODULE_PATH && !CHUNK_PATTERN.test(path)) throw new Error(`unexpected module ${path}`);
    write(path, bytes);
  }
  copyFileSync(packageFile('pdfjs-dist', 'build/pdf.min.mjs'), mkdirFor(PDF_PATH));
  copyFileSync(packageFile('pdfjs-dist', 'build/pdf.worker.min.mjs'), mkdirFor(PDF_WORKER_PATH));
  write(
    PDF_WORKER_LOADER_PATH,
    `export default function(n){return new Worker(${JSON.stringify(PDF_WORKER_PATH)},{type:"module",name:n?.name})}\n`,
  );
  const fonts = packageFile('geist', 'dist/fonts');
  for (const name of ['Geist-Regular', 'Geist-Medium', 'Geist-Bold']) {
    copyFileSync(join(fonts, 'geist-sans', `${name}.woff2`), mkdirFor(`/fonts/${name}.woff2`));
  }
  for (const name of ['GeistMono-Regular', 'GeistMono-Medium']) {
    copyFileSync(join(fonts, 'geist-mono', `${name}.woff2`), mkdirFor(`/fonts/${name}.woff2`));
  }
  const made = listFiles(out).sort();
  const want = assetPaths(out).sort();
  if (JSON.stringify(made) !== JSON.stringify(want)) {
    throw new Error(`dist holds ${JSON.stringify(made)}, expected ${JSON.stringify(want)}`);
  }
  return out;
}

function mkdirFor(path) {
  const file = join(out, path);
  mkdirSync(dirname(file), { recursive: true });
  return file;
}

function listFiles(dir) {
  const found = [];
  for (const name of readdirSync(dir)) {
    const p = join(dir, name);
    if (statSync(p).isDirectory()) found.push(...listFiles(p));
    else found.push('/' + relative(out, p).split('\\').join('/'));
  }
  return found;
}

if (resolve(fileURLToPath(import.meta.url)) === resolve(process.argv[1] || '')) {
  buildWeb().then(
    (dir) => console.error(`[build-web] ${assetPaths(dir).length} files in ${dir}`),
    (e) => {
      console.error(`[build-web] ${e.message || e}`);
      process.exit(1);
    },
  );
}
