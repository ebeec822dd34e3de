// perplexity_search through the headless driver, against a stand-in search
// service. The driver reaches it the way it would reach the real one: by
// the proxy of its environment, a loopback proxy that admits only the
// providers' host names and terminates TLS with a CA made for this run,
// which only the driver's own mount namespace trusts.
import assert from 'node:assert/strict';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import { availableParallelism } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';

import { makeCertificates } from '../fakes/certs.js';
import { PROVIDER_HOSTS, startProxy } from '../fakes/proxy.js';
import { startSearchFake } from '../fakes/search.js';
import { startDriver } from './driver.js';

const KEY = 'pplx-test-key-3141';
const MiB = 1024 * 1024;
const KEY_REFUSED = 'The API key holds a line break or another control character and cannot be sent';

let certs;
let search;  // https://api.perplexity.ai
let other;   // https://api.openai.com and https://api.perplexity.ai:8443
let proxy;
let driver;

const ok = (results) => ({ status: 200, body: JSON.stringify({ results }) });
const searchFor = (query, extra = {}) =>
  driver.request('perplexity_search', { query, maxResults: 3, apiKey: KEY, ...extra });

before(async () => {
  certs = makeCertificates(PROVIDER_HOSTS);
  search = await startSearchFake();
  other = await startSearchFake(() => ok([{ title: 'elsewhere', url: 'https://b.example', snippet: 's' }]));
  proxy = await startProxy({
    certs,
    routes: { 'api.perplexity.ai': search.port, 'api.perplexity.ai:8443': other.port, 'api.openai.com': other.port },
  });
  driver = await startDriver({
    caFile: certs.caFile,
    env: { https_proxy: proxy.url, http_proxy: proxy.url },
  });
});

after(async () => {
  await driver?.kill();
  await proxy?.close();
  await search?.close();
  await other?.close();
});

describe('perplexity_search request', () => {
  it('sends one POST to /search with the compact body and each header once, in order', async () => {
    const rows = [
      ['cats', 5, KEY, '{"max_results":5,"query":"cats"}'],
      ['say "hi"\n\tünï / \\ 🐱', 0, KEY, `{"max_results":0,"query":${JSON.stringify('say "hi"\n\tünï / \\ 🐱')}}`],
      ['', 4294967295, 'other-key', '{"max_results":4294967295,"query":""}'],
      // Large enough that a client would ask "Expect: 100-continue" first.
      ['q'.repeat(2 * MiB), 7, KEY, `{"max_results":7,"query":"${'q'.repeat(2 * MiB)}"}`],
    ];
    for (const [query, maxResults, apiKey, body] of rows) {
      const before = search.received.length;
      search.answer(() => ok([]));
      const got = await driver.request('perplexity_search', { query, maxResults, apiKey });
      assert.equal(got.raw, `{"id":${got.id},"ok":{"results":[]}}`);
      assert.equal(search.received.length, before + 1);
      const r = search.received.at(-1);
      assert.equal(r.method, 'POST');
      assert.equal(r.path, '/search');
      assert.equal(r.body, body);
      assert.deepEqual(r.headerNames(), ['host', 'authorization', 'content-type', 'accept', 'content-length']);
      assert.deepEqual(r.header('host'), ['api.perplexity.ai']);
      assert.deepEqual(r.header('authorization'), [`Bearer ${apiKey}`]);
      assert.deepEqual(r.header('content-type'), ['application/json']);
      assert.deepEqual(r.header('accept'), ['*/*']);
      assert.deepEqual(r.header('content-length'), [String(Buffer.byteLength(body))]);
    }
    // Through the system proxy, which never sees the key.
    const tunnels = proxy.tunnels.filter((t) => t.host === 'api.perplexity.ai' && t.port === 443);
    assert.equal(tunnels.length, search.received.length);
    for (const t of tunnels) assert.ok(!t.headers.some((h) => /authorization/i.test(h) || h.includes(KEY)), t.headers);
  });

  it('refuses a maxResults that is not a u32 before anything is sent', async () => {
    const before = search.received.length;
    for (const maxResults of [-1, 1.5, 4294967296, '5', null, true]) {
      const got = await searchFor('cats', { maxResults });
      assert.ok(got.err?.startsWith('invalid args `maxResults` for command `perplexity_search`: '), got.raw);
    }
    const missing = await driver.request('perplexity_search', { query: 'cats', maxResults: 1 });
    assert.equal(missing.err,
      'invalid args `apiKey` for command `perplexity_search`: command perplexity_search missing required key apiKey');
    assert.equal(search.received.length, before);
  });

  it('refuses a key holding a control character, sends nothing, and goes on', async () => {
    const before = search.received.length;
    for (const apiKey of ['abc\r\nX-Injected: 1', 'abc\n', 'ab\0c', 'a\tb', 'a\x7fb', '\x1b[0m']) {
      const got = await searchFor('cats', { apiKey });
      assert.equal(got.err, KEY_REFUSED, JSON.stringify(apiKey));
    }
    assert.equal(search.received.length, before);
    search.answer(() => ok([]));
    assert.deepEqual((await searchFor('still here')).ok, { results: [] });
  });
});

describe('perplexity_search answer', () => {
  it('gives every result in order with title, url and snippet, "" for what is missing or not a string', async () => {
    search.answer(() => ok([
      { snippet: 'first', url: 'https://a.example/?q="x"', title: 'A\nline', extra: 1 },
      { title: 42, url: null, snippet: ['x'] },
      'not an object',
      { title: 'only a title' },
      { title: '東京 ☕', url: '', snippet: '\u0001' },
    ]));
    const got = await searchFor('cats');
    assert.equal(got.raw, `{"id":${got.id},"ok":{"results":[`
      + '{"title":"A\\nline","url":"https://a.example/?q=\\"x\\"","snippet":"first"},'
      + '{"title":"","url":"","snippet":""},'
      + '{"title":"","url":"","snippet":""},'
      + '{"title":"only a title","url":"","snippet":""},'
      + '{"title":"東京 ☕","url":"","snippet":"\\u0001"}]}}');
  });

  it('reads the body as JSON with an array "results", whatever the content type says', async () => {
    const rows = [
      ['{"results":[]}', { ok: { results: [] } }],
      ['{"results":[],"results2":1}', { ok: { results: [] } }],
      ['[]', { err: 'Invalid response format' }],
      ['{}', { err: 'Invalid response format' }],
      ['{"results":{}}', { err: 'Invalid response format' }],
      ['{"results":null}', { err: 'Invalid response format' }],
      ['"results"', { err: 'Invalid response format' }],
      ['<html>busy</html>', { err: /^error decoding response body: / }],
      ['', { err: /^error decoding response body: / }],
      [Buffer.from([0x7b, 0x22, 0x72, 0xff, 0x22, 0x3a, 0x5b, 0x5d, 0x7d]), { err: /^error decoding response body: / }],
    ];
    for (const [body, want] of rows) {
      search.answer(() => ({ status: 200, headers: { 'Content-Type': 'text/html' }, body }));
      const got = await searchFor('cats');
      if (want.ok) assert.deepEqual(got.ok, want.ok, String(body));
      else if (want.err instanceof RegExp) assert.match(got.err ?? '', want.err, String(body));
      else assert.equal(got.err, want.err, String(body));
    }
  });

  it('fails a status outside 200 to 299 with the code and its standard phrase', async () => {
    const rows = [
      [400, 'Bad Request'], [401, 'Unauthorized'], [402, 'Payment Required'], [403, 'Forbidden'],
      [404, 'Not Found'], [413, 'Content Too Large'], [418, "I'm a teapot"], [422, 'Unprocessable Content'],
      [429, 'Too Many Requests'], [500, 'Internal Server Error'], [502, 'Bad Gateway'],
      [503, 'Service Unavailable'], [504, 'Gateway Timeout'], [300, 'Multiple Choices'],
      [304, 'Not Modified'], [420, '<unknown status code>'], [599, '<unknown status code>'],
    ];
    for (const [status, phrase] of rows) {
      // The service's own phrase is not what the page is shown.
      search.answer(() => ({ status, reason: 'Whatever The Server Says', body: '{"results":[]}' }));
      const got = await searchFor('cats');
      assert.equal(got.err, `Search request failed: ${status} ${phrase}`);
    }
    for (const status of [201, 203, 299]) {
      search.answer(() => ({ status, body: '{"results":[{"title":"t"}]}' }));
      assert.deepEqual((await searchFor('cats')).ok, { results: [{ title: 't', url: '', snippet: '' }] }, String(status));
    }
  });

  it('holds an answer of exactly 16 MiB and refuses a larger one, with or without its length', async () => {
    const head = '{"results":[{"title":"big","url":"u","snippet":"';
    const tail = '"}]}';
    const room = 16 * MiB - head.length - tail.length;
    const exact = `${head}${'x'.repeat(room)}${tail}`;
    assert.equal(exact.length, 16 * MiB);
    search.answer(() => ({ status: 200, body: exact }));
    const got = await searchFor('cats');
    assert.equal(got.ok?.results[0].snippet.length, room, got.err);

    const over = `${head}${'x'.repeat(room + 1)}${tail}`;
    for (const headers of [{ 'Content-Length': String(over.length) }, { 'Transfer-Encoding': 'chunked' }]) {
      search.answer(() => ({ status: 200, headers, body: over }));
      assert.equal((await searchFor('cats')).err, 'The search answer is larger than 16 MiB', JSON.stringify(headers));
    }
  });
});

describe('perplexity_search redirects', () => {
  const redirect = (status, location) => (r) => (r.path === '/search'
    ? { status, headers: { Location: location }, body: '' }
    : ok([{ title: 'moved', url: 'https://a.example', snippet: 's' }]));

  it('follows a redirect within the origin with the key', async () => {
    search.answer(redirect(307, '/search/v2'));
    const got = await searchFor('cats');
    assert.deepEqual(got.ok, { results: [{ title: 'moved', url: 'https://a.example', snippet: 's' }] });
    const moved = search.received.at(-1);
    assert.equal(moved.path, '/search/v2');
    assert.equal(moved.method, 'POST');
    assert.equal(moved.body, '{"max_results":3,"query":"cats"}');
    assert.deepEqual(moved.header('authorization'), [`Bearer ${KEY}`]);
  });

  it('never carries the key to another host or port', async () => {
    for (const [location, host] of [
      ['https://api.openai.com/search', 'api.openai.com'],
      ['https://api.perplexity.ai:8443/search', 'api.perplexity.ai:8443'],
    ]) {
      const before = other.received.length;
      search.answer(redirect(307, location));
      const got = await searchFor('cats');
      assert.deepEqual(got.ok, { results: [{ title: 'elsewhere', url: 'https://b.example', snippet: 's' }] }, location);
      assert.equal(other.received.length, before + 1);
      const moved = other.received.at(-1);
      assert.deepEqual(moved.header('host'), [host]);
      assert.equal(moved.method, 'POST');
      assert.equal(moved.body, '{"max_results":3,"query":"cats"}');
      assert.deepEqual(moved.header('authorization'), [], location);
      assert.ok(!moved.rawHeaders.some(([, v]) => v.includes(KEY)), location);
    }
  });

  it('refuses a redirect from https to http and sends nothing there', async () => {
    const before = search.received.length + other.received.length;
    for (const location of ['http://api.perplexity.ai/search', 'http://127.0.0.1:9/search']) {
      search.answer(redirect(302, location));
      const got = await searchFor('cats');
      assert.equal(got.err, 'Refused to follow a redirect to an address that is not https', location);
    }
    assert.equal(search.received.length + other.received.length, before + 2);
    assert.deepEqual(proxy.plain, []);
  });
});

describe('perplexity_search and the rest of the backend', () => {
  it('leaves the workers free while many searches hang: save_flow answers at once', async () => {
    const hung = Math.max(16, availableParallelism() + 1);
    search.answer(() => ({ hold: true, then: ok([{ title: 'late', url: 'u', snippet: 's' }]) }));
    const searches = Array.from({ length: hung }, (_, i) => searchFor(`hung ${i}`));
    let answered = 0;
    for (const p of searches) p.then(() => { answered += 1; });
    await search.waitHeld(hung);

    const saved = driver.request('save_flow', { id: 'f1', name: 'Flow', data: '[]' });
    let timer;
    const stuck = new Promise((r) => { timer = setTimeout(() => r('stuck'), 15000); });
    const first = await Promise.race([saved, stuck]);
    clearTimeout(timer);
    assert.notEqual(first, 'stuck', 'save_flow waited behind the pending searches');
    assert.equal(first.ok, null);
    assert.equal(answered, 0);
    assert.equal(search.held, hung);

    search.release();
    for (const got of await Promise.all(searches)) assert.deepEqual(got.ok?.results[0].title, 'late', got.raw);
    search.answer(() => ok([]));
  });

  it('checks the service certificate against the system store', async () => {
    // A driver that does not trust the test CA: the TLS handshake fails.
    const untrusting = await startDriver({ env: { https_proxy: proxy.url } });
    const before = search.received.length;
    const got = await untrusting.request('perplexity_search', { query: 'cats', maxResults: 1, apiKey: KEY });
    await untrusting.finish();
    assert.match(got.err ?? '', /certificate/i, got.raw);
    assert.equal(search.received.length, before);
  });

  it('prints nothing for a search, logs nothing, and sent nothing past the proxy', async () => {
    await driver.finish();
    assert.equal(driver.stdout, "=== QUILLORY APPLICATION STARTING ===\nSettings table doesn't exist yet, no migration needed\n");
    assert.equal(driver.stderr, '');
    const logs = join(driver.home, '.tarnwell', 'logs');
    for (const f of existsSync(logs) ? readdirSync(logs) : []) assert.ok(!readFileSync(join(logs, f), 'utf8').includes(KEY));
    assert.deepEqual(proxy.refused, []);
    assert.deepEqual(proxy.plain, []);
  });
});
