import { build } from 'esbuild';
const r = await build({ entryPoints: { 'index-BVkTJMUD': 'web/main.js' }, bundle: true, splitting: true, format: 'esm', minify: true, write: false, metafile: true, outdir: '/tmp/h55p/o', chunkNames: 'chunk-[hash]',
  external: ['/assets/pdf-BoGfJeB6.js', '/assets/pdf.worker.min-Blrw_y6h.js'], define: { __VELKOR_SERVICE_HOST__: '""', __VELKOR_DOWNLOAD_URL__: '""' }, logLevel: 'error' });
const outs = r.metafile.outputs; const entry = Object.keys(outs).find((k) => k.includes('index-'));
const eager = new Set([entry]); const st = [entry];
while (st.length) { const k = st.pop(); for (const i of outs[k].imports) if (i.kind === 'import-statement' && outs[i.path] && !eager.has(i.path)) { eager.add(i.path); st.push(i.path); } }
const by = {}; let tot = 0, all = 0;
for (const [k, o] of Object.entries(outs)) { all += o.bytes; if (!eager.has(k)) continue; tot += o.bytes; for (const [i, v] of Object.entries(o.inputs)) { by[i] = (by[i] || 0) + v.bytesInOutput; } }
console.log('eager', tot, 'all', all);
console.log(Object.entries(by).sort((a, b) => b[1] - a[1]).slice(0, 45).map(([k, v]) => k + ' ' + v).join('\n'));
