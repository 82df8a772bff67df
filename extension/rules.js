// Which downloads the extension takes from the browser, and what it sends to
// the downloader. Pure functions: the background script and the tests share
// them.
"use strict";

var KeltoRules = (() => {
  const DEFAULTS = Object.freeze({
    enabled: true,
    minSizeMB: 1,     // smaller files stay with the browser
    catchTypes: "",   // when set, only these extensions are taken
    skipTypes: "",    // these are never taken
  });

  // Only these can be fetched again by another program: blob:, data:,
  // file: and the like exist only inside the browser.
  function isHandable(url) {
    return typeof url === "string" && /^https?:\/\/[^\s]/i.test(url);
  }

  // "zip, .ISO  exe" -> ["zip", "iso", "exe"]
  function parseTypes(text) {
    return String(text || "")
      .split(/[\s,;，；]+/)
      .map((t) => t.trim().replace(/^\*?\./, "").toLowerCase())
      .filter((t) => t.length > 0);
  }

  function baseName(path) {
    const parts = String(path || "").split(/[\\/]/);
    return parts[parts.length - 1] || "";
  }

  // The extension of a file name, or of a link's last path segment.
  function extensionOf(nameOrUrl) {
    let name = String(nameOrUrl || "");
    if (/^https?:/i.test(name)) {
      try {
        name = decodeURIComponent(new URL(name).pathname);
      } catch (e) {
        return "";
      }
    }
    name = baseName(name);
    const dot = name.lastIndexOf(".");
    return dot > 0 ? name.slice(dot + 1).toLowerCase() : "";
  }

  // Why the browser keeps a download, or "" when the extension takes it.
  // `item` is a downloads.DownloadItem; `wasPost` tells whether a form sent
  // with POST led to it.
  function reasonToLeave(item, settings, wasPost) {
    const s = Object.assign({}, DEFAULTS, settings || {});
    if (!s.enabled) return "off";
    if (item.state && item.state !== "in_progress") return "not new";
    if (item.incognito) return "private";
    const url = item.finalUrl || item.url;
    if (!isHandable(item.url) || !isHandable(url)) return "not http";
    if (wasPost) return "post";
    const size = Math.max(Number(item.totalBytes) || 0, Number(item.fileSize) || 0);
    const min = Math.max(0, Number(s.minSizeMB) || 0) * 1024 * 1024;
    // An unknown size (0 or -1) is no reason to keep it.
    if (size > 0 && size < min) return "small";
    const ext = extensionOf(item.filename) || extensionOf(url);
    const only = parseTypes(s.catchTypes);
    if (only.length > 0 && !only.includes(ext)) return "type";
    if (parseTypes(s.skipTypes).includes(ext)) return "type";
    return "";
  }

  // A Cookie header's value from cookies.getAll's answer.
  function cookieHeader(cookies) {
    return (cookies || []).map((c) => c.name + "=" + c.value).join("; ");
  }

  // The message for the native host.
  function message({ url, finalUrl, referrer, fileName, userAgent, cookies }) {
    const m = { url: url, referrer: referrer || "", cookie: cookieHeader(cookies), userAgent: userAgent || "" };
    if (finalUrl && finalUrl !== url) m.finalUrl = finalUrl;
    const name = baseName(fileName);
    if (name) m.fileName = name;
    return m;
  }

  return { DEFAULTS, isHandable, parseTypes, extensionOf, reasonToLeave, cookieHeader, message, baseName };
})();

if (typeof module !== "undefined") module.exports = KeltoRules;
