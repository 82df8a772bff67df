"use strict";

const api = globalThis.browser || globalThis.chrome;
const fields = ["enabled", "minSizeMB", "catchTypes", "skipTypes"];

function valueOf(el) {
  if (el.type === "checkbox") return el.checked;
  if (el.type === "number") return Math.max(0, Number(el.value) || 0);
  return el.value.trim();
}

api.storage.local.get(KeltoRules.DEFAULTS).then((s) => {
  for (const name of fields) {
    const el = document.getElementById(name);
    if (el.type === "checkbox") el.checked = !!s[name];
    else el.value = s[name];
    el.addEventListener("change", () => api.storage.local.set({ [name]: valueOf(el) }));
  }
});

const status = document.getElementById("status");
api.runtime.sendMessage({ type: "ping" }).then((answer) => {
  if (answer && answer.ok) {
    status.textContent = answer.running ? "下载器已连接，正在运行" : "下载器已连接（下载时会自动启动）";
    status.className = "status ok";
  } else {
    status.textContent = "无法连接下载器：请先安装 Kelto 高速下载器" + (answer && answer.error ? "（" + answer.error + "）" : "");
    status.className = "status bad";
  }
});
