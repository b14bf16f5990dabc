// Names the shell calls whose feature is still being built. Take a name off as its feature lands:
// the wiring test fails for a name on this list that is provided, and for a shell call missing
// from the page that is not on it. The browser tests accept the page's one console line per name
// listed here.

export const EXPECTED_MISSING = new Set();

// The console errors of a page minus the "not provided" lines of expected-missing names.
export function unexpectedErrors(errors) {
  return errors.filter((e) => {
    const m = /^\[features\] (\w+) is not provided$/.exec(e);
    return !(m && EXPECTED_MISSING.has(m[1]));
  });
}
