// Tells the extension which links a form sends with POST, so that a download
// they lead to stays with the browser.
"use strict";
(() => {
  const api = globalThis.browser || globalThis.chrome;
  document.addEventListener(
    "submit",
    (event) => {
      const form = event.target;
      const method = ((event.submitter && event.submitter.getAttribute("formmethod")) || form.method || "").toLowerCase();
      if (method !== "post") return;
      const action = (event.submitter && event.submitter.getAttribute("formaction")) || form.getAttribute("action") || "";
      try {
        api.runtime.sendMessage({ type: "post", url: new URL(action, document.baseURI).href });
      } catch (e) {
        // The extension was reloaded: this page's script is orphaned.
      }
    },
    true
  );
})();
