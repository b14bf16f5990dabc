// Desktop smoke: the real executable, run under Xvfb by ./dev test.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';

const build = process.env.VELKOR_RELEASE_DIR || join(process.cwd(), 'build', 'release');

test('the executable reports the one version', () => {
  const out = execFileSync(join(build, 'velkor'), ['--version'], { encoding: 'utf8' });
  assert.equal(out.trim(), '0.7.41');
});
