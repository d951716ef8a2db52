#pragma once
// The script a window's page gets before its own scripts run: window.__TEMBREL__ with
//   invoke(cmd, args) -> Promise of the answer (rejects with the error value),
//   listen(event, handler) -> Promise of the function that stops listening ("*" hears every
//     event), settled once the shell delivers the event to the page,
// over a message handler named "tembrel" whose reply is a JSON text {"ok":..,"value":..}. The shell
// hears of the first listener of an event and of the end of the last one: it delivers only the
// events that someone in the page listens to.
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
  const taken = new Map();  // event name -> Promise settled once the shell delivers it
  function listen(event, fn) {
    const name = String(event);
    if (!listeners.has(name)) {
      listeners.set(name, new Set());
      taken.set(name, invoke('shell:event.listen', { event: name }).catch(function () {}));
    }
    listeners.get(name).add(fn);
    let stopped = false;
    function stop() {
      const set = listeners.get(name);
      if (stopped || !set) return;
      stopped = true;
      set.delete(fn);
      if (set.size > 0) return;
      listeners.delete(name);
      taken.delete(name);
      invoke('shell:event.unlisten', { event: name }).catch(function () {});
    }
    return taken.get(name).then(function () { return stop; });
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
