// One table of storage cases run against both the UI's in-memory storage
// fake (ui/test/fakeStorage.test.js) and the real backend through
// quillory-ipc (tests/e2e/storage.test.js), so the two cannot drift apart.
// Plain JavaScript without imports: Vitest and node --test both load it.
//
// A step is one of:
//   { cmd, args, ok }          the call answers this value
//   { cmd, args, err }         the call is rejected with exactly this text
//   { cmd, args, errStarts }   ... with a text that begins so
//   { nextSecond: true }       later saves get a later whole-second time
//   { later: ['$b', '$a'] }    the number bound to $b is above the one bound to $a
//   { deleteBound: '$id' }     delete_prompt of the id bound to $id answers null
// In an expected value, a text "$name" stands for any value, bound at its
// first use: every later use must be the same value; "$_" binds nothing.
// Records must come with their keys in the expected order.

const flow = (id, name, data, created, updated) => ({
  id, name, data, created_at: created, updated_at: updated,
})
const prompt = (name, text, modelConfig) => ({
  name, prompt: text, modelProvider: 'ollama', model: 'llama3', modelConfig,
})
const promptRow = (id, name, text, modelConfig, time) => ({
  id, name, prompt: text, model_provider: 'ollama', model: 'llama3', model_config: modelConfig,
  created_at: time, updated_at: time,
})

export const storageCases = [
  {
    name: 'save_flow checks id, name and data in that order, then the JSON',
    steps: [
      { cmd: 'save_flow', args: { id: '', name: '', data: '' }, err: 'Flow ID cannot be empty' },
      { cmd: 'save_flow', args: { id: 'f', name: '', data: '' }, err: 'Flow name cannot be empty' },
      { cmd: 'save_flow', args: { id: 'f', name: 'n', data: '' }, err: 'Flow data cannot be empty' },
      { cmd: 'save_flow', args: { id: 'f', name: 'n', data: '[1,' }, errStarts: 'Invalid JSON data in flow: ' },
      { cmd: 'get_flow', args: { id: 'f' }, ok: null },
    ],
  },
  {
    name: 'a flow saved again keeps its created_at and takes the new name, data and time',
    steps: [
      { cmd: 'save_flow', args: { id: 'f1', name: 'First', data: '{"a": 1}' }, ok: null },
      { cmd: 'get_flow', args: { id: 'f1' }, ok: flow('f1', 'First', '{"a": 1}', '$created', '$t1') },
      { nextSecond: true },
      { cmd: 'save_flow', args: { id: 'f1', name: 'Café ☕', data: '[]' }, ok: null },
      { cmd: 'get_flow', args: { id: 'f1' }, ok: flow('f1', 'Café ☕', '[]', '$created', '$t2') },
      { later: ['$t2', '$t1'] },
    ],
  },
  {
    name: 'the session list has empty data, newest save first',
    steps: [
      { cmd: 'get_all_flows_metadata', args: {}, ok: [] },
      { cmd: 'save_flow', args: { id: 'a', name: 'A', data: '[1]' }, ok: null },
      { nextSecond: true },
      { cmd: 'save_flow', args: { id: 'b', name: 'B', data: '[2]' }, ok: null },
      { nextSecond: true },
      { cmd: 'save_flow', args: { id: 'a', name: 'A2', data: '[3]' }, ok: null },
      {
        cmd: 'get_all_flows_metadata',
        args: {},
        ok: [flow('a', 'A2', '', '$aCreated', '$aUpdated'), flow('b', 'B', '', '$bCreated', '$bUpdated')],
      },
      { later: ['$aUpdated', '$bUpdated'] },
      { later: ['$bCreated', '$aCreated'] },
    ],
  },
  {
    name: 'delete_flow removes the row and answers null for a missing one too',
    steps: [
      { cmd: 'save_flow', args: { id: 'd', name: 'D', data: '[]' }, ok: null },
      { cmd: 'delete_flow', args: { id: 'd' }, ok: null },
      { cmd: 'get_flow', args: { id: 'd' }, ok: null },
      { cmd: 'delete_flow', args: { id: 'never-saved' }, ok: null },
      { cmd: 'get_all_flows_metadata', args: {}, ok: [] },
    ],
  },
  {
    name: 'settings: null when never saved, the empty text kept, the last save wins',
    steps: [
      { cmd: 'get_setting', args: { key: 'ollama_address' }, ok: null },
      { cmd: 'save_setting', args: { key: 'ollama_address', value: '' }, ok: null },
      { cmd: 'get_setting', args: { key: 'ollama_address' }, ok: '' },
      { cmd: 'save_setting', args: { key: 'ollama_address', value: 'http://127.0.0.1:1' }, ok: null },
      { cmd: 'save_setting', args: { key: 'ollama_address', value: 'http://127.0.0.1:2' }, ok: null },
      { cmd: 'get_setting', args: { key: 'ollama_address' }, ok: 'http://127.0.0.1:2' },
      { cmd: 'save_setting', args: { key: 'openai_api_key', value: 'sk-x' }, ok: null },
      { cmd: 'get_setting', args: { key: 'openai_api_key' }, ok: 'sk-x' },
    ],
  },
  {
    name: 'get_all_settings lists every key once, a key saved again last',
    steps: [
      { cmd: 'get_all_settings', args: {}, ok: [] },
      { cmd: 'save_setting', args: { key: 'a', value: '1' }, ok: null },
      { cmd: 'save_setting', args: { key: 'b', value: '2' }, ok: null },
      { cmd: 'save_setting', args: { key: 'a', value: '3' }, ok: null },
      {
        cmd: 'get_all_settings',
        args: {},
        ok: [
          { id: '$_', key: 'b', value: '2', updated_at: '$_' },
          { id: '$_', key: 'a', value: '3', updated_at: '$_' },
        ],
      },
    ],
  },
  {
    name: 'prompts: stored unchecked, listed newest first, deleted by id',
    steps: [
      { cmd: 'get_all_prompts', args: {}, ok: [] },
      { cmd: 'save_prompt', args: prompt('Old', 'p1', '{"temperature":0.7}'), ok: null },
      { nextSecond: true },
      { cmd: 'save_prompt', args: prompt('', '', ''), ok: null },
      {
        cmd: 'get_all_prompts',
        args: {},
        ok: [promptRow('$newId', '', '', '', '$t2'), promptRow('$oldId', 'Old', 'p1', '{"temperature":0.7}', '$t1')],
      },
      { later: ['$newId', '$oldId'] },
      { later: ['$t2', '$t1'] },
      { cmd: 'delete_prompt', args: { id: 999 }, ok: null },
      { deleteBound: '$newId' },
      {
        cmd: 'get_all_prompts',
        args: {},
        ok: [promptRow('$oldId', 'Old', 'p1', '{"temperature":0.7}', '$t1')],
      },
    ],
  },
]


// Compares `got` with `expected`, binding placeholders; throws on a mismatch.
function match(expected, got, where, bound) {
  if (typeof expected === 'string' && expected.startsWith('$')) {
    if (expected === '$_') return
    if (!(expected in bound)) {
      bound[expected] = got
      return
    }
    if (bound[expected] !== got)
      throw new Error(`${where}: ${JSON.stringify(got)}, but ${expected} was ${JSON.stringify(bound[expected])}`)
    return
  }
  if (Array.isArray(expected)) {
    if (!Array.isArray(got) || got.length !== expected.length)
      throw new Error(`${where}: ${JSON.stringify(got)} is not a list of ${expected.length}`)
    expected.forEach((e, i) => match(e, got[i], `${where}[${i}]`, bound))
    return
  }
  if (expected !== null && typeof expected === 'object') {
    if (got === null || typeof got !== 'object' || Array.isArray(got))
      throw new Error(`${where}: ${JSON.stringify(got)} is not a record`)
    const keys = Object.keys(expected)
    if (JSON.stringify(Object.keys(got)) !== JSON.stringify(keys))
      throw new Error(`${where}: keys ${JSON.stringify(Object.keys(got))}, expected ${JSON.stringify(keys)}`)
    for (const k of keys) match(expected[k], got[k], `${where}.${k}`, bound)
    return
  }
  if (got !== expected) throw new Error(`${where}: ${JSON.stringify(got)}, expected ${JSON.stringify(expected)}`)
}

// Runs one case. call(cmd, args) resolves to { ok: value } or { err: text };
// nextSecond() resolves once a later save would get a later whole second.
export async function runStorageCase(kase, { call, nextSecond }) {
  const bound = {}
  for (let [i, step] of kase.steps.entries()) {
    const where = `step ${i + 1}`
    if (step.nextSecond) {
      await nextSecond()
      continue
    }
    if (step.later) {
      const [after, before] = step.later.map((name) => bound[name])
      if (!(typeof after === 'number' && typeof before === 'number' && after > before))
        throw new Error(`${where}: ${step.later[0]} = ${after} is not after ${step.later[1]} = ${before}`)
      continue
    }
    if (step.deleteBound) step = { cmd: 'delete_prompt', args: { id: bound[step.deleteBound] }, ok: null }
    const answer = await call(step.cmd, step.args)
    const label = `${where} ${step.cmd} ${JSON.stringify(step.args)}`
    if ('ok' in step) {
      if (!('ok' in answer)) throw new Error(`${label}: rejected with ${JSON.stringify(answer.err)}`)
      match(step.ok, answer.ok, label, bound)
    } else if (!('err' in answer)) {
      throw new Error(`${label}: answered ${JSON.stringify(answer.ok)} instead of failing`)
    } else if ('err' in step) {
      match(step.err, answer.err, label, bound)
    } else if (typeof answer.err !== 'string' || !answer.err.startsWith(step.errStarts)) {
      throw new Error(`${label}: rejected with ${JSON.stringify(answer.err)}, expected "${step.errStarts}..."`)
    }
  }
}
