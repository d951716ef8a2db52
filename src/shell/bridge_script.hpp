#pragma once
// The script a window's page gets before its own scripts run: window.__TEMBREL__ with
//   invoke(cmd, args) -> Promise of the answer (rejects with the error value),
//   listen(event, handler) -> function that stops listening ("*" hears every event),
// over a message handler named "tembrel" whose reply is a JSON text {"ok":..,"value":..}.
#include <string_view>

namespace tembrel::shell {

inline constexpr std::string_view kBridgeHandlerName = "tembrel";

inline constexpr std::string_view kBridgeScript = R"JS((function () {
  if (window.__TEMBREL__) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tembrel;
  const listeners = new Map();
  let nextId = 1;
  function invoke(cmd, args) {
    if (!handler) return Promise.reject('the command bridge is not available');
    const id = nextId++;
    const msg = JSON.stringify({ id: id, cmd: String(cmd), args: args === undefined ? {} : args });
    return handler.postMessage(msg).then(function (text) {
      const answer = JSON.parse(text);
      if (answer.ok) return answer.value;
      throw answer.value;
    });
  }
  function listen(event, fn) {
    const name = String(event);
    if (!listeners.has(name)) listeners.set(name, new Set());
    listeners.get(name).add(fn);
    invoke('shell:event.listen', { event: name }).catch(function () {});
    return function () {
      const set = listeners.get(name);
      if (set) set.delete(fn);
      invoke('shell:event.unlisten', { event: name }).catch(function () {});
    };
  }
  function dispatch(name, payloadText) {
    const payload = JSON.parse(payloadText);
    for (const key of [name, '*']) {
      const set = listeners.get(key);
      if (!set) continue;
      for (const fn of Array.from(set)) {
        try { key === '*' ? fn(name, payload) : fn({ event: name, payload: payload }); } catch (e) { console.error(e); }
      }
    }
  }
  Object.defineProperty(window, '__TEMBREL__', {
    value: Object.freeze({ invoke: invoke, listen: listen, _dispatch: dispatch }),
    writable: false, configurable: false
  });
})();)JS";

}  // namespace tembrel::shell
