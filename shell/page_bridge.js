// The page's side of the bridge, run in every page before the page's own scripts.
//
// A call goes out as {cmd, args: JSON text} or {cmd, bytes64: base64 text} through the function the
// page's process gives the app's page (it counts and stamps the call there); the native side
// answers with the reply's JSON text, or with {mapped: token} for a large reply that the page's
// process holds already parsed (taken once with the token), or fails with the rejection's JSON
// text as the error's message. Handlers of events stay in the page; the native side only knows
// their numbers.
(function () {
  'use strict';
  if (window.quillmoor) return;
  // Given by the page's process to the app's own page only; elsewhere there is no bridge.
  const post = window.__quillmoorInvoke;
  if (typeof post !== 'function') return;

  // A mapped reply comes from the page's process already parsed: the reply, then the pieces of
  // its rows that went ahead of it, which fill its records in order.
  function fromReply(value) {
    if (typeof value === 'string') return JSON.parse(value);
    const take = window.__quillmoorTakeReply;
    const parts = value && typeof take === 'function' ? take(String(value.mapped)) : null;
    if (!Array.isArray(parts) || parts.length === 0) throw 'the reply could not be taken from the page\'s process';
    const reply = parts[0];
    if (parts.length > 1) {
      const records = reply.records;
      for (let p = 1; p < parts.length; p++) {
        const rows = parts[p];
        for (let i = 0; i < rows.length; i++) records.push(rows[i]);
      }
    }
    return reply;
  }

  function fromRejection(error) {
    const text = error && typeof error.message === 'string' ? error.message : String(error);
    try { return JSON.parse(text); } catch (_) { return text; }
  }

  function base64(bytes) {
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) {
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(text);
  }

  function invoke(cmd, args) {
    let message;
    try {
      if (typeof cmd !== 'string') throw new TypeError('the command name must be a string');
      if (args instanceof Uint8Array) message = { cmd: cmd, bytes64: base64(args) };
      else if (args instanceof ArrayBuffer) message = { cmd: cmd, bytes64: base64(new Uint8Array(args)) };
      else message = { cmd: cmd, args: JSON.stringify(args === undefined ? {} : args) };
    } catch (e) {
      return Promise.reject(String(e && e.message !== undefined ? e.message : e));
    }
    return post(message).then(fromReply, function (e) { throw fromRejection(e); });
  }

  const handlers = new Map();
  // Numbered from a random start: an event on its way to the page before this one (delivered
  // after it came) names handlers this page never made.
  let nextHandler = crypto.getRandomValues(new Uint32Array(1))[0] * 1024 + 1;
  // An event comes once per page with its listeners here as [handler, listener] pairs, its payload
  // as JSON text (deliver) or already parsed by the page's process from the bytes it was handed
  // (deliverParsed), so that no copy of a large text is made in the page's heap. The one value goes
  // to each handler. A handler that throws does not keep the event from the others; its error is
  // reported on its own.
  function run(event, id, payload, listeners) {
    for (const pair of listeners) {
      const handler = handlers.get(pair[0]);
      if (!handler) continue;
      try {
        handler({ event: event, id: id, listener: pair[1], payload: payload });
      } catch (e) {
        setTimeout(function () { throw e; });
      }
    }
  }
  Object.defineProperty(window, '__quillmoorEvents', { value: Object.freeze({
    deliver: function (event, id, payloadText, listeners) {
      let payload;
      try { payload = JSON.parse(payloadText); } catch (_) { payload = payloadText; }
      run(event, id, payload, listeners);
    },
    deliverParsed: run
  }) });

  function listen(event, handler) {
    if (typeof handler !== 'function') return Promise.reject('the handler must be a function');
    const id = nextHandler++;
    handlers.set(id, handler);
    return invoke('plugin:event|listen', { event: event, handler: id }).then(function (listener) {
      return function () {
        handlers.delete(id);
        return invoke('plugin:event|unlisten', { event: event, listener: listener });
      };
    }, function (e) { handlers.delete(id); throw e; });
  }

  function payloadText(payload) { return JSON.stringify(payload === undefined ? null : payload); }

  function emit(event, payload) {
    return invoke('plugin:event|emit', { event: event, payload: payloadText(payload) });
  }

  function emitTo(target, event, payload) {
    return invoke('plugin:event|emit_to', { target: target, event: event, payload: payloadText(payload) });
  }

  // Elements marked data-quillmoor-drag-region move the window when pressed and toggle its
  // maximised state on a double click, through the window family's commands.
  document.addEventListener('mousedown', function (e) {
    const region = e.target instanceof Element ? e.target.closest('[data-quillmoor-drag-region]') : null;
    if (!region || e.button !== 0) return;
    const command = e.detail === 2 ? 'plugin:window|internal_toggle_maximize' : 'plugin:window|start_dragging';
    invoke(command, {}).catch(function () {});
  });

  Object.defineProperty(window, 'quillmoor', {
    value: Object.freeze({ invoke: invoke, listen: listen, emit: emit, emitTo: emitTo }),
    enumerable: true
  });
})();
