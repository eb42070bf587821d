"use strict";

const SERVICE_ORIGIN = "@PELMORA_SERVICE_ORIGIN@";
const HOME = SERVICE_ORIGIN + "/admin";
const PROBE_TIMEOUT_MS = 6000;
const RETRY_EVERY_MS = 5000;

let timer = null;
let busy = false;

// Any answer at all means the service is there: in no-cors mode the response is opaque, so an
// error status still counts, and only a network failure, the policy or the timeout do not.
async function reachable() {
  const controller = new AbortController();
  const abort = setTimeout(() => controller.abort(), PROBE_TIMEOUT_MS);
  try {
    await fetch(SERVICE_ORIGIN + "/favicon.svg?ping=" + Date.now(), {
      mode: "no-cors",
      cache: "no-store",
      signal: controller.signal,
    });
    return true;
  } catch (_) {
    return false;
  } finally {
    clearTimeout(abort);
  }
}

function destination() {
  const next = new URLSearchParams(location.search).get("next");
  return next && next.startsWith(SERVICE_ORIGIN + "/") ? next : HOME;
}

async function check() {
  if (busy) return;
  const retry = document.getElementById("retry");
  busy = true;
  retry.disabled = true;
  const ok = navigator.onLine === false ? false : await reachable();
  busy = false;
  retry.disabled = false;

  if (ok) {
    if (timer !== null) {
      clearInterval(timer);
      timer = null;
    }
    // Replace, so that going back never lands on this screen again.
    location.replace(destination());
    return;
  }
  document.getElementById("box").classList.remove("loading");
  // The title is read out when it changes; writing the same text again at every retry would
  // have it read out every few seconds.
  const title = document.getElementById("title");
  if (title.textContent !== "Sin conexión") title.textContent = "Sin conexión";
  document.getElementById("offline").hidden = false;
  if (timer === null) timer = setInterval(check, RETRY_EVERY_MS);
}

document.getElementById("retry").addEventListener("click", check);
window.addEventListener("online", check);
check();
