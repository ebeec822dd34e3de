// The JavaScript side of the IPC bridge.
//
// kPageBridge runs in the page's own world and defines
// __DESKTOP_INTERNALS__.invoke(cmd, args, options). kRelay runs in an
// isolated world that only the top frame of an app page gets: it alone can
// reach the native message handler, so frames of other origins have no way
// to post to it. The two talk through DOM events on window carrying text.
#pragma once

namespace shell {

inline constexpr const char* kBridgeWorld = "quillory-bridge";
inline constexpr const char* kBridgeHandler = "quilloryIpc";

inline constexpr const char* kPageBridge = R"JS((() => {
  if (window.__DESKTOP_INTERNALS__) return;
  const pending = new Map();
  let nextId = 1;
  window.addEventListener('quillory-ipc-reply', (event) => {
    const detail = event.detail;
    if (typeof detail !== 'string') return;
    const sep = detail.indexOf(':');
    const id = Number(detail.slice(0, sep));
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    let answer;
    try {
      answer = JSON.parse(detail.slice(sep + 1));
    } catch (err) {
      call.reject(String(err));
      return;
    }
    if (Object.prototype.hasOwnProperty.call(answer, 'ok')) call.resolve(answer.ok);
    else call.reject(answer.err);
  });
  function invoke(cmd, args, options) {
    return new Promise((resolve, reject) => {
      let text;
      try {
        text = JSON.stringify(args ?? {});
      } catch (err) {
        reject(String(err));
        return;
      }
      const id = nextId++;
      const name = String(cmd);
      pending.set(id, { resolve, reject });
      // "id:length:" + name + arguments: the arguments' JSON is written once
      // and never parsed in the page, which matters for flows of many MiB.
      window.dispatchEvent(new CustomEvent('quillory-ipc-request', {
        detail: id + ':' + name.length + ':' + name + text,
      }));
    });
  }
  Object.defineProperty(window, '__DESKTOP_INTERNALS__', {
    value: Object.freeze({
      invoke,
      plugins: Object.freeze({ path: Object.freeze({ sep: '/', delimiter: ':' }) }),
    }),
    writable: false,
    configurable: false,
  });
})();)JS";

inline constexpr const char* kRelay = R"JS((() => {
  const handler = window.webkit.messageHandlers.quilloryIpc;
  window.addEventListener('quillory-ipc-request', (event) => {
    const detail = event.detail;
    if (typeof detail !== 'string') return;
    const idEnd = detail.indexOf(':');
    const lengthEnd = detail.indexOf(':', idEnd + 1);
    if (idEnd < 1 || lengthEnd < 0) return;
    const id = Number(detail.slice(0, idEnd));
    const length = Number(detail.slice(idEnd + 1, lengthEnd));
    if (!Number.isSafeInteger(id) || !Number.isSafeInteger(length) || length < 0) return;
    const cmd = detail.slice(lengthEnd + 1, lengthEnd + 1 + length);
    const args = detail.slice(lengthEnd + 1 + length);
    if (cmd.length !== length) return;
    const answer = (text) => window.dispatchEvent(
      new CustomEvent('quillory-ipc-reply', { detail: id + ':' + text }));
    handler.postMessage({ cmd, args }).then(
      answer,
      (err) => answer(JSON.stringify({ err: String((err && err.message) || err) })));
  });
})();)JS";

}  // namespace shell
