/*
 * Holds the page's half of the bridge as a JavaScript template and fills in the token. In the
 * page, the window, clipboard, opener and other helpers all go through invoke, which posts one
 * message to the host and settles its promise from the reply. Traffic the other way enters through
 * dispatch, which parses the payload once and hands it either to the one Channel whose id it names
 * or to the handlers registered for that event. The script does nothing outside the top frame of
 * the app's own address, without the message handler, or when it has already run in that page.
 */
#include "platform/gtk/bridge_script.h"

namespace bv::platform {
namespace {

// A call goes out as one text, "token\nname\nargs", or as {t, n, a} when the
// name holds a line feed. A result arrives as its JSON text ('' for none); a
// refusal rejects the message's promise with the refusal text. Events arrive
// through __BRIVANE_IPC__.dispatch with the payload as JSON text and reach
// the listeners in order.
constexpr const char* kScript = R"JS((() => {
  'use strict';
  if (window.top !== window || location.protocol !== 'bv:' || location.host !== 'localhost') return;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.brivane;
  if (!channel || window.__BRIVANE_IPC__) return;
  const post = channel.postMessage.bind(channel);
  const TOKEN = '@TOKEN@';

  // Made once: a call allocates no handlers of its own.
  const result = (r) => (r === '' ? null : JSON.parse(r));
  const refusal = (e) => {
    throw new Error(typeof e === 'string' ? e : e && typeof e.message === 'string' ? e.message : String(e));
  };
  const prefix = TOKEN + '\n';

  function invoke(name, args) {
    let text;
    try {
      text = JSON.stringify(args === undefined || args === null ? {} : args);
    } catch (e) {
      return Promise.reject(new Error(String((e && e.message) || e)));
    }
    const n = String(name);
    const a = text === undefined ? '{}' : text;
    return post(n.includes('\n') ? { t: TOKEN, n, a } : prefix + n + '\n' + a).then(result, refusal);
  }

  const listeners = new Map(); // event -> Map(id -> handler)
  let nextId = 1;

  // A channel passed as a command argument travels as {"__bv_channel__": id};
  // the host sends its values as the event "__bv_channel__" {id, message}.
  const channels = new Map(); // id -> Channel
  let nextChannelId = 1;
  class Channel {
    constructor(onmessage) {
      this.id = nextChannelId++;
      this.onmessage = typeof onmessage === 'function' ? onmessage : () => {};
      channels.set(this.id, this);
    }
    toJSON() {
      return { __bv_channel__: this.id };
    }
  }

  function dispatch(event, payloadText) {
    const isChannel = event === '__bv_channel__';
    const handlers = listeners.get(event);
    if (!isChannel && (!handlers || handlers.size === 0)) return;
    let payload;
    try {
      payload = JSON.parse(payloadText);
    } catch (e) {
      console.error('[bridge] bad payload for ' + event);
      return;
    }
    if (isChannel) {
      const ch = payload && channels.get(payload.id);
      try {
        if (ch) ch.onmessage(payload.message);
      } catch (e) {
        console.error(e);
      }
      return;
    }
    for (const [id, handler] of Array.from(handlers)) {
      try {
        handler({ event, id, payload });
      } catch (e) {
        console.error(e);
      }
    }
  }

  function unlistenNow(event, id) {
    const handlers = listeners.get(event);
    if (handlers && handlers.delete(id) && handlers.size === 0) listeners.delete(event);
  }

  function listen(event, handler) {
    if (typeof handler !== 'function') return Promise.reject(new Error('handler must be a function'));
    const name = String(event);
    const id = nextId++;
    if (!listeners.has(name)) listeners.set(name, new Map());
    listeners.get(name).set(id, handler);
    return invoke('event.listen', { event: name }).then(
      () => () => {
        unlistenNow(name, id);
        invoke('event.unlisten', { event: name, eventId: id }).catch(() => {});
      },
      (e) => {
        unlistenNow(name, id);
        throw e;
      },
    );
  }

  const op = (name, args) => invoke(name, args);
  const api = {
    invoke,
    listen,
    Channel,
    convertFileSrc: (path) => 'bvfile://localhost/' + encodeURIComponent(String(path)),
    window: Object.freeze({
      minimize: () => op('window.minimize'),
      toggleMaximize: () => op('window.toggle_maximize'),
      close: () => op('window.close'),
      startDragging: () => op('window.start_dragging'),
      isMaximized: () => op('window.is_maximized'),
      requestUserAttention: (kind) => op('window.request_user_attention', { value: kind === undefined ? null : kind }),
      setBackgroundColor: (color) => op('webview.set_background_color', { color: color === undefined ? null : color }),
      setTheme: (theme) => op('window.set_theme', { theme: theme === undefined ? null : theme }),
    }),
    app: Object.freeze({ getVersion: () => op('app.version') }),
    autostart: Object.freeze({
      enable: () => op('autostart.enable'),
      disable: () => op('autostart.disable'),
      isEnabled: () => op('autostart.is_enabled'),
    }),
    clipboard: Object.freeze({ writeText: (text) => op('clipboard.write_text', { text: String(text) }) }),
    opener: Object.freeze({
      openUrl: (url) => op('opener.open_url', { url: String(url) }),
      openPath: (path) => op('opener.open_path', { path: String(path) }),
      revealItemInDir: (path) => op('opener.reveal_item_in_dir', { path: String(path) }),
    }),
  };

  const define = (name, value) =>
    Object.defineProperty(window, name, { value: Object.freeze(value), writable: false, configurable: false, enumerable: false });
  define('__BRIVANE_IPC__', { invoke, dispatch });
  define('__BRIVANE__', api);

  // Title bar: a left-button press on an element carrying data-bv-drag-region
  // moves the window; a double press toggles maximize.
  window.addEventListener(
    'mousedown',
    (e) => {
      if (e.button !== 0 || !(e.target instanceof Element) || !e.target.hasAttribute('data-bv-drag-region')) return;
      e.preventDefault();
      op(e.detail === 2 ? 'window.internal_toggle_maximize' : 'window.start_dragging').catch((err) => console.warn(String(err)));
    },
    true,
  );
})();
)JS";

}  // namespace

// Some orders inside the script must be kept. listen stores the handler before it calls the host,
// so an event that arrives ahead of the reply still reaches it, and it removes the handler again
// if the host refuses. dispatch walks a copy of the handler map, so a handler may add or remove
// listeners without changing the pass under way. Each handler runs in its own try block, so one
// that throws does not keep the event from the next.
std::string bridge_script(const std::string& token) {
  // Works on a copy, so the template keeps its mark and each call can bind another token. The
  // message handler name inside the template is written out by hand and has to stay equal to
  // kBridgeHandlerName, or the script finds no channel and returns before defining anything.
  std::string s = kScript;
  const std::string mark = "@TOKEN@";
  // Replaces the first mark only, so the template must hold it once; without it, find gives npos
  // and replace throws std::out_of_range. The token lands as it is inside a single-quoted
  // JavaScript string and becomes the first line of a call, so it must hold no quote, backslash or
  // line feed, which hex text satisfies. With the token ab12, asking for the app version posts the
  // three lines ab12, app.version and {}.
  s.replace(s.find(mark), mark.size(), token);
  return s;
}

}  // namespace bv::platform
