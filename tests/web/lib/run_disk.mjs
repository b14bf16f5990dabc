// The run records of the native side (journals and artifacts) as a fake disk for the page tests.

// Journals and artifacts on the fake disk. The journal list answers as the native one does
// ({events, finished, last_type, run_id, updated_ms}; finished after "run_done" or
// "run_dismissed"), a missing artifact reads as null as the native read answers it.
export function runDisk() {
  const runs = {};
  let clock = 0;
  const at = (runId) => (runs[runId] ??= { events: [], artifacts: {}, updated: 0 });
  const handlers = {
    journal_append: ({ runId, event }) => {
      const r = at(runId);
      r.events.push(JSON.parse(event));
      r.updated = ++clock;
      return r.events.length;
    },
    journal_list: () =>
      Object.entries(runs).map(([run_id, r]) => ({
        events: r.events.length,
        finished: ['run_done', 'run_dismissed'].includes(r.events.at(-1)?.type),
        last_type: r.events.at(-1)?.type ?? '',
        run_id,
        updated_ms: r.updated,
      })),
    journal_read: ({ runId }) => (runs[runId]?.events ?? []).map((e) => ({ ...e })),
    artifact_write: ({ runId, name, content }) => {
      const r = at(runId);
      r.artifacts[name] = content;
      r.updated = ++clock;
      return `/data/artifacts/${runId}/${name}.txt`;
    },
    artifact_read: ({ runId, name }) => runs[runId]?.artifacts[name] ?? null,
  };
  return { runs, handlers };
}
