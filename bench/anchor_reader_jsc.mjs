// The broadcast header reader in JavaScriptCore, the engine of the desktop window: hands
// bench/jsc/anchor_reader.mjs (each shape in a text of about 70,000 characters, the lowest of 5 reads
// against 50 ms) to the JavaScriptCore runner and exits as it does. The runner is the script named
// by VELKOR_JSC_RUN, else ../shared/jsc/run beside the checkout; it bundles a module and runs it
// with libjavascriptcoregtk-4.1. Without a runner the bench says so and is skipped.
//   node bench/anchor_reader_jsc.mjs
//   ../shared/jsc/run bench/jsc/anchor_reader.mjs   (the same, from the project's root)
import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const runner = process.env.VELKOR_JSC_RUN || resolve(root, '..', 'shared', 'jsc', 'run');
if (!existsSync(runner)) {
  console.log(`anchor reader in JavaScriptCore: skipped, no runner at ${runner} (set VELKOR_JSC_RUN)`);
  process.exit(0);
}
const run = spawnSync(runner, ['bench/jsc/anchor_reader.mjs'], { cwd: root, stdio: 'inherit' });
if (run.error) console.error(`anchor reader in JavaScriptCore: ${run.error.message}`);
process.exit(run.status ?? 1);
