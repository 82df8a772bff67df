// Takes downloads from the browser and hands them, with the session they
// need, to Kelto 高速下载器 through its native-messaging host.
"use strict";

if (typeof importScripts === "function") importScripts("rules.js");

const api = globalThis.browser || globalThis.chrome;
const HOST = "kelto.downloader";

// Settings, read once and followed as they change.
let settings = Object.assign({}, KeltoRules.DEFAULTS);
const settingsLoaded = api.storage.local.get(KeltoRules.DEFAULTS).then((s) => {
  settings = Object.assign({}, KeltoRules.DEFAULTS, s);
});
api.storage.onChanged.addListener((changes, area) => {
  if (area !== "local") return;
  for (const [k, v] of Object.entries(changes)) settings[k] = v.newValue;
});

// Links that a form sent with POST: a download from one cannot be fetched
// again with GET, so the browser keeps it. The pages tell (post_watch.js);
// the webRequest events would tell too, but asking for them holds up the
// first page of a headless browser.
const postedUrls = new Map();
const POST_MEMORY_MS = 60 * 1000;
function rememberPost(url) {
  const now = Date.now();
  for (const [u, at] of postedUrls) if (now - at > POST_MEMORY_MS) postedUrls.delete(u);
  postedUrls.set(url, now);
}

// Downloads already taken: onCreated may reach a restarted worker twice.
const taken = new Set();

function showProblem(text) {
  api.action.setBadgeText({ text: text ? "!" : "" });
  api.action.setBadgeBackgroundColor({ color: "#d33" });
  api.action.setTitle({ title: text ? "Kelto 高速下载器：" + text : "Kelto 高速下载器" });
}

async function send(m) {
  try {
    const answer = await api.runtime.sendNativeMessage(HOST, m);
    if (answer && answer.ok) {
      showProblem("");
      return "";
    }
    return (answer && answer.error) || "下载器没有回应";
  } catch (e) {
    return "无法连接 Kelto 高速下载器（" + (e && e.message ? e.message : e) + "）";
  }
}

async function cookiesFor(url) {
  try {
    return await api.cookies.getAll({ url: url });
  } catch (e) {
    return [];
  }
}

api.downloads.onCreated.addListener(async (item) => {
  await settingsLoaded;
  // Our own retry in the browser after a failed hand-over.
  if (item.byExtensionId && item.byExtensionId === api.runtime.id) return;
  if (taken.has(item.id)) return;
  const wasPost = postedUrls.has(item.url) || postedUrls.has(item.finalUrl);
  if (KeltoRules.reasonToLeave(item, settings, wasPost) !== "") return;
  taken.add(item.id);
  // First stop the browser's copy, before it asks where to save it.
  try {
    await api.downloads.cancel(item.id);
    await api.downloads.erase({ id: item.id });
  } catch (e) {
    // Finished already: it stays the browser's.
    return;
  }
  const m = KeltoRules.message({
    url: item.url,
    finalUrl: item.finalUrl,
    referrer: item.referrer,
    fileName: item.filename,
    userAgent: navigator.userAgent,
    cookies: await cookiesFor(item.url),
  });
  const problem = await send(m);
  if (problem) {
    showProblem(problem);
    // The download is not lost: the browser takes it back.
    api.downloads.download({ url: item.url }).catch(() => {});
  }
});

function createMenu() {
  api.contextMenus.removeAll(() => {
    api.contextMenus.create({ id: "kelto-download-link", title: "使用 Kelto 下载", contexts: ["link"] });
  });
}
api.runtime.onInstalled.addListener(createMenu);
if (api.runtime.onStartup) api.runtime.onStartup.addListener(createMenu);

api.contextMenus.onClicked.addListener(async (info, tab) => {
  if (info.menuItemId !== "kelto-download-link") return;
  const url = info.linkUrl;
  if (!KeltoRules.isHandable(url)) {
    showProblem("只能交给下载器 http/https 链接");
    return;
  }
  const problem = await send(
    KeltoRules.message({
      url: url,
      referrer: info.pageUrl || (tab && tab.url) || "",
      userAgent: navigator.userAgent,
      cookies: await cookiesFor(url),
    })
  );
  if (problem) showProblem(problem);
});

// The popup asks whether the downloader can be reached; pages tell of forms
// sent with POST.
api.runtime.onMessage.addListener((request, sender, reply) => {
  if (request && request.type === "post" && typeof request.url === "string") {
    rememberPost(request.url);
    return false;
  }
  if (!request || request.type !== "ping") return false;
  api.runtime
    .sendNativeMessage(HOST, { ping: true })
    .then((answer) => reply({ ok: !!(answer && answer.ok), running: !!(answer && answer.running) }))
    .catch((e) => reply({ ok: false, error: String(e && e.message ? e.message : e) }));
  return true;
});
