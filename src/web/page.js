// Desktop side of every top-level document the application shows. It runs at document start,
// after the one-line prelude that sets window.__pelWin, and before any script of the page. It
// leaves the service's own pages as they are and only adds what the desktop needs.
(function () {
  "use strict";

  // A second injection into the same document (a re-run by native code) must add nothing twice.
  if (window.__pelmoraDesktop) return;
  window.__pelmoraDesktop = true;

  const SERVICE_HOST = "@PELMORA_SERVICE_HOST@";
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
        FONT
    );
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

  // The start page and outside pages get nothing more.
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

  function openConversation(id, name) {
    command("open_conversation", {
      id: Number(id),
      title: name == null || name === "" ? null : String(name),
    });
  }

  // A square open at its top-right corner with an arrow leaving it; takes its container's colour.
  const POP_ICON =
    '<svg viewBox="0 0 24 24" width="18" height="18" fill="none" stroke="currentColor" ' +
    'stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">' +
    '<path d="M13.5 6H5.25A2.25 2.25 0 0 0 3 8.25v10.5A2.25 2.25 0 0 0 5.25 21h10.5' +
    'A2.25 2.25 0 0 0 18 18.75V10.5"/>' +
    '<path d="M7.5 16.5 21 3m0 0h-5.25M21 3v5.25"/></svg>';

  // ---- New-message banner ----

  window.__pelmoraBanner = function (id, name, text) {
    const previous = document.getElementById("pel-banner");
    if (previous) previous.remove();

    const card = element(
      "div",
      "position:fixed;top:16px;right:16px;z-index:2147483647;width:340px;background:#fff;" +
        "color:#2B1D3A;border-radius:14px;box-shadow:0 12px 32px rgba(43,29,58,.22);" +
        "padding:14px 14px 12px 16px;border:1px solid #F1E6DC;" +
        FONT
    );
    card.id = "pel-banner";

    // The right padding keeps the name clear of the close button.
    const title = element("div", "font-weight:700;margin-bottom:2px;padding-right:22px");
    title.textContent = "Nuevo mensaje de " + (name == null ? "" : String(name));

    const body = element(
      "div",
      "color:#6B5F75;font-size:13px;overflow:hidden;display:-webkit-box;" +
        "-webkit-box-orient:vertical;-webkit-line-clamp:2"
    );
    body.textContent = text == null ? "" : String(text);

    const row = element("div", "display:flex;gap:8px;margin-top:10px");
    const open = element(
      "button",
      "border:none;border-radius:9px;padding:7px 12px;background:#FB5D52;color:#fff;" +
        "font-weight:600;cursor:pointer;" +
        FONT
    );
    open.textContent = "Abrir conversación";
    open.addEventListener("click", function () {
      openConversation(id, name);
      card.remove();
    });
    row.appendChild(open);

    const close = element(
      "button",
      "position:absolute;top:8px;right:10px;border:none;background:none;color:#9A8FA3;" +
        "font-size:18px;cursor:pointer"
    );
    close.textContent = "\u00d7";
    close.setAttribute("aria-label", "Cerrar");
    close.addEventListener("click", () => card.remove());

    card.append(title, body, row, close);
    // Native code calls this after the page has loaded; should a call come before there is a
    // body, the card goes where a toast would, rather than being lost.
    (document.body || document.documentElement).appendChild(card);

    // Bound to this card only, so a leftover timer never takes a later banner with it.
    setTimeout(() => card.remove(), 15000);
  };

  // ---- Pop-out affordances and the inbox poller follow here (service pages only). ----
})();
