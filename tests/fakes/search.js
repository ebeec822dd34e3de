// A stand-in for the web-search service on 127.0.0.1 (plain HTTP: the test
// proxy terminates TLS in front of it). Records every request as it came in
// (method, path, every header occurrence in order, body) and answers with
// whatever the test sets: a status, headers and body, or nothing at all
// until release().
import { createServer } from 'node:http';

// A request as received. header(name) gives every value of that header.
class Received {
  constructor(req, body) {
    this.method = req.method;
    this.path = req.url;
    this.rawHeaders = [];
    for (let i = 0; i < req.rawHeaders.length; i += 2) this.rawHeaders.push([req.rawHeaders[i], req.rawHeaders[i + 1]]);
    this.body = body;
  }
  header(name) {
    return this.rawHeaders.filter(([k]) => k.toLowerCase() === name.toLowerCase()).map(([, v]) => v);
  }
  headerNames() {
    return this.rawHeaders.map(([k]) => k.toLowerCase());
  }
}

// respond(received) -> { status, reason, headers, body }, or { hold: true,
// then } to answer `then` only at release(). The default answers an empty
// result list.
export function startSearchFake(respond = () => ({ status: 200, body: '{"results":[]}' })) {
  const received = [];
  let held = [];
  const heldWaiters = [];
  let answer = respond;

  const send = (res, a) => {
    const body = typeof a.body === 'string' || Buffer.isBuffer(a.body) ? a.body : JSON.stringify(a.body ?? null);
    res.writeHead(a.status ?? 200, a.reason, { 'Content-Type': 'application/json', ...a.headers });
    res.end(body);
  };
  const server = createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const r = new Received(req, Buffer.concat(chunks).toString('utf8'));
      received.push(r);
      const a = answer(r);
      if (a.hold) {
        held.push({ res, a: a.then ?? { status: 200, body: '{"results":[]}' } });
        for (const w of heldWaiters.splice(0)) w();
        return;
      }
      send(res, a);
    });
  });

  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => resolve({
      port: server.address().port,
      received,
      // Replaces the answer for later requests.
      answer(fn) { answer = fn; },
      get held() { return held.length; },
      // Resolves once at least n requests are held.
      async waitHeld(n, timeoutMs = 20000) {
        const end = Date.now() + timeoutMs;
        while (held.length < n) {
          if (Date.now() > end) throw new Error(`only ${held.length} of ${n} requests arrived`);
          await new Promise((r) => { heldWaiters.push(r); setTimeout(r, 100); });
        }
      },
      // Answers every held request with the answer it was held with.
      release() {
        const now = held;
        held = [];
        for (const { res, a } of now) send(res, a);
      },
      close() {
        server.closeAllConnections();
        return new Promise((done) => server.close(() => done()));
      },
    }));
  });
}
