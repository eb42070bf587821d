  // Desktop side of every top-level document the application shows. It runs at document start,
  // after the one-line prelude that sets window.__pelWin, and before any script of the page. It
  // leaves the service's own pages as they are and only adds what the desktop needs.
  //
  // The build joins this file and the ones after it into one function that runs at once, so
  // everything declared here is shared by the later parts and invisible to the page.

  // A second injection into the same document (a re-run by native code) must add nothing twice.
  if (window.__pelmoraDesktop) return;
  window.__pelmoraDesktop = true;

  const SERVICE_HOST = "@PELMORA_SERVICE_HOST@";
  const SERVICE_ORIGIN = "@PELMORA_SERVICE_ORIGIN@";
  // Scheme and port are left to the native command grant; subdomains are other sites.
  const SERVICE_PAGE = String(location.hostname).toLowerCase() === SERVICE_HOST;

  // Every command is fire-and-forget: a refusal has nothing useful to tell the page, and where
  // there is no bridge (embedded frames) there is nobody to tell.
  function command(name, args) {
    const bridge = window.__DESKTOP_BRIDGE__;
    if (!bridge || typeof bridge.invoke !== "function") return;
    try {
      Promise.resolve(bridge.invoke(name, args)).catch(function () {});
    } catch (e) {
      // Same as a refusal.
    }
  }

  // Appended last to the inline style of the elements that must not take the page's font.
  const FONT = "font:500 14px/1.4 system-ui,-apple-system,'Segoe UI',sans-serif";

  // Styles go through the CSSOM rather than a style attribute, which a page's
  // content-security policy may forbid.
  function element(tag, css) {
    const el = document.createElement(tag);
    el.style.cssText = css;
    return el;
  }

  // ---- Toasts and connectivity notices (every page) ----

  function toast(text, ms) {
    const el = element(
      "div",
      "position:fixed;left:50%;bottom:24px;transform:translateX(-50%);z-index:2147483647;" +
        "background:#2B1D3A;color:#fff;padding:10px 16px;border-radius:10px;" +
        "box-shadow:0 8px 24px rgba(0,0,0,.18);max-width:80vw;pointer-events:none;" +
        // A file name is one long word: it wraps inside the toast rather than run off screen.
        "overflow-wrap:anywhere;" +
        FONT
    );
    // Read out by screen readers when they are free, without taking the user's place.
    el.setAttribute("role", "status");
    el.textContent = text == null ? "" : String(text);
    const host = document.body || document.documentElement;
    if (host) host.appendChild(el);
    if (typeof ms === "number" && ms) setTimeout(function () { el.remove(); }, ms);
    return el;
  }
  window.__pelmoraToast = toast;

  let offlineToast = null;
  window.addEventListener("offline", function () {
    // The engine may report the loss more than once; one notice is enough. A page that wiped
    // its body took the old notice with it, so that one no longer counts.
    if (offlineToast && offlineToast.isConnected) return;
    offlineToast = toast("Sin conexión a internet. Lo que hagas no se guardará hasta que vuelva.", 0);
  });
  window.addEventListener("online", function () {
    if (offlineToast) {
      offlineToast.remove();
      offlineToast = null;
    }
    toast("Conexión recuperada", 2500);
  });

  // The start page and outside pages get nothing more: this ends the whole script for them.
  if (!SERVICE_PAGE) return;

  // ---- Notifications ----

  // The service asks the browser for permission to notify; inside the application the system
  // announces new messages (and asks the user itself), so the page must see notifications as
  // allowed, and its own notifications must show nothing. Without a bridge there is no system
  // side, and the engine's API stays.
  if (window.__DESKTOP_BRIDGE__) {
    try {
      const Notification = function Notification() {};
      Notification.permission = "granted";
      Notification.requestPermission = function () {
        return Promise.resolve("granted");
      };
      Object.defineProperty(window, "Notification", {
        value: Notification,
        configurable: true,
        writable: true,
      });
    } catch (e) {
      // The engine's own API stays in place.
    }
  }

  // ---- Conversation opener and pop icon ----

  const LARGEST_ID = "18446744073709551615";

  // A conversation id (decimal digits as the service writes them, or a number) as a command
  // carries it: a plain number while a number holds it exactly, else a JSON number written with
  // every digit, which the native side reads whole. Null for what is no conversation id, or an
  // id this engine cannot carry whole: better nothing than another conversation.
  function conversationIdValue(id) {
    if (typeof id === "number") return Number.isSafeInteger(id) && id >= 0 ? id : null;
    const text = String(id);
    if (!/^\d+$/.test(text)) return null;
    const digits = text.replace(/^0+(?=\d)/, "");
    if (digits.length > LARGEST_ID.length) return null;
    if (digits.length === LARGEST_ID.length && digits > LARGEST_ID) return null;
    const value = Number(digits);
    if (Number.isSafeInteger(value)) return value;
    return typeof JSON.rawJSON === "function" ? JSON.rawJSON(digits) : null;
  }

  // Whether a conversation window can be asked for; false (and nothing asked) when the id
  // cannot be carried.
  function openConversation(id, name) {
    const value = conversationIdValue(id);
    if (value === null) return false;
    command("open_conversation", {
      id: value,
      title: name == null || name === "" ? null : String(name),
    });
    return true;
  }

  // A square open at its top-right corner with an arrow leaving it; takes its container's colour.
  // Built node by node: a page whose policy admits only trusted markup would refuse it as text.
  const SVG_NS = "http://www.w3.org/2000/svg";
  const POP_ICON = {
    attributes: {
      viewBox: "0 0 24 24",
      width: "18",
      height: "18",
      fill: "none",
      stroke: "currentColor",
      "stroke-width": "1.8",
      "stroke-linecap": "round",
      "stroke-linejoin": "round",
      "aria-hidden": "true",
    },
    paths: [
      "M13.5 6H5.25A2.25 2.25 0 0 0 3 8.25v10.5A2.25 2.25 0 0 0 5.25 21h10.5" +
        "A2.25 2.25 0 0 0 18 18.75V10.5",
      "M7.5 16.5 21 3m0 0h-5.25M21 3v5.25",
    ],
  };

  function popIcon() {
    const svg = document.createElementNS(SVG_NS, "svg");
    for (const name of Object.keys(POP_ICON.attributes)) {
      svg.setAttribute(name, POP_ICON.attributes[name]);
    }
    for (const d of POP_ICON.paths) {
      const path = document.createElementNS(SVG_NS, "path");
      path.setAttribute("d", d);
      svg.appendChild(path);
    }
    return svg;
  }
