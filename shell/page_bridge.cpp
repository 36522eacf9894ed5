#include "shell/page_bridge.h"

#include <algorithm>
#include <cstdint>
#include <functional>

#include "reader/utils/unicode.h"

namespace quillmoor::shell {

namespace {

// A call goes out as {cmd, args: JSON text} or {cmd, bytes64: base64 text}; the native side
// answers with the reply's JSON text, or with {mapped: token} for a large reply that the page's
// process holds as bytes (taken once with the token, read in place, decoded here), or fails
// with the rejection's JSON text as the error's message. Handlers of events stay in the page;
// the native side only knows their numbers.
constexpr std::string_view kScript = R"JS((function () {
  'use strict';
  if (window.quillmoor) return;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quillmoor;
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  const decodeUtf8 = TextDecoder.prototype.decode.bind(new TextDecoder());

  function fromReply(value) {
    if (typeof value === 'string') return JSON.parse(value);
    const take = window.__quillmoorTakeReply;
    const bytes = value && typeof take === 'function' ? take(String(value.mapped)) : null;
    if (!(bytes instanceof ArrayBuffer)) throw 'the reply could not be taken from the page\'s process';
    return JSON.parse(decodeUtf8(bytes));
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
  let nextHandler = 1;
  // An event comes once per page with its listeners here as [handler, listener] pairs; the
  // payload is parsed once and the one value goes to each handler. A handler that throws does
  // not keep the event from the others; its error is reported on its own.
  Object.defineProperty(window, '__quillmoorEvents', { value: Object.freeze({
    deliver: function (event, id, payloadText, listeners) {
      let payload;
      try { payload = JSON.parse(payloadText); } catch (_) { payload = payloadText; }
      for (const pair of listeners) {
        const run = handlers.get(pair[0]);
        if (!run) continue;
        try {
          run({ event: event, id: id, listener: pair[1], payload: payload });
        } catch (e) {
          setTimeout(function () { throw e; });
        }
      }
    }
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
)JS";

}  // namespace

std::string_view page_bridge_script() { return kScript; }

bool write_one_byte_wide(std::string_view text, const std::function<bool(std::string_view)>& write) {
  const auto wide = [](char c) { return static_cast<unsigned char>(c) >= 0x80; };
  if (std::find_if(text.begin(), text.end(), wide) == text.end() || !is_valid_utf8(text)) return write(text);
  static constexpr char kHex[] = "0123456789abcdef";
  static constexpr size_t kPieceBytes = size_t{1} << 20;
  const auto escape = [](std::string& out, uint32_t unit) {
    const char code[6] = {'\\', 'u', kHex[unit >> 12], kHex[(unit >> 8) & 0xF], kHex[(unit >> 4) & 0xF], kHex[unit & 0xF]};
    out.append(code, sizeof code);
  };
  std::string piece;
  piece.reserve(kPieceBytes + 16);
  size_t i = 0;
  while (i < text.size()) {
    const size_t ascii_end = std::min(text.size(), i + kPieceBytes - piece.size());
    const size_t next = static_cast<size_t>(std::find_if(text.begin() + static_cast<std::ptrdiff_t>(i),
                                                         text.begin() + static_cast<std::ptrdiff_t>(ascii_end), wide) -
                                            text.begin());
    piece.append(text.substr(i, next - i));
    i = next;
    if (i < text.size() && wide(text[i])) {
      uint32_t cp = 0;
      decode_utf8(text, i, cp);  // well-formed: checked above
      if (cp < 0x10000) {
        escape(piece, cp);
      } else {
        escape(piece, 0xD800 + ((cp - 0x10000) >> 10));
        escape(piece, 0xDC00 + ((cp - 0x10000) & 0x3FF));
      }
    }
    if (piece.size() >= kPieceBytes) {
      if (!write(piece)) return false;
      piece.clear();
    }
  }
  return piece.empty() || write(piece);
}

std::string one_byte_wide_reply(std::string json_text) {
  const auto wide = [](char c) { return static_cast<unsigned char>(c) >= 0x80; };
  if (std::find_if(json_text.begin(), json_text.end(), wide) == json_text.end()) return json_text;
  std::string out;
  out.reserve(json_text.size() + json_text.size() / 64);
  write_one_byte_wide(json_text, [&out](std::string_view piece) {
    out.append(piece);
    return true;
  });
  return out;
}

}  // namespace quillmoor::shell
