// The page runs in WebKit's web process, which the app asks to be sandboxed
// (bubblewrap namespaces and a seccomp filter). This checks it from /proc
// rather than trusting the setting: the web process below the app must sit
// in namespaces of its own, under a seccomp filter with no new privileges,
// and must not see the app's database or the Downloads folder.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { appProcess, descendants, namespaces, status } from './procs.js';
import { startApp } from './webdriver.js';

let app;
let appPid;
let web;

before(async () => {
  app = await startApp();
  await app.session.waitUntil(`return document.querySelector('#app') && document.querySelector('#app').children.length > 0`);
  appPid = appProcess(app.home)?.pid;
  assert.ok(appPid, 'the app process was not found');
  // comm is cut to 15 characters.
  web = descendants(appPid).filter((p) => p.comm === 'WebKitWebProces');
});

after(async () => {
  await app?.stop();
});

describe('web process sandbox', () => {
  it('runs the page in a web process below the app', () => {
    assert.equal(web.length, 1, JSON.stringify(descendants(appPid)));
  });

  it('puts the web process in its own pid, mount, network and host-name namespaces', () => {
    const own = namespaces(appPid);
    const its = namespaces(web[0].pid);
    for (const kind of ['pid', 'mnt', 'net', 'uts']) assert.notEqual(its[kind], own[kind], kind);
  });

  it('filters its system calls and lets it gain no privileges', (t) => {
    const s = status(web[0].pid);
    assert.equal(s.Seccomp, '2', 'seccomp filter mode');
    assert.equal(s.NoNewPrivs, '1');
    // Run as root without a user namespace, bubblewrap leaves the web
    // process root's capabilities (the seccomp filter still applies); for
    // any other user it must hold none.
    if (status(appPid).Uid.split(/\s+/)[1] === '0') t.diagnostic(`web process CapEff ${s.CapEff} (app runs as root)`);
    else assert.equal(BigInt(`0x${s.CapEff}`), 0n, `CapEff ${s.CapEff}`);
  });

  it('keeps the database and the Downloads folder out of its file system', () => {
    const root = `/proc/${web[0].pid}/root`;
    assert.ok(existsSync(join(app.home, '.tarnwell', 'tarnwell.db')));
    assert.ok(existsSync(join(root, 'usr')), 'its root is readable');
    for (const hidden of [join(app.home, '.tarnwell'), join(app.home, 'Downloads')])
      assert.equal(existsSync(join(root, hidden)), false, hidden);
  });
});
