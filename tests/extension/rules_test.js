// The extension's choice of downloads and its message to the native host.
"use strict";
const assert = require("assert");
const R = require(process.argv[2]);

const base = { id: 1, url: "https://a.example/f.zip", finalUrl: "https://cdn.example/f.zip", state: "in_progress",
               totalBytes: 5 * 1024 * 1024, filename: "" };
const cases = [
  [{}, {}, false, ""],
  [{}, { enabled: false }, false, "off"],
  [{ url: "blob:https://a.example/1f2e", finalUrl: "blob:https://a.example/1f2e" }, {}, false, "not http"],
  [{ url: "data:application/zip;base64,UEs=", finalUrl: "" }, {}, false, "not http"],
  [{}, {}, true, "post"],
  [{ totalBytes: 1000 }, {}, false, "small"],
  [{ totalBytes: 1000 }, { minSizeMB: 0 }, false, ""],
  [{ totalBytes: -1, fileSize: 0 }, {}, false, ""],  // unknown size is taken
  [{ state: "complete" }, {}, false, "not new"],
  [{ incognito: true }, {}, false, "private"],
  [{}, { catchTypes: "iso, exe" }, false, "type"],
  [{}, { catchTypes: ".ZIP" }, false, ""],
  [{ filename: "/home/u/Downloads/report.PDF" }, { skipTypes: "pdf jpg" }, false, "type"],
  [{}, { skipTypes: "pdf" }, false, ""],
];
for (const [change, settings, wasPost, expected] of cases) {
  const item = Object.assign({}, base, change);
  assert.strictEqual(R.reasonToLeave(item, settings, wasPost), expected, JSON.stringify([change, settings, wasPost]));
}

assert.deepStrictEqual(
  R.message({
    url: "https://a.example/f.zip",
    finalUrl: "https://cdn.example/f.zip",
    referrer: "https://a.example/page",
    fileName: "C:\\Users\\u\\Downloads\\f.zip",
    userAgent: "UA/1",
    cookies: [{ name: "sid", value: "s1" }, { name: "lang", value: "zh" }],
  }),
  { url: "https://a.example/f.zip", finalUrl: "https://cdn.example/f.zip", referrer: "https://a.example/page",
    cookie: "sid=s1; lang=zh", userAgent: "UA/1", fileName: "f.zip" });
assert.deepStrictEqual(R.message({ url: "http://a/x" }), { url: "http://a/x", referrer: "", cookie: "", userAgent: "" });
assert.deepStrictEqual(R.parseTypes(" zip,.ISO；*.exe  "), ["zip", "iso", "exe"]);
assert.strictEqual(R.extensionOf("https://a/dir/%E6%96%87.tar.gz?x=1.exe"), "gz");
console.log("ok");
