// The toast of a saved download, with "Abrir" (when offered) and "Mostrar en la carpeta". The
// web-process extension evaluates this in a script world of its own: the page's scripts share
// the document with it but none of its functions, prototypes or timers, so nothing a page
// redefines reaches it. The buttons live in a closed shadow root that no page script can open,
// and only events the engine marks as the user's own act. The result is a function that shows
// one toast; act(action, address) is native, and holds the download's token itself.
(function (text, ms, offerOpen, act) {
  "use strict";

  const FONT_FAMILY = "system-ui,-apple-system,'Segoe UI',sans-serif";

  // Styles go through the CSSOM rather than a style attribute or sheet, which a page's
  // content-security policy may forbid.
  function element(tag, css) {
    const el = document.createElement(tag);
    el.style.cssText = css;
    return el;
  }

  // Placed as every toast is, but it takes the pointer: its buttons must be reachable.
  const host = element(
    "div",
    "position:fixed;left:50%;bottom:24px;transform:translateX(-50%);z-index:2147483647;" +
      "background:#2B1D3A;color:#fff;padding:10px 16px 12px;border-radius:10px;" +
      "box-shadow:0 8px 24px rgba(0,0,0,.18);max-width:80vw;overflow-wrap:anywhere;" +
      "text-align:left;font:500 14px/1.4 " + FONT_FAMILY
  );
  host.setAttribute("role", "status");
  // The text stays a child of the toast, as in the other toasts, and shows through the slot.
  host.textContent = text;

  const root = host.attachShadow({ mode: "closed" });
  const label = element("div", "");
  label.appendChild(document.createElement("slot"));
  const row = element("div", "display:flex;justify-content:flex-end;flex-wrap:wrap;gap:8px;" +
    "margin-top:8px");
  root.append(label, row);

  let remaining = ms > 0 ? ms : 0;
  let since = 0;
  let timer = 0;
  let pointerInside = false;
  let focusInside = false;

  function dismiss() {
    if (timer) clearTimeout(timer);
    timer = 0;
    host.remove();
  }

  // The time left runs only while neither the pointer nor the keyboard focus is in the toast.
  function resume() {
    if (!remaining || timer || pointerInside || focusInside) return;
    since = performance.now();
    timer = setTimeout(dismiss, remaining);
  }

  function hold() {
    if (!timer) return;
    clearTimeout(timer);
    timer = 0;
    remaining = Math.max(1, remaining - (performance.now() - since));
  }

  function button(name, action, css) {
    const el = element(
      "button",
      "margin:0;border-radius:8px;padding:6px 14px;cursor:pointer;" +
        "font:600 14px/1.4 " + FONT_FAMILY + ";" + css
    );
    el.type = "button";
    el.textContent = name;
    el.addEventListener("click", function (event) {
      // A page's element.click() or dispatchEvent() is never the user's.
      if (!event.isTrusted) return;
      act(action, document.URL);
      dismiss();
    });
    return el;
  }

  row.appendChild(button("Mostrar en la carpeta", "show",
    "border:1px solid #6B5F75;background:#4A3A5C;color:#fff"));
  if (offerOpen) {
    row.appendChild(button("Abrir", "open", "border:1px solid #FB5D52;background:#FB5D52;color:#fff"));
  }

  host.addEventListener("pointerenter", function (event) {
    if (!event.isTrusted) return;
    pointerInside = true;
    hold();
  });
  host.addEventListener("pointerleave", function (event) {
    if (!event.isTrusted) return;
    pointerInside = false;
    resume();
  });
  root.addEventListener("focusin", function (event) {
    if (!event.isTrusted) return;
    focusInside = true;
    hold();
  });
  root.addEventListener("focusout", function (event) {
    if (!event.isTrusted || root.contains(event.relatedTarget)) return;
    focusInside = false;
    resume();
  });
  root.addEventListener("keydown", function (event) {
    if (event.isTrusted && event.key === "Escape") dismiss();
  });

  const parent = document.body || document.documentElement;
  if (parent) parent.appendChild(host);
  resume();
})
