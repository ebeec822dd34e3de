// Stand-ins for the four cloud model services, one HTTP server per provider
// on 127.0.0.1. Each answers CORS preflights, records every request it gets
// (method, path, every header line as sent, body) and answers the next
// scripted reply for its provider, or a plain text answer when none is queued.
//
// The same servers serve the unit tests (connectors pointed at `urls`) and the
// real-app runs, where a TLS proxy routes each provider's host name to the
// port listed in `hosts`. A reply is scripted with `fakes.reply(provider,
// ...answers)`; answers, in the shape each provider's service uses:
//   { text, usage: { prompt, completion, total }, citations }   an answer
//   { image, mimeType }              image data (Base64) for OpenAI or Gemini
//   { search: [entries] }            a /search answer
//   { status, message, retryAfter, retryAfterMs, echoKey }   an error answer
//   { verification: true }           OpenAI's unverified-organisation refusal
//   { nonJson: true }                a 200 whose body is not JSON
//   { raw: { status, headers, body } }   anything else, sent as given
//   { redirect: { status, location } }
//   { hang: true }                   never answered (closed with the fakes)
// An answer with `path` ("/search") waits for a request to that path; the
// others go to the next request of their provider, whatever its path.
import { createServer } from 'node:http';

export const PROVIDER_HOSTS = Object.freeze({
  openai: 'api.openai.com',
  anthropic: 'api.anthropic.com',
  gemini: 'generativelanguage.googleapis.com',
  perplexity: 'api.perplexity.ai',
});

// The base address each client library is given, below the server's root.
const BASE_PATHS = { openai: '/v1', anthropic: '/v1', gemini: '', perplexity: '' };

export const VERIFICATION_MESSAGE =
  'Your organization must be verified to use the model `gpt-image-1`. Please go to: ' +
  'https://platform.openai.com/settings/organization/general and click on Verify Organization. ' +
  'If you just verified, it can take up to 15 minutes for access to propagate.';

// A 1x1 transparent PNG.
export const PNG_BASE64 =
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=';

const REASONS = { 400: 'Bad Request', 401: 'Unauthorized', 403: 'Forbidden', 404: 'Not Found', 429: 'Too Many Requests', 500: 'Internal Server Error', 503: 'Service Unavailable' };

const EXPOSED = 'retry-after, retry-after-ms, x-request-id, request-id, content-type';

function keyOf(req) {
  const auth = req.headers.authorization ?? '';
  if (auth.startsWith('Bearer ')) return auth.slice(7);
  return req.headers['x-api-key'] ?? req.headers['x-goog-api-key'] ?? '';
}

function modelOf(json, path) {
  if (json?.model) return json.model;
  const m = /models\/([^:]+):/.exec(path);
  return m ? m[1] : 'unknown-model';
}

function usageOf(answer) {
  const u = answer.usage ?? { prompt: 12, completion: 34, total: 46 };
  return { prompt: u.prompt, completion: u.completion, total: u.total };
}

const textBodies = {
  openai: (a, model) => ({
    id: 'chatcmpl-fake',
    object: 'chat.completion',
    created: 1700000000,
    model,
    choices: [{ index: 0, message: { role: 'assistant', content: a.text }, finish_reason: 'stop' }],
    ...(a.usage === null ? {} : { usage: { prompt_tokens: usageOf(a).prompt, completion_tokens: usageOf(a).completion, total_tokens: usageOf(a).total } }),
  }),
  anthropic: (a, model) => ({
    id: 'msg_fake',
    type: 'message',
    role: 'assistant',
    model,
    content: [{ type: 'text', text: a.text }],
    stop_reason: 'end_turn',
    stop_sequence: null,
    usage: a.usage === null ? { input_tokens: 0, output_tokens: 0 } : { input_tokens: usageOf(a).prompt, output_tokens: usageOf(a).completion },
  }),
  gemini: (a) => ({
    candidates: [{ content: { role: 'model', parts: [{ text: a.text }] }, finishReason: 'STOP', index: 0 }],
    usageMetadata: { promptTokenCount: usageOf(a).prompt, candidatesTokenCount: usageOf(a).completion, totalTokenCount: usageOf(a).total },
    modelVersion: 'fake',
  }),
  perplexity: (a, model) => ({
    id: 'pplx-fake',
    model,
    created: 1700000000,
    object: 'chat.completion',
    choices: [{ index: 0, finish_reason: 'stop', message: { role: 'assistant', content: a.text } }],
    citations: a.citations ?? [],
    usage: { prompt_tokens: usageOf(a).prompt, completion_tokens: usageOf(a).completion, total_tokens: usageOf(a).total },
  }),
};

const imageBodies = {
  openai: (a) => ({ created: 1700000000, data: [{ b64_json: a.image }] }),
  gemini: (a) => ({
    candidates: [
      {
        content: { role: 'model', parts: [{ text: 'Here is your image.' }, { inlineData: { mimeType: a.mimeType ?? 'image/png', data: a.image } }] },
        finishReason: 'STOP',
        index: 0,
      },
    ],
  }),
};

const errorBodies = {
  openai: (status, message) => ({ error: { message, type: status === 429 ? 'rate_limit_error' : 'invalid_request_error', param: null, code: null } }),
  anthropic: (status, message) => ({ type: 'error', error: { type: status === 401 ? 'authentication_error' : 'api_error', message } }),
  gemini: (status, message) => ({ error: { code: status, message, status: status === 401 ? 'UNAUTHENTICATED' : 'INTERNAL' } }),
  perplexity: (status, message) => ({ error: { message, type: 'invalid_request', code: status } }),
};

// What one answer puts on the wire: { status, headers, body } or null to hang.
function render(provider, answer, req, json) {
  if (answer.hang) return null;
  if (answer.raw) return { status: answer.raw.status ?? 200, headers: answer.raw.headers ?? {}, body: answer.raw.body ?? '' };
  if (answer.redirect) return { status: answer.redirect.status ?? 302, headers: { location: answer.redirect.location }, body: '' };
  if (answer.nonJson) return { status: 200, headers: { 'content-type': 'text/html' }, body: '<html><body>Bad gateway page</body></html>' };
  const json200 = (body) => ({ status: 200, headers: { 'content-type': 'application/json' }, body: JSON.stringify(body) });
  if (answer.search) return json200({ id: 'search-fake', results: answer.search });
  if (answer.image !== undefined) return json200(imageBodies[provider](answer));
  if (answer.verification) {
    return { status: 403, headers: { 'content-type': 'application/json' }, body: JSON.stringify(errorBodies.openai(403, VERIFICATION_MESSAGE)) };
  }
  if (answer.status) {
    const message = answer.echoKey ? `Incorrect API key provided: ${keyOf(req)}.` : answer.message ?? REASONS[answer.status] ?? 'Error';
    const headers = { 'content-type': 'application/json' };
    if (answer.retryAfter !== undefined) headers['retry-after'] = String(answer.retryAfter);
    if (answer.retryAfterMs !== undefined) headers['retry-after-ms'] = String(answer.retryAfterMs);
    return { status: answer.status, headers, body: JSON.stringify(errorBodies[provider](answer.status, message)) };
  }
  return json200(textBodies[provider]({ text: 'OK', ...answer }, modelOf(json, req.url)));
}

function corsHeaders(req) {
  return {
    'access-control-allow-origin': req.headers.origin ?? '*',
    'access-control-expose-headers': EXPOSED,
    vary: 'Origin',
  };
}

function pairs(rawHeaders) {
  const out = [];
  for (let i = 0; i < rawHeaders.length; i += 2) out.push([rawHeaders[i], rawHeaders[i + 1]]);
  return out;
}

// Every value of a header in a record, by name in any case, in wire order.
export function headerValues(record, name) {
  const lower = name.toLowerCase();
  return record.headers.filter(([n]) => n.toLowerCase() === lower).map(([, v]) => v);
}

export async function startCloudFakes({ host = '127.0.0.1' } = {}) {
  const records = [];
  const queues = { openai: [], anthropic: [], gemini: [], perplexity: [] };
  const hanging = new Set();
  const servers = {};

  function handle(provider, req, res) {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const body = Buffer.concat(chunks).toString('utf8');
      let json;
      try {
        json = body ? JSON.parse(body) : undefined;
      } catch {
        json = undefined;
      }
      records.push({ provider, method: req.method, path: req.url, host: req.headers.host, headers: pairs(req.rawHeaders), body, json });
      if (req.method === 'OPTIONS') {
        res.writeHead(204, {
          ...corsHeaders(req),
          'access-control-allow-methods': 'GET, POST, OPTIONS',
          'access-control-allow-headers': req.headers['access-control-request-headers'] ?? '',
          'access-control-max-age': '0',
        });
        res.end();
        return;
      }
      const pathname = req.url.split('?')[0];
      const queue = queues[provider];
      const at = queue.findIndex((a) => !a.path || a.path === pathname);
      const answer = at < 0 ? {} : queue.splice(at, 1)[0];
      const out = render(provider, answer, req, json);
      if (!out) {
        hanging.add(res);
        res.on('close', () => hanging.delete(res));
        return;
      }
      res.writeHead(out.status, { ...corsHeaders(req), ...out.headers });
      res.end(out.body);
    });
  }

  for (const provider of Object.keys(PROVIDER_HOSTS)) {
    const server = createServer((req, res) => handle(provider, req, res));
    await new Promise((resolve, reject) => {
      server.once('error', reject);
      server.listen(0, host, resolve);
    });
    servers[provider] = server;
  }

  const ports = Object.fromEntries(Object.entries(servers).map(([p, s]) => [p, s.address().port]));
  const urls = Object.fromEntries(Object.keys(servers).map((p) => [p, `http://${host}:${ports[p]}${BASE_PATHS[p]}`]));
  const hosts = Object.fromEntries(Object.entries(PROVIDER_HOSTS).map(([p, h]) => [h, ports[p]]));

  return {
    urls,
    ports,
    hosts,
    records,
    // Requests other than preflights, optionally of one provider.
    requests: (provider) => records.filter((r) => r.method !== 'OPTIONS' && (!provider || r.provider === provider)),
    preflights: (provider) => records.filter((r) => r.method === 'OPTIONS' && (!provider || r.provider === provider)),
    reply(provider, ...answers) {
      queues[provider].push(...answers);
    },
    pending: (provider) => queues[provider].length,
    reset() {
      records.length = 0;
      for (const q of Object.values(queues)) q.length = 0;
    },
    async close() {
      for (const res of hanging) res.destroy();
      await Promise.all(
        Object.values(servers).map(
          (s) =>
            new Promise((resolve) => {
              s.closeAllConnections?.();
              s.close(() => resolve());
            }),
        ),
      );
    },
  };
}
