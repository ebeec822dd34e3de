// The renderer settings the real-window harness and the window benchmarks
// give the app and its floor. Xvfb has no GPU: there Skia's GPU painting runs
// on software GL, slower and larger than painting on the CPU, so the tests'
// screenshots and the figures are taken on the CPU path. Users keep WebKit's
// defaults.
export const harnessRenderEnv = Object.freeze({ WEBKIT_SKIA_ENABLE_CPU_RENDERING: '1' });

// env plus the harness's settings it does not name. A value env already has
// wins, so a run can compare renderers; an empty one removes the variable,
// leaving WebKit's own default.
export function withRenderEnv(env) {
  const out = { ...env };
  for (const [key, value] of Object.entries(harnessRenderEnv)) {
    if (out[key] === undefined) out[key] = value;
    else if (out[key] === '') delete out[key];
  }
  return out;
}

// env without any of the harness's settings: what a user's desktop gets.
export function withoutRenderEnv(env) {
  const out = { ...env };
  for (const key of Object.keys(harnessRenderEnv)) delete out[key];
  return out;
}
