// A loopback HTTP proxy for tests that must never reach a real provider.
//
// It admits CONNECT tunnels only to the host names it is given (by default
// the four cloud providers' API hosts), terminates TLS itself with the
// test's certificate for that host, and pipes the decrypted stream to the
// fake server routed for it on 127.0.0.1. Every other host it is asked for,
// by CONNECT or by a plain proxied request, is refused and recorded, so a
// test can show that nothing left the machine.
import { createServer } from 'node:http';
import { connect } from 'node:net';
import { TLSSocket, createSecureContext } from 'node:tls';

// The hosts the connector libraries and the search command call.
export const PROVIDER_HOSTS = [
  'api.openai.com',
  'api.anthropic.com',
  'generativelanguage.googleapis.com',
  'api.perplexity.ai',
];

function splitAuthority(authority) {
  const m = /^\[?([^\]]*?)\]?(?::(\d+))?$/.exec(authority ?? '');
  return { host: (m?.[1] ?? '').toLowerCase(), port: Number(m?.[2] ?? 443) };
}

// certs: the result of makeCertificates (tests/fakes/certs.js), holding a
// leaf for every admitted host. routes: "host" or "host:port" -> the loopback
// port of the fake that serves it ("host:port" wins). Resolves to
// { port, url, refused, tunnels, plain, tlsErrors, route(), close() }.
export function startProxy({ certs, routes = {}, hosts = PROVIDER_HOSTS } = {}) {
  const admitted = new Set(hosts.map((h) => h.toLowerCase()));
  const table = new Map(Object.entries(routes).map(([k, v]) => [k.toLowerCase(), v]));
  const contexts = new Map();
  const refused = [];    // { host, port, how } asked for and not served
  const tunnels = [];    // { host, port, headers } served; headers: the CONNECT's, raw
  const plain = [];      // { method, url } absolute-form requests (never served)
  const tlsErrors = [];  // { host, message } handshakes a client broke off
  const sockets = new Set();

  const contextFor = (host) => {
    if (!contexts.has(host)) {
      const leaf = certs.hosts[host];
      contexts.set(host, leaf && createSecureContext({ cert: leaf.cert + certs.caPem, key: leaf.key }));
    }
    return contexts.get(host);
  };
  const targetOf = (host, port) => table.get(`${host}:${port}`) ?? table.get(host);
  const track = (s) => {
    sockets.add(s);
    s.once('close', () => sockets.delete(s));
    s.on('error', () => {});
  };

  const server = createServer((req, res) => {
    // A proxied plain request: http:// to anywhere. Nothing is forwarded.
    plain.push({ method: req.method, url: req.url });
    let host = '';
    try { host = new URL(req.url).hostname; } catch { host = req.headers.host ?? ''; }
    refused.push({ host, port: null, how: 'plain' });
    res.writeHead(403, { 'Content-Type': 'text/plain', Connection: 'close' });
    res.end('refused by the test proxy');
  });
  server.on('connection', track);

  server.on('connect', (req, clientSocket, head) => {
    const { host, port } = splitAuthority(req.url);
    const target = targetOf(host, port);
    const context = admitted.has(host) ? contextFor(host) : undefined;
    if (!admitted.has(host) || target === undefined || !context) {
      refused.push({ host, port, how: 'connect' });
      clientSocket.end('HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n');
      return;
    }
    tunnels.push({ host, port, headers: req.rawHeaders });
    clientSocket.write('HTTP/1.1 200 Connection Established\r\n\r\n');
    if (head?.length) clientSocket.unshift(head);
    const tls = new TLSSocket(clientSocket, { isServer: true, secureContext: context });
    track(tls);
    tls.once('error', (err) => tlsErrors.push({ host, message: err.message }));
    tls.once('secure', () => {
      const upstream = connect(typeof target === 'function' ? target() : target, '127.0.0.1');
      track(upstream);
      upstream.once('error', () => tls.destroy());
      upstream.once('close', () => tls.destroy());
      tls.once('close', () => upstream.destroy());
      tls.pipe(upstream);
      upstream.pipe(tls);
    });
  });

  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      resolve({
        port,
        url: `http://127.0.0.1:${port}`,
        refused,
        tunnels,
        plain,
        tlsErrors,
        // Adds or changes a route while the proxy runs.
        route(key, target) { table.set(key.toLowerCase(), target); },
        close() {
          for (const s of sockets) s.destroy();
          return new Promise((done) => server.close(() => done()));
        },
      });
    });
  });
}
