#!/usr/bin/env node
// Builds the front end into dist/ under exactly the ten request paths that the executable embeds:
//   /index.html                                the page, its style sheets inlined
//   /assets/index-BVkTJMUD.js                  the one module (web/main.js and everything it imports)
//   /assets/pdf-BoGfJeB6.js                    the PDF text library, loaded on demand
//   /assets/pdf.worker.min-CRfWGgPG.js         its worker
//   /assets/pdf.worker.min-Blrw_y6h.js         a one-line module that starts that worker
//   /fonts/Geist-{Regular,Medium,Bold}.woff2, /fonts/GeistMono-{Regular,Medium}.woff2
// The names are fixed: the page, the module and the table refer to them literally. The output is
// deterministic (same sources, same bytes), so the asset table only changes when the sources do.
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

// A file of an installed npm package (found through node_modules, whatever its exports allow).
function packageFile(pkg, rel) {
  for (let dir = root; ; dir = dirname(dir)) {
    const candidate = join(dir, 'node_modules', pkg, rel);
    if (existsSync(candidate)) return candidate;
    if (dirname(dir) === dir) throw new Error(`${pkg}/${rel} not found: run npm ci`);
  }
}

// The page: the development page links its style sheets and loads web/main.js; the built page
// carries the sheets inline and loads the bundled module by its fixed name.
function buildPage() {
  let html = readFileSync(join(web, 'index.html'), 'utf8');
  html = html.replace(/<link rel="stylesheet" href="\.\/([^"]+)">/g, (_, href) => {
    const css = readFileSync(join(web, href), 'utf8').trimEnd();
    return `<style data-sheet="${href}">\n${css}\n</style>`;
  });
  const script = '<script type="module" src="./main.js"></script>';
  if (!html.includes(script)) throw new Error('web/index.html: module script tag not found');
  html = html.replace(script, `<script type="module" src="${MODULE_PATH}"></script>`);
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

async function buildModule() {
  const result = await build({
    entryPoints: [join(web, 'main.js')],
    bundle: true,
    format: 'esm',
    target: ['es2022'],
    minify: true,
    legalComments: 'none',
    charset: 'utf8',
    write: false,
    // The PDF library is fetched at run time from its own asset, never bundled.
    external: [PDF_PATH, PDF_WORKER_LOADER_PATH],
    define: {
      __VELKOR_SERVICE_HOST__: JSON.stringify(serviceHost()),
      __VELKOR_DOWNLOAD_URL__: JSON.stringify(process.env.VELKOR_DOWNLOAD_URL || ''),
    },
    logLevel: 'warning',
  });
  return result.outputFiles[0].contents;
}

function write(path, data) {
  const file = join(out, path);
  mkdirSync(dirname(file), { recursive: true });
  writeFileSync(file, data);
}

export async function buildWeb() {
  rmSync(out, { recursive: true, force: true });
  write('/index.html', buildPage());
  write(MODULE_PATH, await buildModule());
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
  const want = [...ASSET_PATHS].sort();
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
    (dir) => console.error(`[build-web] ${ASSET_PATHS.length} files in ${dir}`),
    (e) => {
      console.error(`[build-web] ${e.message || e}`);
      process.exit(1);
    },
  );
}
