#pragma once
// The script a window's page gets before its own scripts run: window.__TEMBREL__ with
//   invoke(cmd, args) -> Promise of the answer (rejects with the error value),
//   listen(event, handler) -> Promise of the function that stops listening ("*" hears every
//     event), settled once the shell delivers the event to the page,
// over a message handler named "tembrel". The shell answers a call by handing the page the JSON text
// {"id":..,"ok":..,"value":..} (_answer), not through the message's own reply: the
// answer may come long after the call, when the script engine no longer has what it read the call
// into. Ids start at random in each page, so an answer meant for an earlier page matches none. The
// shell hears of the first listener of an event and of the end of the last one: it delivers only
// the events that someone in the page listens to.
#include <string_view>

namespace tembrel::shell {

inline constexpr std::string_view kBridgeHandlerName = "tembrel";

// The one function body through which the shell hands a page an event (_dispatch) or an answer
// (_answer): its texts come as the arguments kind ("event" or "answer"), name and payload, never
// inside the script's own text, so that the engine compiles it once for all deliveries.
inline constexpr std::string_view kBridgeDeliverBody =
    "const t = window.__TEMBREL__;"
    "if (t) { if (kind === 'answer') t._answer(payload); else t._dispatch(name, payload); }";

inline constexpr std::string_view kBridgeScript = R"JS((function () {
  if (window.__TEMBREL__) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tembrel;
  const listeners = new Map();
  const waiting = new Map();  // call id -> its promise's settlers
  let nextId = 1 + Math.floor(Math.random() * 1099511627776);
  function invoke(cmd, args) {
    if (!handler) return Promise.reject('the command bridge is not available');
    const id = nextId++;
    const msg = JSON.stringify({ id: id, cmd: String(cmd), args: args === undefined ? {} : args });
    return new Promise(function (resolve, reject) {
      waiting.set(id, { resolve: resolve, reject: reject });
      function failed(e) { if (waiting.delete(id)) reject(String(e)); }
      try {
        const sent = handler.postMessage(msg);
        if (sent && typeof sent.then === 'function') sent.then(undefined, failed);
      } catch (e) { failed(e); }
    });
  }
  function answer(text) {
    const a = JSON.parse(text);
    const call = waiting.get(a.id);
    if (!call) return;
    waiting.delete(a.id);
    if (a.ok) call.resolve(a.value); else call.reject(a.value);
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
    value: Object.freeze({ invoke: invoke, listen: listen, _dispatch: dispatch, _answer: answer }),
    writable: false, configurable: false
  });
})();)JS";

}  // namespace tembrel::shell
