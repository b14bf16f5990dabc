// A `node --test` reporter for ./dev: counts the results as the runner reports them and writes one
// JSON line {"passed", "failed", "skipped"} when the run ends. Skipped and to-do tests count as
// skipped. A failure counts once, where it happened: a suite or test that failed only because
// something inside it failed is not counted again, nor is a test cancelled because the suite or
// test around it failed (a failed hook, an error in a suite's body, a time-out). A suite counts as
// a failure of its own when it fails for a reason of its own (a hook, an error in its body).
export default async function* counts(source) {
  const n = { passed: 0, failed: 0, skipped: 0 };
  for await (const { type, data } of source) {
    if (type !== 'test:pass' && type !== 'test:fail') continue;
    const suite = data.details?.type === 'suite';
    const why = data.details?.error?.failureType;
    if (data.skip !== undefined || data.todo !== undefined) {
      if (!suite) n.skipped++;
    } else if (type === 'test:pass') {
      if (!suite) n.passed++;
    } else if (why !== 'subtestsFailed' && !(why === 'cancelledByParent' && data.nesting > 0)) {
      n.failed++;
    }
  }
  yield JSON.stringify(n) + '\n';
}
