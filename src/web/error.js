"use strict";

// The address that could not be shown comes in the query, from wherever the window was sent
// here: it is only ever shown as text, and only a web address is loaded again.
const address = new URLSearchParams(location.search).get("url") || "";

function webAddress(text) {
  try {
    const url = new URL(text);
    return url.protocol === "https:" || url.protocol === "http:" ? url.href : null;
  } catch (_) {
    return null;
  }
}

const target = webAddress(address);
const shown = document.getElementById("address");
shown.textContent = address;
shown.hidden = address === "";

const back = document.getElementById("back");
// A window that opened on the failed address has nothing to go back to.
back.disabled = history.length < 2;
back.addEventListener("click", () => history.back());

const retry = document.getElementById("retry");
retry.disabled = target === null;
// In place of this page, so that once the address loads, going back skips this page.
retry.addEventListener("click", () => location.replace(target));
