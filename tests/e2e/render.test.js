// The renderer variables the app's WebKit processes run with: the harness's
// own settings by default, the caller's value where it set one, and nothing
// added by the app itself, which leaves WebKit's defaults to users. Each
// case paints the home page and takes a screenshot of it.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { describe, it } from 'node:test';

import { appProcess, descendants } from './procs.js';
import { startApp } from './webdriver.js';

const VAR = 'WEBKIT_SKIA_ENABLE_CPU_RENDERING';

function renderVars(pid) {
  return readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').filter((e) => e.startsWith(`${VAR}=`));
}

const cases = [
  { name: 'the harness setting by default', env: {}, expected: [`${VAR}=1`], shot: 'render-harness' },
  { name: 'the caller\'s value over the harness\'s', env: { [VAR]: '0' }, expected: [`${VAR}=0`], shot: 'render-caller' },
  { name: 'none when the caller removes it: the app adds none', env: { [VAR]: '' }, expected: [], shot: 'render-webkit-default' },
];

describe('renderer environment', () => {
  for (const c of cases) {
    it(`web processes get ${c.name}, and the home page paints`, async () => {
      const app = await startApp({ env: c.env });
      try {
        const s = app.session;
        await s.waitUntil(`return document.body.innerText.includes('Visual AI Prompt Chaining')`);
        const web = descendants(appProcess(app.home).pid).filter((p) => p.comm === 'WebKitWebProces');
        assert.ok(web.length > 0, 'no web process found');
        for (const p of web) assert.deepEqual(renderVars(p.pid), c.expected, `web process ${p.pid}`);
        await s.screenshot(c.shot);
      } finally {
        await app.stop();
      }
    });
  }
});
