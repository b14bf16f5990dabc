// The wiring of the shell to the features: every name the shell calls is provided by a feature
// module that web/features/index.js imports or web/features/lazy.js loads. Names whose feature is still being built are listed
// in lib/expected_missing.mjs; the list shrinks to nothing as the features land, and a name that
// turns up provided must leave it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { openPage, closePage } from './lib/page.mjs';
import { SHELL_CALL_NAMES, hasFeature } from '../../web/app/features.js';
import { ACTIONS } from '../../web/app/automation.js';
import { EXPECTED_MISSING } from './lib/expected_missing.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..', '..');

test('every name the shell calls is provided by a feature (or still expected)', async () => {
  openPage();
  // the feature list, evaluated for the first time in this process, registers every first-screen
  // feature module; the ones that load later register when loaded
  await import('../../web/features/index.js');
  const { LAZY_FEATURES, loadFeature } = await import('../../web/features/lazy.js');
  await Promise.all(LAZY_FEATURES.map((key) => loadFeature(key)));
  const problems = [];
  for (const name of SHELL_CALL_NAMES) {
    const provided = hasFeature(name);
    if (!provided && !EXPECTED_MISSING.has(name)) problems.push(`${name}: nobody provides it`);
    if (provided && EXPECTED_MISSING.has(name)) problems.push(`${name}: provided now, take it off EXPECTED_MISSING`);
  }
  for (const name of EXPECTED_MISSING) if (!SHELL_CALL_NAMES.includes(name)) problems.push(`${name}: not a shell call`);
  closePage();
  assert.deepEqual(problems, []);
});

test('the shell calls exactly the names in its list', () => {
  const shellFiles = [
    ...readdirSync(join(root, 'web', 'app')).map((f) => join(root, 'web', 'app', f)),
    join(root, 'web', 'main.js'),
  ];
  const used = new Set(ACTIONS);
  const call = /\b(?:tryFeature|callFeature|feature|initWorkbench|hasFeature)\(\s*'([A-Za-z_]+)'|\bbindFeature\(\s*'[^']*'\s*,\s*'([A-Za-z_]+)'/g;
  for (const file of shellFiles) {
    const src = readFileSync(file, 'utf8');
    for (const m of src.matchAll(call)) used.add(m[1] ?? m[2]);
    // the hosts hand packs over by name
    for (const m of src.matchAll(/scopedGateway\('([A-Za-z_]+)'\)/g)) used.add(m[1]);
  }
  const listed = new Set(SHELL_CALL_NAMES);
  assert.deepEqual([...used].filter((n) => !listed.has(n)).sort(), [], 'called but not listed');
  assert.deepEqual([...listed].filter((n) => !used.has(n)).sort(), [], 'listed but never called');
});
