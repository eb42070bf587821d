  // ---- New-message banner (service pages) ----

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
    // Read out at once by screen readers, whatever the user is doing.
    card.setAttribute("role", "alert");

    // The right padding keeps the name clear of the close button. Names and texts without
    // spaces wrap inside the card instead of running out of it.
    const title = element(
      "div",
      "font-weight:700;margin-bottom:2px;padding-right:22px;overflow-wrap:anywhere"
    );
    title.textContent = "Nuevo mensaje de " + (name == null ? "" : String(name));

    const body = element(
      "div",
      "color:#6B5F75;font-size:13px;overflow:hidden;display:-webkit-box;" +
        "-webkit-box-orient:vertical;-webkit-line-clamp:2;overflow-wrap:anywhere"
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

    // Bound to this card only, so a leftover timer never takes a later banner with it. Its time
    // stands still while the pointer or the keyboard focus is in it: nobody loses the card while
    // reading it or reaching for its button.
    let left = 15000;
    let since = 0;
    let timer = null;
    let pointerIn = false;
    let focusIn = false;
    function run() {
      since = Date.now();
      timer = setTimeout(() => card.remove(), left);
    }
    function hold() {
      clearTimeout(timer);
      timer = null;
      left = Math.max(0, left - (Date.now() - since));
    }
    function follow() {
      if ((pointerIn || focusIn) && timer !== null) hold();
      else if (!pointerIn && !focusIn && timer === null) run();
    }
    card.addEventListener("mouseenter", () => { pointerIn = true; follow(); });
    card.addEventListener("mouseleave", () => { pointerIn = false; follow(); });
    card.addEventListener("focusin", () => { focusIn = true; follow(); });
    card.addEventListener("focusout", (event) => {
      focusIn = card.contains(event.relatedTarget);
      follow();
    });
    run();
  };
