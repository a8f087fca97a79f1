/*
 * Holds the page, style sheet and script with which a browser shows the machine's screen and sends
 * input back. The page supplies the empty elements, the sheet their looks, and the script fills
 * them from the description it fetches from "screen". Each message on the "events" stream makes
 * the script fetch again, and clicks, keys and answers go out as JSON posts to "act". The three
 * texts share element ids and class names, so a name changed in one must change in the others.
 */
#include "mirror_assets.h"

namespace winsim::tool::mirror {

// The sheet and the script are named relative to the page, so all three work under any path
// prefix; the script derives its own base from the page's address in the same way, "/a/b" giving
// "/a/". `defer` runs the script only after the body is parsed, because it looks up "screen",
// "view" and "tray" at once. "screen" sits inside "view" because a CSS transform does not change
// the space an element takes: the script scales the inner one and gives the outer one the scaled
// size.
const char kScreenPage[] = R"MIRROR(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>winsim screen</title>
<link rel="stylesheet" href="screen.css"><script src="mirror.js" defer></script></head>
<body><div id="view"><div id="screen"></div></div><div id="tray"></div></body></html>
)MIRROR";

// The script gives each window the class "window" and its kind: "frame", "page" or "box".
// `border-box` keeps a frame's border inside the rectangle set by the script. The origin at 0 0
// makes a scaled screen shrink towards its top left corner, where "view" clips it: a screen of
// 1920 by 1080 in a browser 960 wide gets scale 0.5 and a view of 960 by 540. Boxes ignore the
// window's rectangle and are centred; `.window.box` overrides the absolute position of `.window`
// because it is the more specific selector.
const char kScreenSheet[] = R"MIRROR(body { margin: 0; background: #3a4a5a; font: 13px sans-serif; }
#view { overflow: hidden; margin: 0 auto; }
#screen { position: relative; overflow: hidden; background: #4a6a8a; transform-origin: 0 0; }
.window { position: absolute; box-sizing: border-box; overflow: hidden; background: #fff; }
.window.frame { border: 1px solid #223; background: #dde; }
.window > iframe { border: 0; width: 100%; height: 100%; display: block; }
.window.box { position: fixed; left: 50%; top: 40%; transform: translate(-50%, -50%); min-width: 320px;
  border: 1px solid #223; box-shadow: 0 4px 16px #0008; }
.box .caption { background: #2b5797; color: #fff; padding: 6px 10px; }
.box .text { margin: 16px 12px; white-space: pre-wrap; }
.box .buttons { text-align: right; padding: 8px 12px; background: #eee; }
.box button { margin-left: 8px; min-width: 72px; }
#screen > .empty { color: #fff; margin: 0; padding: 16px; font-size: 16px; }
#tray { display: flex; justify-content: flex-end; gap: 6px; padding: 4px; background: #1b2633; min-height: 24px; }
#tray button { max-width: 220px; overflow: hidden; text-overflow: ellipsis; white-space: nowrap; }
#tray .balloon { color: #fff; padding: 2px 6px; }
#tray .note { color: #c8d2dc; padding: 2px 6px; margin-right: auto; }
)MIRROR";

// Windows are kept under process, handle and kind, so a changed kind builds a new element.
// Positions are relative to the screen's corner: left 100 on a screen starting at -1920 lands at
// 2020px. A page reloads only when its revision changes; -1 at the start forces the first load,
// and the focused handle is noted before the reload to be focused again after it. `winsimHooked`
// keeps a document from sending each input twice. Several events during one fetch set `again` and
// cause a single further fetch. Typed and pasted "{" are left out, since braces mark key names
// such as {ENTER}.
const char kScript[] = R"MIRROR('use strict';
// Draws the machine's screen from the server's description and sends input
// back. Every window's page is an inline frame of this origin; its elements
// carry "winsim-handle", by which clicks and keys name them.
(() => {
  const base = location.pathname.replace(/[^/]*$/, '');
  const shown = new Map();
  const keyNames = { Backspace: '{BACK}', Delete: '{DELETE}', Enter: '{ENTER}', Tab: '{TAB}' };
  let running = null;
  let again = false;

  const send = (request) => fetch(base + 'act', {
    method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(request),
  });

  const handleOf = (node) => {
    const element = node && node.closest ? node.closest('[winsim-handle]') : null;
    return element ? Number(element.getAttribute('winsim-handle')) : 0;
  };

  // Hooks each document the frame comes to show as soon as it is there,
  // while it still loads: a click does not wait for the page's images. The
  // frame's last watch is the one that looks.
  const watch = (frame, target) => {
    const look = () => {
      if (!frame.isConnected || !frame.src || frame.winsimLook !== look) return;
      const doc = frame.contentDocument;
      const current = doc && doc.URL === frame.src;
      if (current) hook(doc, target);
      if (!current || doc.readyState !== 'complete') requestAnimationFrame(look);
    };
    frame.winsimLook = look;
    look();
  };

  // A drop-down select (one that is no list) shows its current option alone.
  // A click opens the list of its options over the page, as the browser's own
  // drop-down would; a choice there clicks that option in the window. On the
  // focused select the arrow keys, Home and End choose the next, previous,
  // first or last option that takes input; Enter, Space, F4 or Alt+Down open
  // or close the list, Escape closes it.
  const dropDownOf = (node) =>
    node && node.closest ? node.closest('winsim-select:not([multiple]):not([size])') : null;
  const optionsOf = (select) =>
    [...select.querySelectorAll('winsim-option')].filter((o) => o.closest('winsim-select') === select);
  const takesInput = (option) => !option.closest('[state-disabled]');
  const focusable = (doc) => {
    for (const select of doc.querySelectorAll('winsim-select'))
      if (!select.hasAttribute('tabindex')) select.tabIndex = 0;
  };

  const closeList = (doc) => {
    const list = doc.querySelector('[winsim-list]');
    if (list) list.remove();
    return list;
  };

  const openList = (select) => {
    const doc = select.ownerDocument;
    const view = doc.defaultView;
    const shown = view.getComputedStyle(select);
    const list = doc.createElement('div');
    list.setAttribute('winsim-list', '');
    list.winsimSelect = select;
    // The select keeps the focus, and with it the keys, while the list is used.
    list.addEventListener('mousedown', (event) => event.preventDefault());
    Object.assign(list.style, {
      position: 'fixed', zIndex: '2147483647', boxSizing: 'border-box', overflowY: 'auto',
      background: '#fff', color: '#000', border: '1px solid #767676', boxShadow: '0 2px 8px #0006',
      fontFamily: shown.fontFamily, fontSize: shown.fontSize, cursor: 'default',
    });
    const options = optionsOf(select);
    const current = options.find((o) => o.hasAttribute('state-current')) || options[0];
    for (const option of options) {
      const item = doc.createElement('div');
      item.textContent = option.textContent;
      item.style.padding = '3px 8px';
      item.style.whiteSpace = 'nowrap';
      if (option === current) item.style.background = '#cde';
      if (takesInput(option)) {
        item.setAttribute('winsim-handle', option.getAttribute('winsim-handle'));
        item.addEventListener('pointerenter', () => { item.style.outline = '1px dotted #000'; });
        item.addEventListener('pointerleave', () => { item.style.outline = ''; });
      } else {
        item.style.color = '#888';
      }
      list.appendChild(item);
    }
    (doc.body || doc.documentElement).appendChild(list);
    // Below the select where it fits, else above it where there is more room.
    const at = select.getBoundingClientRect();
    const room = view.innerHeight;
    list.style.left = Math.max(0, Math.min(at.left, view.innerWidth - list.offsetWidth)) + 'px';
    list.style.minWidth = at.width + 'px';
    const below = room - at.bottom;
    const above = at.top;
    if (list.offsetHeight <= below || below >= above) {
      list.style.top = at.bottom + 'px';
      list.style.maxHeight = below + 'px';
    } else {
      list.style.top = Math.max(0, at.top - list.offsetHeight) + 'px';
      list.style.maxHeight = above + 'px';
    }
  };

  // Handles a key on a drop-down select; whether it was one of its keys.
  const selectKey = (select, event, target) => {
    const doc = select.ownerDocument;
    const key = event.key;
    if (key === 'Escape') return !!closeList(doc);
    if (key === 'Enter' || key === ' ' || key === 'F4' || (key === 'ArrowDown' && event.altKey)) {
      if (!closeList(doc)) openList(select);
      return true;
    }
    const options = optionsOf(select).filter(takesInput);
    if (!options.length || !['ArrowDown', 'ArrowUp', 'Home', 'End'].includes(key)) return false;
    closeList(doc);
    const at = options.findIndex((o) => o.hasAttribute('state-current'));
    const index = key === 'Home' ? 0 : key === 'End' ? options.length - 1
      : Math.max(0, Math.min(options.length - 1, at < 0 ? 0 : at + (key === 'ArrowDown' ? 1 : -1)));
    const element = Number(options[index].getAttribute('winsim-handle'));
    if (index !== at) send({ ...target, verb: 'click', element });
    return true;
  };

  // Listens to a page and to the pages of its frames.
  const hook = (doc, target) => {
    if (!doc || doc.winsimHooked) return;
    doc.winsimHooked = true;
    doc.addEventListener('click', (event) => {
      event.preventDefault();
      const open = closeList(doc);
      const select = dropDownOf(event.target);
      if (select) {
        if (!select.closest('[state-disabled]') && (!open || open.winsimSelect !== select)) openList(select);
        return;
      }
      const element = handleOf(event.target);
      if (element) send({ ...target, verb: 'click', element });
    }, true);
    doc.addEventListener('keydown', (event) => {
      const select = dropDownOf(event.target);
      if (select && !event.ctrlKey && !event.metaKey) {
        if (selectKey(select, event, target)) event.preventDefault();
        return;
      }
      const element = handleOf(event.target);
      if (!element || event.ctrlKey || event.metaKey || event.altKey) return;
      const keys = keyNames[event.key] || (event.key.length === 1 && event.key !== '{' ? event.key : '');
      if (!keys) return;
      event.preventDefault();
      send({ ...target, verb: 'keys', element, keys });
    }, true);
    doc.addEventListener('paste', (event) => {
      event.preventDefault();
      const element = handleOf(event.target);
      const text = event.clipboardData ? event.clipboardData.getData('text') : '';
      if (element && text) send({ ...target, verb: 'keys', element, keys: text.replace(/[{\r\n]/g, '') });
    }, true);
    doc.addEventListener('beforeinput', (event) => event.preventDefault(), true);
    doc.addEventListener('submit', (event) => event.preventDefault(), true);
    const frames = () => {
      for (const frame of doc.querySelectorAll('iframe')) {
        if (frame.winsimWatched) continue;
        frame.winsimWatched = true;
        frame.addEventListener('load', () => hook(frame.contentDocument, target));
        watch(frame, target);
      }
    };
    const ready = () => {
      frames();
      focusable(doc);
    };
    doc.addEventListener('DOMContentLoaded', ready);
    ready();
  };

  const focusedHandle = (doc) => {
    let element = doc && doc.activeElement;
    while (element && element.tagName === 'IFRAME' && element.contentDocument)
      element = element.contentDocument.activeElement;
    return element ? element.getAttribute('winsim-handle') : null;
  };

  const refocus = (doc, handle) => {
    if (!doc || !handle) return;
    const element = doc.querySelector('[winsim-handle="' + handle + '"]');
    if (element) {
      focusable(doc);
      element.focus();
      return;
    }
    for (const frame of doc.querySelectorAll('iframe')) {
      frame.addEventListener('load', () => refocus(frame.contentDocument, handle), { once: true });
      refocus(frame.contentDocument, handle);
    }
  };

  const create = (window) => {
    const div = document.createElement('div');
    div.className = 'window ' + window.kind;
    div.dataset.window = window.window;
    div.dataset.pid = String(window.pid);
    div.title = window.title;
    const target = { pid: window.pid, window: window.window };
    const view = { div, target, revision: -1 };
    if (window.kind === 'page') {
      const frame = document.createElement('iframe');
      frame.addEventListener('load', () => refocus(frame.contentDocument, view.focus));
      div.appendChild(frame);
      view.frame = frame;
    } else if (window.kind === 'box') {
      const caption = document.createElement('div');
      caption.className = 'caption';
      caption.textContent = window.title;
      const text = document.createElement('div');
      text.className = 'text';
      text.textContent = window.text;
      const buttons = document.createElement('div');
      buttons.className = 'buttons';
      for (const button of window.buttons) {
        const element = document.createElement('button');
        element.textContent = button.label;
        element.dataset.button = String(button.id);
        element.addEventListener('click', () => send({ ...target, verb: 'answer', button: button.id }));
        buttons.appendChild(element);
      }
      div.append(caption, text, buttons);
    }
    return view;
  };

  const place = (view, window, screen) => {
    const style = view.div.style;
    style.zIndex = String(window.layer + 1);
    if (window.kind === 'box') return;
    style.left = (window.rect.left - screen.left) + 'px';
    style.top = (window.rect.top - screen.top) + 'px';
    style.width = Math.max(0, window.rect.right - window.rect.left) + 'px';
    style.height = Math.max(0, window.rect.bottom - window.rect.top) + 'px';
  };

  const drawTray = (icons, shell) => {
    const tray = document.getElementById('tray');
    tray.replaceChildren();
    if (!shell) {
      const note = document.createElement('span');
      note.className = 'note';
      note.textContent = 'No desktop shell runs, so there is no notification area: ' +
        '"winsim run explorer.exe" (left running) starts one.';
      tray.appendChild(note);
    }
    for (const icon of icons) {
      const button = document.createElement('button');
      button.textContent = icon.tip || 'icon ' + icon.id;
      button.dataset.window = icon.window;
      const target = { pid: icon.pid, window: icon.window, verb: 'tray-click', id: icon.id };
      button.addEventListener('click', () => send({ ...target, button: 'left' }));
      button.addEventListener('contextmenu', (event) => {
        event.preventDefault();
        send({ ...target, button: 'right' });
      });
      tray.appendChild(button);
      if (icon.balloonText) {
        const balloon = document.createElement('span');
        balloon.className = 'balloon';
        balloon.textContent = (icon.balloonTitle ? icon.balloonTitle + ': ' : '') + icon.balloonText;
        tray.appendChild(balloon);
      }
    }
  };

  // The screen as wide as the browser's window at most: scaled down when
  // wider, centred when narrower.
  let size = null;
  const fit = () => {
    if (!size) return;
    const root = document.getElementById('screen');
    const scale = Math.min(1, innerWidth / size.width);
    root.style.width = size.width + 'px';
    root.style.height = size.height + 'px';
    root.style.transform = scale < 1 ? 'scale(' + scale + ')' : '';
    const view = document.getElementById('view');
    view.style.width = Math.floor(size.width * scale) + 'px';
    view.style.height = Math.floor(size.height * scale) + 'px';
    document.body.dataset.scale = String(scale);
  };
  addEventListener('resize', fit);

  const draw = (description) => {
    const screen = description.screen;
    const root = document.getElementById('screen');
    size = { width: screen.right - screen.left, height: screen.bottom - screen.top };
    const seen = new Set();
    for (const window of description.windows) {
      const key = window.pid + ':' + window.window + ':' + window.kind;
      seen.add(key);
      let view = shown.get(key);
      if (!view) {
        view = create(window);
        shown.set(key, view);
        root.appendChild(view.div);
      }
      place(view, window, screen);
      if (view.frame && view.revision !== window.revision) {
        view.revision = window.revision;
        view.focus = focusedHandle(view.frame.contentDocument);
        view.frame.src = base + 'w/' + window.pid + '/' + window.window + '/page?r=' + window.revision;
        watch(view.frame, view.target);
      }
    }
    for (const [key, view] of shown) {
      if (seen.has(key)) continue;
      view.div.remove();
      shown.delete(key);
    }
    root.querySelector(':scope > .empty')?.remove();
    if (!shown.size) {
      const empty = document.createElement('p');
      empty.className = 'empty';
      empty.textContent = 'no visible windows';
      root.appendChild(empty);
    }
    drawTray(description.tray, description.shell);
    fit();
    document.body.dataset.drawn = String(Number(document.body.dataset.drawn || 0) + 1);
  };

  // One look at a time; a change meanwhile asks for one more.
  const refresh = () => {
    if (running) {
      again = true;
      return;
    }
    running = fetch(base + 'screen').then((reply) => (reply.ok ? reply.json() : null)).then((description) => {
      if (description) draw(description);
    }).catch(() => {}).finally(() => {
      running = null;
      if (again) {
        again = false;
        refresh();
      }
    });
  };

  new EventSource(base + 'events').onmessage = refresh;
  refresh();
})();
)MIRROR";

}  // namespace winsim::tool::mirror
