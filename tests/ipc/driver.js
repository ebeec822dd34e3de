// Runs the headless driver (quillory-ipc) for black-box tests: requests on
// its stdin, answers read from its fd 3, console collected from stdout and
// stderr. With caFile set it runs in a mount namespace of its own in which
// that file stands in for the system's CA bundle, so the process trusts the
// test's certificates and nothing else; the machine's bundle is untouched.
import { spawn } from 'node:child_process';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export const repoRoot = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
export const driverBinary = resolve(repoRoot, process.env.QUILLORY_IPC_BIN ?? 'build/quillory-ipc');
export const SYSTEM_CA_BUNDLE = '/etc/ssl/certs/ca-certificates.crt';

// env: extra variables (https_proxy and the like). Resolves once the
// banner is out, so the driver is reading requests.
export async function startDriver({ env = {}, caFile, home } = {}) {
  home ??= mkdtempSync(join(tmpdir(), 'quillory-ipc-'));
  const childEnv = { PATH: process.env.PATH, HOME: home, DBUS_SESSION_BUS_ADDRESS: 'disabled:', ...env };
  for (const k of ['ASAN_OPTIONS', 'UBSAN_OPTIONS', 'LSAN_OPTIONS']) if (process.env[k]) childEnv[k] = process.env[k];
  let command = driverBinary;
  let args = [];
  if (caFile) {
    // Root may make a mount namespace outright; anyone else needs a user
    // namespace to go with it.
    const unshare = process.getuid?.() === 0 ? ['-m'] : ['-r', '-m'];
    command = 'unshare';
    args = [...unshare, '--propagation', 'private', 'sh', '-c',
      'mount --bind "$1" "$2" && shift 2 && exec "$@"', 'sh', caFile, SYSTEM_CA_BUNDLE, driverBinary];
  }
  const child = spawn(command, args, { env: childEnv, stdio: ['pipe', 'pipe', 'pipe', 'pipe'] });
  let out = '';
  let err = '';
  let pending = '';
  let nextId = 1;
  const waiting = new Map();
  const exited = new Promise((r) => child.once('exit', (code, signal) => r({ code, signal })));

  child.stdout.on('data', (c) => { out += c; });
  child.stderr.on('data', (c) => { err += c; });
  child.stdio[3].on('data', (c) => {
    pending += c;
    let nl;
    while ((nl = pending.indexOf('\n')) >= 0) {
      const line = pending.slice(0, nl);
      pending = pending.slice(nl + 1);
      const answer = JSON.parse(line);
      const w = waiting.get(answer.id);
      waiting.delete(answer.id);
      // raw: the answer line as written, so key order can be checked.
      w?.({ ...answer, raw: line });
    }
  });

  const driver = {
    home,
    get stdout() { return out; },
    get stderr() { return err; },
    // Sends one request; resolves with { ok } or { err }, and raw.
    request(cmd, args = {}) {
      const id = nextId++;
      const answered = new Promise((r) => waiting.set(id, r));
      child.stdin.write(`${JSON.stringify({ id, cmd, args })}\n`);
      return answered;
    },
    // Closes stdin and waits for the process to end.
    async finish() {
      child.stdin.end();
      return exited;
    },
    kill() {
      child.kill('SIGKILL');
      return exited;
    },
  };

  const end = Date.now() + 20000;
  while (!out.includes('\n')) {
    if (child.exitCode !== null) throw new Error(`driver exited at start: ${err}`);
    if (Date.now() > end) throw new Error(`driver did not start: ${out}${err}`);
    await new Promise((r) => setTimeout(r, 20));
  }
  return driver;
}
