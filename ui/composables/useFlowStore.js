// The UI's one gateway to the flow, chat and settings commands. State lives at
// module level: every caller shares `flows` and `currentFlow`. Failures are
// logged and thrown on unchanged, so a backend failure reaches the caller as
// the command's plain error text.
import { ref } from 'vue'
import { createSaveQueue } from './saveQueue.js'
import { afterNextPaint } from '../utils/afterNextPaint.js'

// A flow's stored text handed to the flow store instead of the list itself;
// `build` runs where the store would have stringified the list.
export class FlowText {
  constructor(build) {
    this.build = build
  }
}

const flows = ref([])
const currentFlow = ref(null)

function invoke(cmd, args = {}) {
  return window.__DESKTOP_INTERNALS__.invoke(cmd, args)
}

// Handing this much text to the bridge takes a good part of a frame: such a
// save goes out after the next frame, so the frame showing the edit that
// caused it is not held up. Smaller saves go out at once.
export const PAINT_FIRST_BYTES = 128 * 1024

// One save_flow per flow id in flight, the newest waiting state sent next.
const enqueueSave = createSaveQueue((args) => invoke('save_flow', args), {
  beforeSend: (args) => (args.data.length >= PAINT_FIRST_BYTES ? afterNextPaint() : undefined),
})

// `data` is the list, or a FlowText that builds the stored text itself.
function saveFlowArgs(id, name, data) {
  return { id, name, data: data instanceof FlowText ? data.build() : JSON.stringify(data) }
}

function parseFlow(flow) {
  if (flow && typeof flow.data === 'string' && flow.data !== '') {
    flow.data = JSON.parse(flow.data)
  }
  return flow
}

function errorDetails(err) {
  return { name: err?.name, message: err?.message, stack: err?.stack, cause: err?.cause }
}

// Runs `body`; on failure logs `label` with the failure and rethrows it.
async function logged(label, body, withDetails = false) {
  try {
    return await body()
  } catch (err) {
    console.error(label, err)
    if (withDetails) console.error('Error details:', errorDetails(err))
    throw err
  }
}

async function loadFlows() {
  return logged('Error loading flows:', async () => {
    console.log('loadFlows called')
    console.log('Invoking getAllFlowsMetadata command')
    const result = await invoke('get_all_flows_metadata', {})
    console.log('getAllFlowsMetadata result:', result)
    const list = result.map(({ id, name, updated_at, created_at }) => ({ id, name, updated_at, created_at }))
    flows.value = list
    return list
  })
}

function loadFullFlow(id) {
  return logged('Error loading full flow:', async () => {
    console.log('Loading full flow data for:', id)
    return parseFlow(await invoke('get_flow', { id }))
  })
}

function getFlow(id) {
  return logged('Error getting flow:', async () => parseFlow(await invoke('get_flow', { id })))
}

function saveFlow(flow) {
  return logged('Error saving flow:', async () => {
    await enqueueSave(flow.id, saveFlowArgs(flow.id, flow.name, flow.data))
  })
}

function updateFlow(id, name, data) {
  return logged('Error updating flow:', async () => {
    await enqueueSave(id, saveFlowArgs(id, name, data))
  })
}

function deleteFlow(id) {
  return logged('Error deleting flow:', async () => {
    await invoke('delete_flow', { id })
  })
}

function setCurrentFlow(flow) {
  currentFlow.value = flow
}

function saveChat(chat) {
  return logged('Error saving chat:', async () => {
    await invoke('save_chat', { id: chat.id, flowId: chat.flowId, messages: chat.messages })
  })
}

function getChat(id) {
  return logged('Error getting chat:', () => invoke('get_chat', { id }))
}

function listChatsForFlow(flowId) {
  return logged('Error listing chats:', () => invoke('list_chats_for_flow', { flowId }))
}

function deleteChat(id) {
  return logged('Error deleting chat:', async () => {
    await invoke('delete_chat', { id })
  })
}

// No settings line ever carries a value: API keys pass through here.
function saveSetting(key, value) {
  return logged(`Error in save_setting command for key ${key}:`, async () => {
    console.log('Invoking save_setting command for key: ' + key)
    const result = await invoke('save_setting', { key, value })
    console.log('save_setting command for ' + key + ' completed successfully:', result)
    return result
  }, true)
}

function getSetting(key) {
  return logged(`Error in get_setting command for key ${key}:`, async () => {
    console.log('Invoking get_setting command for key: ' + key)
    const value = await invoke('get_setting', { key })
    console.log(
      'get_setting command for ' + key + ' completed successfully:',
      value ? 'Value present (not showing for security)' : 'No value found',
    )
    return value
  }, true)
}

function getAllSettings() {
  return logged('Error in get_all_settings command:', () => {
    console.log('Invoking get_all_settings command')
    return invoke('get_all_settings', {})
  }, true)
}

export function useFlowStore() {
  return {
    flows,
    currentFlow,
    loadFlows,
    loadFullFlow,
    saveFlow,
    updateFlow,
    deleteFlow,
    setCurrentFlow,
    saveSetting,
    getSetting,
    getFlow,
    saveChat,
    getChat,
    listChatsForFlow,
    deleteChat,
    getAllSettings,
  }
}
