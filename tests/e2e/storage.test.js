// The storage cases the UI's in-memory fake passes (ui/test/storageCases.js),
// run against the real backend through the headless driver, each case on a
// fresh HOME.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { describe, it } from 'node:test';

import { runStorageCase, storageCases } from '../../ui/test/storageCases.js';
import { repoRoot, sleep } from './webdriver.js';

const driverBinary = resolve(repoRoot, process.env.QUILLORY_IPC_BIN ?? 'build/quillory-ipc');

// quillory-ipc reads one request per line and answers on fd 3.
function startDriver() {
  const home = mkdtempSync(join(tmpdir(), 'quillory-storage-'));
  const child = spawn(driverBinary, [], {
    env: { ...process.env, HOME: home, DBUS_SESSION_BUS_ADDRESS: 'disabled:' },
    stdio: ['pipe', 'ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (c) => { stderr += c; });
  const waiting = new Map();
  let buffered = '';
  child.stdio[3].on('data', (chunk) => {
    buffered += chunk;
    let end;
    while ((end = buffered.indexOf('\n')) >= 0) {
      const answer = JSON.parse(buffered.slice(0, end));
      buffered = buffered.slice(end + 1);
      const { id, ...rest } = answer;
      waiting.get(id)?.answered(rest);
      waiting.delete(id);
    }
  });
  child.once('exit', () => {
    for (const w of waiting.values()) w.failed(new Error(`quillory-ipc ended: ${stderr}`));
    waiting.clear();
  });
  let nextId = 1;
  return {
    call(cmd, args) {
      const id = nextId++;
      return new Promise((answered, failed) => {
        waiting.set(id, { answered, failed });
        child.stdin.write(`${JSON.stringify({ id, cmd, args })}\n`);
      });
    },
    async stop() {
      child.stdin.end();
      await new Promise((r) => (child.exitCode === null ? child.once('exit', r) : r()));
      rmSync(home, { recursive: true, force: true });
    },
  };
}

// The backend stamps whole seconds: wait for the next one.
async function nextSecond() {
  await sleep(1000 - (Date.now() % 1000) + 20);
}

describe('the backend answers the storage cases of the UI\'s fake', () => {
  for (const kase of storageCases) {
    it(kase.name, async () => {
      const driver = startDriver();
      try {
        await runStorageCase(kase, { call: driver.call, nextSecond });
      } finally {
        await driver.stop();
      }
    });
  }
});
