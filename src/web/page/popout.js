  // ---- Conversation pop-out affordances (service pages, every window) ----
  //
  // Ways to open a conversation in a window of its own instead of inside the inbox page. They all
  // end in openConversation, which brings an already open window to the front.

  const ROW_PREFIX = "conversation-row-";
  const ROW_SELECTOR = '[data-testid^="' + ROW_PREFIX + '"]';
  const CONVERSATION_PATH = SERVICE_ORIGIN + "/admin/conversations/";
  const POP_LABEL = "Abrir en ventana aparte";
  const TIP_KEY = "pelmora-desktop:tip-ventanas";

  function contactName(row) {
    const contact = row && row.querySelector(".tolvo-inbox-contact");
    return contact ? contact.textContent.trim() : null;
  }

  function rowId(row) {
    return row.getAttribute("data-testid").slice(ROW_PREFIX.length);
  }

  // The id of a conversation address, or null. Anything after the id other than a query or a
  // fragment (".../42/files") is some other page of the service.
  function conversationLinkId(link) {
    let address;
    try {
      address = new URL(link.getAttribute("href"), document.baseURI).href;
    } catch (e) {
      return null;
    }
    if (!address.startsWith(CONVERSATION_PATH)) return null;
    const match = /^(\d+)(?:[?#]|$)/.exec(address.slice(CONVERSATION_PATH.length));
    return match ? match[1] : null;
  }

  // The conversation (id and contact name) that an event happened on, or null. A row or link
  // whose id cannot be carried whole is left to the page, as if it were none.
  function conversationOf(target) {
    if (!target || typeof target.closest !== "function") return null;
    const row = target.closest(ROW_SELECTOR);
    if (row) {
      const id = rowId(row);
      return conversationIdValue(id) === null ? null : { id: id, name: contactName(row) };
    }
    const link = target.closest("a[href]");
    const id = link && conversationLinkId(link);
    return id && conversationIdValue(id) !== null ? { id: id, name: null } : null;
  }

  function isActivationKey(event) {
    return event.key === "Enter" || event.key === " ";
  }

  // What a pop-out button is called: for whom it opens a window, when the page names the contact.
  function popLabel(name) {
    return name ? POP_LABEL + ": " + name : POP_LABEL;
  }

  // ---- Tooltip of the pop-out buttons ----
  //
  // A tooltip of our own rather than a title: a title would be read out after the button's name,
  // saying the same again, and the system's tooltip would stay on screen over the window the
  // button has just opened. Screen readers skip it; the button's name already says it all.

  let tooltipOwner = null;

  function hideTooltip() {
    tooltipOwner = null;
    const tip = document.getElementById("pel-tooltip");
    if (tip) tip.remove();
  }

  function showTooltip(button) {
    hideTooltip();
    tooltipOwner = button;
    const tip = element(
      "div",
      "position:fixed;z-index:2147483647;pointer-events:none;background:#2B1D3A;color:#fff;" +
        "padding:4px 8px;border-radius:6px;font-size:12.5px;white-space:nowrap;" +
        FONT
    );
    tip.id = "pel-tooltip";
    tip.setAttribute("aria-hidden", "true");
    tip.textContent = button.getAttribute("aria-label");
    (document.body || document.documentElement).appendChild(tip);
    // Below the button, kept inside the window; above it when there is no room below.
    const at = button.getBoundingClientRect();
    const width = tip.offsetWidth;
    const height = tip.offsetHeight;
    const below = at.bottom + 6 + height <= window.innerHeight;
    tip.style.top = (below ? at.bottom + 6 : Math.max(0, at.top - 6 - height)) + "px";
    tip.style.left = Math.max(0, Math.min(at.left, window.innerWidth - width)) + "px";
  }

  function onTooltipTarget(event) {
    const button = event.currentTarget;
    // A click's focus is no keyboard focus: the pointer already shows what it is on.
    if (event.type === "focus" && !button.matches(":focus-visible")) return;
    showTooltip(button);
  }

  function tooltipFor(button) {
    button.addEventListener("mouseenter", onTooltipTarget);
    button.addEventListener("focus", onTooltipTarget);
    button.addEventListener("mouseleave", hideTooltip);
    button.addEventListener("blur", hideTooltip);
  }

  // The window it opens takes the focus from this one; the tip has said what it had to.
  window.addEventListener("blur", hideTooltip);

  // ---- Modified clicks ----

  // Captured on the document so that the page's own handlers (which would open the conversation
  // inside the inbox, or follow the link) never see the click.
  function onModifiedClick(event) {
    const wanted = event.type === "auxclick" ? event.button === 1 : event.metaKey || event.ctrlKey;
    if (!wanted) return;
    const conversation = conversationOf(event.target);
    if (!conversation) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    openConversation(conversation.id, conversation.name);
  }
  document.addEventListener("click", onModifiedClick, true);
  document.addEventListener("auxclick", onModifiedClick, true);

  // ---- Context menu ----

  function closeMenu() {
    const menu = document.getElementById("pel-menu");
    if (menu) menu.remove();
  }

  document.addEventListener(
    "contextmenu",
    function (event) {
      const conversation = conversationOf(event.target);
      closeMenu();
      // Outside a conversation the system's own menu is the right one.
      if (!conversation) return;
      event.preventDefault();

      // Kept inside the window near its right and bottom edges; no lower bound, since a window
      // that small has no better place for it.
      const left = Math.min(event.clientX, window.innerWidth - 230);
      const top = Math.min(event.clientY, window.innerHeight - 60);
      const menu = element(
        "div",
        "position:fixed;left:" + left + "px;top:" + top + "px;z-index:2147483647;" +
          "background:#fff;border:1px solid #F1E6DC;border-radius:10px;" +
          "box-shadow:0 10px 28px rgba(43,29,58,.18);padding:5px;min-width:210px;" +
          FONT
      );
      menu.id = "pel-menu";

      const item = element(
        "button",
        "display:flex;align-items:center;gap:8px;width:100%;border:none;background:none;" +
          "padding:8px 10px;border-radius:7px;cursor:pointer;color:#2B1D3A;text-align:left;" +
          FONT
      );
      const label = document.createElement("span");
      label.textContent = POP_LABEL;
      item.append(popIcon(), label);
      item.addEventListener("mouseenter", () => { item.style.background = "#FBF4EC"; });
      item.addEventListener("mouseleave", () => { item.style.background = "none"; });
      item.addEventListener("click", function () {
        menu.remove();
        openConversation(conversation.id, conversation.name);
      });

      menu.appendChild(item);
      (document.body || document.documentElement).appendChild(menu);
    },
    true
  );

  // A click anywhere (the item's included, after its own handler), leaving the window or Escape
  // closes the menu. Scrolling does not: the menu is fixed and stays where it was opened.
  window.addEventListener("click", closeMenu);
  window.addEventListener("blur", closeMenu);
  window.addEventListener("keydown", function (event) {
    if (event.key === "Escape") closeMenu();
  });

  // ---- Row buttons (every window) ----

  // A span at the end of the row rather than a button: the service re-renders the list every few
  // seconds, and its own star button must never be mistaken for ours, or ours for it.
  //
  // The list can hold hundreds of rows and comes back every few seconds, so every button is a
  // copy of one made once (copies share its attributes and style until hovered) and they all
  // share the same four handlers, which find their row through the button itself.
  let rowButtonModel = null;

  function rowButtonTemplate() {
    if (rowButtonModel) return rowButtonModel;
    const button = element(
      "span",
      "display:inline-flex;align-items:center;justify-content:center;width:30px;height:30px;" +
        "flex:0 0 auto;align-self:center;border:none;border-radius:8px;background:none;" +
        "color:#9A8FA3;cursor:pointer;padding:0"
    );
    button.setAttribute("role", "button");
    button.tabIndex = 0;
    button.setAttribute("aria-label", POP_LABEL);
    button.appendChild(popIcon());
    rowButtonModel = button;
    return button;
  }

  function onRowButtonEnter(event) {
    event.currentTarget.style.background = "#FBF4EC";
    event.currentTarget.style.color = "#FB5D52";
  }

  function onRowButtonLeave(event) {
    event.currentTarget.style.background = "none";
    event.currentTarget.style.color = "#9A8FA3";
  }

  // The row itself would open the conversation inside the page; the space bar would scroll.
  function onRowButtonActivate(event) {
    const button = event.currentTarget;
    event.preventDefault();
    event.stopPropagation();
    hideTooltip();
    openConversation(button.getAttribute("data-pel-row-pop"), contactName(button.parentNode));
  }

  function onRowButtonKey(event) {
    if (isActivationKey(event)) onRowButtonActivate(event);
  }

  // A button's name follows its row's contact, which the service may fill in or change later.
  function nameButton(button, name) {
    const label = popLabel(name);
    if (button.getAttribute("aria-label") !== label) button.setAttribute("aria-label", label);
  }

  function addRowButtons() {
    for (const row of document.querySelectorAll(".tolvo-inbox-row" + ROW_SELECTOR)) {
      const ours = row.querySelector("[data-pel-row-pop]");
      if (ours) {
        nameButton(ours, contactName(row));
        continue;
      }
      // A button that could open nothing, or the wrong conversation, is no button.
      if (conversationIdValue(rowId(row)) === null) continue;
      const button = rowButtonTemplate().cloneNode(true);
      button.setAttribute("data-pel-row-pop", rowId(row));
      nameButton(button, contactName(row));
      button.addEventListener("mouseenter", onRowButtonEnter);
      button.addEventListener("mouseleave", onRowButtonLeave);
      button.addEventListener("click", onRowButtonActivate);
      button.addEventListener("keydown", onRowButtonKey);
      tooltipFor(button);
      row.appendChild(button);
    }
  }

  // ---- Pop-out button in the open conversation's tools (main window only) ----

  function openConversationId() {
    const id = new URLSearchParams(location.search).get("conversation");
    return id !== null && conversationIdValue(id) !== null ? id : null;
  }

  function selectedName() {
    return contactName(document.querySelector(".tolvo-inbox-row.is-selected"));
  }

  function addPopoutButton() {
    if (window.__pelWin !== "main") return;
    const tools = document.querySelector(".tolvo-inbox-thread-tools");
    const shown = openConversationId();
    const ours = tools && tools.querySelector("[data-pel-popout]");
    if (ours) nameButton(ours, selectedName());
    if (!tools || !shown || ours) return;

    const button = document.createElement("span");
    button.setAttribute("role", "button");
    button.tabIndex = 0;
    button.setAttribute("data-pel-popout", shown);
    // Looks like the service's own tool buttons, whatever they look like today.
    const model = tools.querySelector("button");
    if (model && model.hasAttribute("class")) button.setAttribute("class", model.getAttribute("class"));
    button.style.cssText = "display:inline-flex;align-items:center;gap:6px;cursor:pointer";
    const label = document.createElement("span");
    label.textContent = "Abrir en ventana";
    button.append(popIcon(), label);
    nameButton(button, selectedName());
    tooltipFor(button);

    // The inbox changes the open conversation in place, so the address is read again at the
    // click; the id from creation serves only when the address names none any more.
    const activate = function () {
      hideTooltip();
      openConversation(openConversationId() || shown, selectedName());
    };
    button.addEventListener("click", activate);
    button.addEventListener("keydown", function (event) {
      if (isActivationKey(event)) activate();
    });
    tools.appendChild(button);
  }

  // ---- First-use tip (main window only) ----

  function tipAcknowledged() {
    try {
      return Boolean(window.localStorage.getItem(TIP_KEY));
    } catch (e) {
      // Storage refused: better a tip too many than never a tip.
      return false;
    }
  }

  function addTip() {
    if (window.__pelWin !== "main" || tipAcknowledged() || document.getElementById("pel-tip")) {
      return;
    }
    // Only where the inbox list shows, since that is what the tip talks about.
    if (!document.querySelector(ROW_SELECTOR)) return;

    const card = element(
      "div",
      "position:fixed;left:50%;bottom:24px;transform:translateX(-50%);z-index:2147483646;" +
        "width:min(460px,90vw);background:#2B1D3A;color:#fff;border-radius:14px;" +
        "box-shadow:0 12px 32px rgba(43,29,58,.28);padding:16px 18px;" +
        FONT
    );
    card.id = "pel-tip";

    const heading = element("div", "font-weight:700;margin-bottom:4px");
    heading.textContent = "Nuevo: cada conversación en su propia ventana";

    const text = element("div", "opacity:.85;font-size:13.5px");
    const icon = element("span", "display:inline-flex;vertical-align:middle;color:#FFB4AE");
    icon.appendChild(popIcon());
    text.append(
      "Usa el botón ",
      icon,
      " de cada conversación, " +
        "o haz clic derecho sobre ella. Te avisaremos con una notificación cuando alguien te escriba."
    );

    const ok = element(
      "button",
      "margin-top:12px;border:none;border-radius:9px;padding:7px 14px;background:#FB5D52;" +
        "color:#fff;font-weight:600;cursor:pointer;" +
        FONT
    );
    ok.textContent = "Entendido";
    ok.addEventListener("click", function () {
      try {
        window.localStorage.setItem(TIP_KEY, "1");
      } catch (e) {
        // Not remembered; the tip comes back with the next document.
      }
      card.remove();
    });

    card.append(heading, text, ok);
    document.body.appendChild(card);
  }

  // ---- Refresh and watching ----

  // The service re-renders its list and tools at will; each step is idempotent, so running all of
  // them after every batch of changes puts back whatever the page took away.
  function refresh() {
    // The service re-renders its list under the pointer: a button it took away says nothing.
    if (tooltipOwner && !tooltipOwner.isConnected) hideTooltip();
    addRowButtons();
    addPopoutButton();
    addTip();
  }

  function watch() {
    if (!document.body) return;
    new MutationObserver(refresh).observe(document.body, { childList: true, subtree: true });
    refresh();
  }

  if (document.body) watch();
  else document.addEventListener("DOMContentLoaded", watch);
