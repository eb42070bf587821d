  // ---- Inbox check (service pages; works in the main window only) ----
  //
  // The service announces new messages only while its own list is open, so native code asks the
  // main window's page every few seconds to look at the inbox with the user's login, report the
  // unread count and announce each new reply. What has been announced is remembered in page
  // storage, which all windows of the service share and which outlives the application.

  const SEEN_KEY = "pelmora-desktop:seen";
  const INBOX_LIST = "/admin/conversations?filter=todas";
  const INBOX_PATH = "/admin/conversations";
  // Shorter than the pause between two checks, so that a request the service takes and never
  // answers ends before the next check is due instead of holding back every later one.
  const LIST_TIME_LIMIT_MS = 15000;
  // An entity tag that no answer of the service carries.
  const UNMATCHED_VERSION = '"pelmora-desktop:no-version"';
  const UNREAD_FILTER = '[data-testid="inbox-filter-por-atender"]';
  const MAX_SINGLE_NOTICES = 3;
  const KEPT_OLD_ENTRIES = 300;

  let polling = false;

  // Text of the row's first element of that class, trimmed; null when there is none.
  function fieldText(row, className) {
    const el = row.getElementsByClassName(className)[0];
    return el ? el.textContent.trim() : null;
  }

  function inboxRow(row) {
    let text = fieldText(row, "tolvo-inbox-message") || "";
    // The list quotes the last message; the quotes are the list's, not the candidate's, but any
    // space the candidate left inside them is.
    if (text.startsWith("\u00ab")) text = text.slice(1);
    if (text.endsWith("\u00bb")) text = text.slice(0, -1);
    const time = fieldText(row, "tolvo-inbox-time") || "";
    return {
      id: row.getAttribute("data-testid").slice(ROW_PREFIX.length),
      name: fieldText(row, "tolvo-inbox-contact") || "Un candidato",
      text: text,
      unread: row.getAttribute("data-unread") === "true",
      signature: time + "|" + text,
    };
  }

  // The map in the stored text, or null before the first check (or once the stored value was lost). Only an
  // object has entries; any other value that is there at all still means a check ran before, so
  // its unread rows are announced rather than silently taken as already seen.
  function readSeen(stored) {
    if (!stored) return null;
    let value;
    try {
      value = JSON.parse(stored);
    } catch (e) {
      return null;
    }
    if (!value) return null;
    return typeof value === "object" && !Array.isArray(value) ? value : {};
  }

  // The old entries in the engine's own key order (numeric ids ascending, so the highest ids
  // survive the cut), then the current rows. No prototype, so that an id such as "__proto__"
  // stays an ordinary entry.
  function nextSeen(seen, rows) {
    const next = Object.create(null);
    if (seen) {
      const keys = Object.keys(seen);
      for (const key of keys.slice(Math.max(0, keys.length - KEPT_OLD_ENTRIES))) {
        next[key] = seen[key];
      }
    }
    for (const row of rows) next[row.id] = row.signature;
    return next;
  }

  // The inbox list with the user's session, parsed as an HTML document by the request itself:
  // a service page may require trusted types, and then no script of it may turn text into a
  // document, but a request may still answer with one. That document is inert: its scripts never
  // run and its images never load. Redirects are followed. Rejects when the request fails or
  // runs out of time.
  function requestList() {
    return new Promise(function (resolve, reject) {
      const request = new XMLHttpRequest();
      request.open("GET", INBOX_LIST);
      request.responseType = "document";
      // Whatever type the service names, the list is read as HTML.
      request.overrideMimeType("text/html");
      request.timeout = LIST_TIME_LIMIT_MS;
      request.setRequestHeader("Accept", "text/html");
      // Asked of the service every time, never answered from a cache: a kept copy would hide
      // every new reply. The engine answers a request from its own memory whatever the request's
      // cache headers say, unless the request is conditional; a condition that no version of the
      // list ever fails makes it go to the service each time and keep nothing, as a fetch in
      // "no-store" mode does, and the service still answers with the whole list.
      request.setRequestHeader("Cache-Control", "no-cache");
      request.setRequestHeader("Pragma", "no-cache");
      request.setRequestHeader("If-None-Match", UNMATCHED_VERSION);
      request.onload = function () {
        resolve(request);
      };
      request.onerror = request.ontimeout = request.onabort = function () {
        reject(new Error("inbox list: no answer"));
      };
      request.send();
    });
  }

  // Signed out, the service sends the request to its sign-in page, whose address usually names
  // the inbox to come back to ("/login?next=/admin/conversations?filter=todas"); only the path of
  // an address of the service itself says that the inbox is what came back.
  function isInbox(address) {
    const url = new URL(address);
    return url.origin === SERVICE_ORIGIN && url.pathname.includes(INBOX_PATH);
  }

  async function check() {
    const answer = await requestList();
    // Signed out: the service answers with an error or sends the request to its sign-in page.
    // The badge keeps its last value until the user is back.
    if (answer.status < 200 || answer.status > 299 || !isInbox(answer.responseURL)) return;
    // Only its attributes and texts are read; none of its nodes ever enters the live document.
    const doc = answer.response;
    if (!doc) throw new Error("inbox list: no document");

    const counter = doc.querySelector(UNREAD_FILTER);
    const count = counter && counter.getAttribute("data-count");
    command("set_unread", { count: count ? Number(count) : 0 });

    const rows = Array.from(doc.querySelectorAll(ROW_SELECTOR), inboxRow);
    const stored = window.localStorage.getItem(SEEN_KEY);
    const seen = readSeen(stored);
    if (seen) {
      // A missing entry differs from every signature, and so does anything an object inherits.
      const fresh = rows.filter((row) => row.unread && seen[row.id] !== row.signature);
      for (const row of fresh.slice(0, MAX_SINGLE_NOTICES)) {
        // An id that cannot be carried whole would announce, and open, another conversation.
        const id = conversationIdValue(row.id);
        if (id !== null) command("notify_message", { id: id, name: row.name, text: row.text });
      }
      if (fresh.length > MAX_SINGLE_NOTICES) {
        command("notify_message", {
          id: 0,
          name: String(fresh.length - MAX_SINGLE_NOTICES) + " conversaciones más",
          text: "Tienen respuestas nuevas",
        });
      }
    }
    // Most checks find what the last one saw; the same text again would only cost a disk write
    // every few seconds.
    const next = JSON.stringify(nextSeen(seen, rows));
    if (next !== stored) window.localStorage.setItem(SEEN_KEY, next);
  }

  window.__pelmoraPoll = async function () {
    if (window.__pelWin !== "main" || polling) return;
    polling = true;
    try {
      await check();
    } catch (e) {
      // No network, a refused request, a full storage: the next check tries again, and the map
      // stays as it was.
    } finally {
      polling = false;
    }
  };
