#!/usr/bin/env python3
"""End-to-end tests of the Windows programs under Wine.

Usage: wine_tests.py BUILD_DIR [TEST_NAME...]
KELTO_WINE_KEEP=1 keeps the work folder (screenshots, logs) after a pass.

Each test runs the cross-built programs in a fresh Wine prefix against real
servers on loopback (nginx over HTTP and HTTPS) and checks what they leave on
disk and in the registry. The windows are shown on an Xvfb display and read
back by OCR. Wine's PowerShell is a stub that ignores its script, so the
shortcut scripts are caught by a stand-in (tests/windows/powershell_capture.cpp)
put first in the search path, and compared byte for byte; the shortcuts themselves are not made under Wine,
and the run says so.
"""

import base64
import hashlib
import json
import os
import re
import select
import shutil
import signal
import socket
import sqlite3
import subprocess
import sys
import tempfile
import time
import traceback

BUILD = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else "build-windows"
SELECTED = sys.argv[2:]

PROGRAMS = {
    "app": os.path.join(BUILD, "src", "KeltoDownloader.exe"),
    "get": os.path.join(BUILD, "src", "cli", "kelto-get.exe"),
    "installer": os.path.join(BUILD, "src", "installer", "installer.exe"),
    "uninstaller": os.path.join(BUILD, "src", "installer", "uninstall", "uninstall.exe"),
    "host": os.path.join(BUILD, "src", "nativehost", "kelto-native-host.exe"),
    "suite": os.path.join(BUILD, "tests", "kelto_windows_tests.exe"),
    "powershell": os.path.join(BUILD, "tests", "powershell.exe"),
    "opener": os.path.join(BUILD, "tests", "kelto_open_capture.exe"),
}
UNINSTALL_KEY = r"HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Uninstall\KeltoDownloader"
# Where each browser looks for the native-messaging host, and the form of
# manifest it reads.
NATIVE_HOST_KEYS = {
    r"HKEY_CURRENT_USER\Software\Google\Chrome\NativeMessagingHosts\kelto.downloader": "chromium",
    r"HKEY_CURRENT_USER\Software\Chromium\NativeMessagingHosts\kelto.downloader": "chromium",
    r"HKEY_CURRENT_USER\Software\Microsoft\Edge\NativeMessagingHosts\kelto.downloader": "chromium",
    r"HKEY_CURRENT_USER\Software\Mozilla\NativeMessagingHosts\kelto.downloader": "firefox",
}
CHROMIUM_EXTENSION = "chrome-extension://jnelblmhdofeiikgeejjipkjclfgihhf/"
FIREFOX_EXTENSION = "kelto-downloader@kelto.io"
PRODUCT = "Kelto 高速下载器"
CJK_FONT = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc"


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def note(text):
    print("    note: " + text, flush=True)


def wait_for(predicate, seconds, what):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.1)
    raise Failure("timed out waiting for " + what)


def md5_file(path):
    h = hashlib.md5()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# ---- Wine ------------------------------------------------------------------


class Wine:
    """A Wine prefix of its own, with a Chinese font where Windows keeps
    Microsoft YaHei."""

    def __init__(self, root):
        self.prefix = os.path.join(root, "prefix")
        self.env = dict(os.environ)
        self.env.update(WINEPREFIX=self.prefix, WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=", WINEARCH="win64")
        self.env.pop("DISPLAY", None)
        subprocess.run(["wineboot", "-i"], env=self.env, check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=300)
        self.server_wait()
        fonts = os.path.join(self.prefix, "drive_c", "windows", "Fonts")
        os.makedirs(fonts, exist_ok=True)
        shutil.copy(CJK_FONT, os.path.join(fonts, "msyh.ttc"))
        self.local_app_data = self.unix(self.expand("%LOCALAPPDATA%"))
        self.app_data = self.unix(self.expand("%APPDATA%"))

    def server_wait(self):
        subprocess.run(["wineserver", "-w"], env=self.env, timeout=120)

    def kill(self, image):
        """Ends the prefix's processes of program file `image` at once, as a
        crash would; processes of other prefixes are left alone."""
        subprocess.run(["wine", "taskkill", "/F", "/IM", image], env=self.env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=60)

    def expand(self, text):
        out = subprocess.run(["wine", "cmd", "/c", "echo", text], env=self.env, capture_output=True, timeout=60)
        return out.stdout.decode("utf-8", "replace").strip()

    def windows(self, unix_path):
        out = subprocess.run(["winepath", "-w", unix_path], env=self.env, capture_output=True, timeout=60)
        return out.stdout.decode().strip()

    def unix(self, windows_path):
        out = subprocess.run(["winepath", "-u", windows_path], env=self.env, capture_output=True, timeout=60)
        return out.stdout.decode().strip().rstrip("/")

    def run(self, program, args, timeout=300, display=None, extra_env=None):
        env = dict(self.env)
        if display:
            env["DISPLAY"] = display
        env.update(extra_env or {})
        return subprocess.run(["wine", program] + args, env=env, capture_output=True, timeout=timeout)

    def start(self, program, args, display=None, extra_env=None, stdout=None):
        env = dict(self.env)
        if display:
            env["DISPLAY"] = display
        env.update(extra_env or {})
        return subprocess.Popen(["wine", program] + args, env=env, stdout=stdout or subprocess.DEVNULL,
                                stderr=subprocess.STDOUT)

    def registry_values(self, key):
        """The values of `key` as {name: (type, value)}, through regedit's
        export; None when the key does not exist."""
        with tempfile.TemporaryDirectory() as d:
            out = os.path.join(d, "export.reg")
            subprocess.run(["wine", "regedit", "/E", self.windows(out), key], env=self.env, timeout=60,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if not os.path.exists(out):
                return None
            raw = open(out, "rb").read()
        text = raw.decode("utf-16") if raw[:2] in (b"\xff\xfe", b"\xfe\xff") else raw.decode("utf-8")
        if "[" + key + "]" not in text:
            return None
        values = {}
        for line in text.splitlines():
            # A key's default value is written @=..., under the name "".
            m = re.match(r'^(?:@|"((?:[^"\\]|\\.)*)")=(.*)$', line)
            if not m:
                continue
            name, data = m.group(1) or "", m.group(2)
            if data.startswith('"'):
                values[name] = ("REG_SZ", data[1:-1].replace('\\"', '"').replace("\\\\", "\\"))
            elif data.startswith("dword:"):
                values[name] = ("REG_DWORD", int(data[6:], 16))
            else:
                values[name] = ("other", data)
        return values


# ---- Servers -----------------------------------------------------------------


class Nginx:
    """nginx on loopback over HTTP and HTTPS (a CA made for the run), serving
    `root` with the files' MD5 in Content-MD5; /slow/ serves the same files
    throttled, /badmd5/ advertises a wrong MD5; /mirror/ redirects each
    request to one of two throttled mirrors, /m1/ and /m2/, which name the
    files with their own ETags."""

    def __init__(self, work, root, md5s):
        self.dir = os.path.join(work, "nginx")
        os.makedirs(os.path.join(self.dir, "tmp"), exist_ok=True)
        self.http_port, self.https_port = free_port(), free_port()
        self.ca = self.make_certificates()
        md5_map = "".join('    "~/%s$" "%s";\n' % (re.escape(name), b64) for name, b64 in md5s.items())
        d = self.dir
        conf = f"""daemon off;
master_process off;
worker_processes 1;
pid {d}/nginx.pid;
error_log {d}/error.log warn;
events {{ worker_connections 1024; }}
http {{
  log_format ranged '$remote_addr - $remote_user [$time_local] "$request" $status $body_bytes_sent '
                    '"$http_referer" "$http_user_agent" "$http_range"';
  access_log {d}/access.log ranged;
  default_type application/octet-stream;
  sendfile on;
  client_body_temp_path {d}/tmp/body;
  proxy_temp_path {d}/tmp/proxy;
  fastcgi_temp_path {d}/tmp/fastcgi;
  uwsgi_temp_path {d}/tmp/uwsgi;
  scgi_temp_path {d}/tmp/scgi;
  split_clients "${{request_id}}" $mirror {{
    50% m1;
    * m2;
  }}
  map $uri $file_md5 {{
    default "";
{md5_map}  }}
  server {{
    listen 127.0.0.1:{self.http_port};
    listen 127.0.0.1:{self.https_port} ssl;
    ssl_certificate {d}/server.crt;
    ssl_certificate_key {d}/server.key;
    location /files/ {{ alias {root}/; add_header Content-MD5 $file_md5; }}
    location /slow/ {{ alias {root}/; add_header Content-MD5 $file_md5; limit_rate 512k; }}
    location /badmd5/ {{ alias {root}/; add_header Content-MD5 "AAAAAAAAAAAAAAAAAAAAAA=="; }}
    location /mirror/ {{ rewrite ^/mirror/(.*)$ /$mirror/$1 redirect; }}
    location /m1/ {{ alias {root}/; etag off; add_header ETag '"m1"'; limit_rate 2m; }}
    location /m2/ {{ alias {root}/; etag off; add_header ETag '"m2"'; limit_rate 2m; }}
    location = /nginx-status {{ stub_status; access_log off; }}
  }}
}}
"""
        with open(os.path.join(d, "nginx.conf"), "w") as f:
            f.write(conf)
        self.start()

    def start(self):
        """Starts nginx on its ports: at first, and again after stop()."""
        d = self.dir
        self.proc = subprocess.Popen(["nginx", "-p", d, "-c", os.path.join(d, "nginx.conf"), "-e",
                                      os.path.join(d, "error.log")], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)

        def listening():
            try:
                socket.create_connection(("127.0.0.1", self.https_port), 0.2).close()
                return True
            except OSError:
                return False

        wait_for(listening, 10, "nginx")

    def make_certificates(self):
        d = self.dir
        with open(os.path.join(d, "server.ext"), "w") as f:
            f.write("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\n"
                    "extendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1,DNS:localhost\n")
        steps = [
            ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.crt",
             "-days", "2", "-subj", "/CN=Kelto Wine Test CA", "-addext", "basicConstraints=critical,CA:TRUE",
             "-addext", "keyUsage=critical,keyCertSign,cRLSign"],
            ["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", "server.key", "-out", "server.csr",
             "-subj", "/CN=localhost"],
            ["openssl", "x509", "-req", "-in", "server.csr", "-CA", "ca.crt", "-CAkey", "ca.key",
             "-CAcreateserial", "-out", "server.crt", "-days", "2", "-extfile", "server.ext"],
        ]
        for step in steps:
            subprocess.run(step, cwd=d, check=True, capture_output=True, timeout=60)
        return os.path.join(d, "ca.crt")

    def wait_idle(self, seconds=30):
        """Waits until nginx holds no connection but the one asking: every
        request has then ended and is in the access log (it logs a request
        when it ends, late for a client that was killed)."""

        def idle():
            with socket.create_connection(("127.0.0.1", self.http_port), 5) as c:
                c.sendall(b"GET /nginx-status HTTP/1.0\r\n\r\n")
                answer = b""
                while True:
                    piece = c.recv(4096)
                    if not piece:
                        break
                    answer += piece
            m = re.search(rb"Active connections: (\d+)", answer)
            return m is not None and int(m.group(1)) == 1

        wait_for(idle, seconds, "nginx to end every connection")

    def log_lines(self):
        with open(os.path.join(self.dir, "access.log")) as f:
            return sum(1 for _ in f)

    def bodies_served(self, path_part, from_line=0):
        """(first byte asked for, body bytes sent) of the requests whose line
        holds `path_part`, from access log line `from_line` on."""
        bodies = []
        with open(os.path.join(self.dir, "access.log")) as f:
            for number, line in enumerate(f):
                m = re.search(r'"[A-Z]+ (\S+) [^"]*" \d+ (\d+) .*"(?:bytes=(\d+)-\d*|-)"$', line.strip())
                if number >= from_line and m and path_part in m.group(1):
                    bodies.append((int(m.group(3) or 0), int(m.group(2))))
        return bodies

    def stop(self):
        self.proc.terminate()
        self.proc.wait(10)


class Display:
    """An Xvfb display of its own: the server picks a free number itself
    (-displayfd), so runs side by side never race for one, and the display is
    used only once it answers."""

    def __init__(self):
        read_end, write_end = os.pipe()
        self.proc = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x800x24",
                                      "-nolisten", "tcp", "-noreset"], pass_fds=(write_end,),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        with os.fdopen(read_end, "rb") as told:
            if select.select([told], [], [], 60)[0]:
                number = told.readline().strip()
        if not number:
            self.stop()
            raise Failure("Xvfb did not tell its display number")
        self.name = ":" + number.decode()
        wait_for(self.answers, 30, "Xvfb on %s to answer" % self.name)

    def answers(self):
        return subprocess.run(["xdpyinfo", "-display", self.name], stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, timeout=30).returncode == 0

    def windows(self, title):
        """The viewable top-level windows titled `title`."""
        tree = subprocess.run(["xwininfo", "-display", self.name, "-root", "-children"], capture_output=True,
                              timeout=30).stdout.decode("utf-8", "replace")
        found = []
        for line in tree.splitlines():
            m = re.match(r'\s*(0x[0-9a-f]+) "(.*)": ', line)
            if not m or m.group(2) != title:
                continue
            info = subprocess.run(["xwininfo", "-display", self.name, "-id", m.group(1)], capture_output=True,
                                  timeout=30).stdout.decode("utf-8", "replace")
            if "IsViewable" in info:
                found.append(m.group(1))
        return found

    def screenshot(self, path):
        subprocess.run(["import", "-display", self.name, "-window", "root", path], check=True, timeout=60)

    def stop(self):
        self.proc.terminate()
        self.proc.wait(10)


# ---- The tests ---------------------------------------------------------------


class Context:
    def __init__(self, work):
        self.work = work
        self.wine = Wine(work)
        self.files = os.path.join(work, "files")
        os.makedirs(self.files)
        big = os.path.join(self.files, "big.bin")
        with open(big, "wb") as f:
            f.write(os.urandom(48 << 20))
        with open(os.path.join(self.files, "resume.bin"), "wb") as f:
            f.write(os.urandom(12 << 20))
        for name, size in (("handed1.bin", 300 << 10), ("handed2.bin", 700 << 10), ("limited.bin", 2 << 20),
                           ("browser.bin", 500 << 10)):
            with open(os.path.join(self.files, name), "wb") as f:
                f.write(os.urandom(size))
        self.md5 = {name: md5_file(os.path.join(self.files, name))
                    for name in ("big.bin", "resume.bin", "handed1.bin", "handed2.bin", "limited.bin", "browser.bin")}
        with open(big, "rb") as f:
            self.big_sha256 = hashlib.sha256(f.read()).hexdigest()
        b64 = {name: base64.b64encode(bytes.fromhex(h)).decode() for name, h in self.md5.items()}
        self.nginx = Nginx(work, self.files, b64)
        self.display = None

    def url(self, location, name, https=False):
        if https:
            # Wine's Schannel matches a host name against the certificate,
            # not an address.
            return "https://localhost:%d/%s/%s" % (self.nginx.https_port, location, name)
        return "http://127.0.0.1:%d/%s/%s" % (self.nginx.http_port, location, name)

    def folder(self, name):
        path = os.path.join(self.work, name)
        os.makedirs(path, exist_ok=True)
        return path

    def close(self):
        self.nginx.stop()
        if self.display:
            self.display.stop()
        subprocess.run(["wineserver", "-k"], env=self.wine.env, timeout=60)


def test_windows_suite(ctx):
    """The Windows side of the platform layer, by its own unit tests."""
    out = ctx.wine.run(PROGRAMS["suite"], [], timeout=600)
    text = out.stdout.decode("utf-8", "replace")
    if out.returncode != 0:
        print(text[-6000:])
    check(out.returncode == 0, "kelto_windows_tests.exe exited with %d" % out.returncode)
    check("[  PASSED  ]" in text, "the suite did not report its tests as passed")


def pe_facts(path):
    """The subsystem (2 window, 3 console) of a PE program file and the
    resource types of its resource section."""
    import struct

    data = open(path, "rb").read()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    check(data[pe:pe + 4] == b"PE\0\0", path + " is not a PE file")
    sections, optional_size = struct.unpack_from("<H", data, pe + 6)[0], struct.unpack_from("<H", data, pe + 20)[0]
    optional = pe + 24
    check(struct.unpack_from("<H", data, optional)[0] == 0x20B, path + " is not a 64-bit program")
    subsystem = struct.unpack_from("<H", data, optional + 68)[0]
    resource_rva = struct.unpack_from("<I", data, optional + 112 + 2 * 8)[0]
    types = []
    for i in range(sections):
        at = optional + optional_size + 40 * i
        virtual_address, raw_size, raw_pointer = struct.unpack_from("<III", data, at + 12)
        if resource_rva and virtual_address <= resource_rva < virtual_address + raw_size:
            root = raw_pointer + resource_rva - virtual_address
            named, numbered = struct.unpack_from("<HH", data, root + 12)
            for e in range(named + numbered):
                types.append(struct.unpack_from("<I", data, root + 16 + 8 * e)[0])
    return subsystem, types


def test_program_files(ctx):
    """Window programs but kelto-get.exe, each with the icon resources."""
    RT_ICON, RT_GROUP_ICON = 3, 14
    for name, subsystem in (("app", 2), ("installer", 2), ("uninstaller", 2), ("get", 3)):
        found, types = pe_facts(PROGRAMS[name])
        check(found == subsystem, "%s: subsystem %d, expected %d" % (PROGRAMS[name], found, subsystem))
        check(RT_ICON in types and RT_GROUP_ICON in types, "%s has no icon resource" % PROGRAMS[name])


def sidecar_ranges(path):
    """(first byte, bytes held) of each range of a progress file; none
    without one."""
    try:
        with open(path, encoding="utf-8") as f:
            chunks = json.load(f)["chunks"]
    except (OSError, ValueError, KeyError):
        return []
    return [(c["start"], c["downloaded"]) for c in chunks]


def sidecar_claims(path):
    """The bytes a progress file says are on disk; 0 without one."""
    return sum(count for _, count in sidecar_ranges(path))


def run_get(ctx, out_dir, url, extra=()):
    args = ["-c", "8", "-d", ctx.wine.windows(out_dir)] + list(extra) + [url]
    return ctx.wine.run(PROGRAMS["get"], args, timeout=300)


def test_download_http_and_https(ctx):
    """kelto-get.exe fetches a file over HTTP and HTTPS (Schannel with a CA
    file) and checks the advertised MD5."""
    for https in (False, True):
        out_dir = ctx.folder("get-https" if https else "get-http")
        extra = ["--cacert", ctx.wine.windows(ctx.nginx.ca)] if https else []
        out = run_get(ctx, out_dir, ctx.url("files", "big.bin", https), extra)
        text = (out.stdout + out.stderr).decode("utf-8", "replace")
        check(out.returncode == 0, "kelto-get.exe exited with %d: %s" % (out.returncode, text[-2000:]))
        target = os.path.join(out_dir, "big.bin")
        check(os.path.exists(target), "no big.bin in " + out_dir)
        check(md5_file(target) == ctx.md5["big.bin"], "the downloaded file differs from the served one")
        leftovers = [n for n in os.listdir(out_dir) if n != "big.bin"]
        check(not leftovers, "left beside the download: %s" % leftovers)


def test_wrong_md5_fails(ctx):
    """A file whose bytes do not match the advertised MD5 is a failure."""
    out_dir = ctx.folder("get-badmd5")
    out = run_get(ctx, out_dir, ctx.url("badmd5", "big.bin"))
    text = (out.stdout + out.stderr).decode("utf-8", "replace")
    check(out.returncode == 1, "kelto-get.exe exited with %d, expected 1: %s" % (out.returncode, text[-2000:]))
    check("MD5" in text, "the failure does not name the MD5 check: " + text[-2000:])


def test_given_checksum(ctx):
    """--checksum wins over the server's digest: a right SHA-256 completes
    where the advertised MD5 is wrong, a wrong SHA-512 fails a file whose
    advertised MD5 is right. Both digests come from CNG."""
    out_dir = ctx.folder("get-checksum-right")
    out = run_get(ctx, out_dir, ctx.url("badmd5", "big.bin"), ["--checksum=sha-256=" + ctx.big_sha256.upper()])
    text = (out.stdout + out.stderr).decode("utf-8", "replace")
    check(out.returncode == 0, "kelto-get.exe exited with %d: %s" % (out.returncode, text[-2000:]))
    check(md5_file(os.path.join(out_dir, "big.bin")) == ctx.md5["big.bin"], "the downloaded file differs")

    out_dir = ctx.folder("get-checksum-wrong")
    wrong = hashlib.sha512(b"other").hexdigest()
    with open(os.path.join(ctx.files, "big.bin"), "rb") as f:
        actual = hashlib.sha512(f.read()).hexdigest()
    out = run_get(ctx, out_dir, ctx.url("files", "big.bin"), ["--checksum", "sha-512=" + wrong])
    text = (out.stdout + out.stderr).decode("utf-8", "replace")
    check(out.returncode == 1, "kelto-get.exe exited with %d, expected 1: %s" % (out.returncode, text[-2000:]))
    expected = "校验失败：SHA-512 不一致（用户指定=%s，本地=%s）" % (wrong, actual)
    check(expected in text, "the failure does not say %s: %s" % (expected, text[-2000:]))


def killed_midway(ctx, out_dir, name):
    """Starts kelto-get.exe on /slow/`name` with four connections into
    `out_dir` and kills it once its progress file claims some bytes; the path
    of the partial file and the served file's size."""
    proc = ctx.wine.start(PROGRAMS["get"], ["-c", "4", "-d", ctx.wine.windows(out_dir), ctx.url("slow", name)])
    target = os.path.join(out_dir, name)
    size = os.path.getsize(os.path.join(ctx.files, name))
    wait_for(lambda: sidecar_claims(target + ".progress.json") > 0 or proc.poll() is not None, 60,
             "progress in the progress file")
    check(proc.poll() is None, "kelto-get.exe ended before it could be killed")
    ctx.wine.kill("kelto-get.exe")
    proc.wait(30)
    ctx.wine.server_wait()
    return target, size


def test_resume_after_kill(ctx):
    """Killed in the middle, a rerun continues from the progress file and
    fetches only what was missing."""
    out_dir = ctx.folder("get-resume")
    # Four connections at 512 KiB/s each take about six seconds.
    target, size = killed_midway(ctx, out_dir, "resume.bin")
    sidecar = target + ".progress.json"
    args = ["-c", "4", "-d", ctx.wine.windows(out_dir), ctx.url("slow", "resume.bin")]
    held = sidecar_ranges(sidecar)
    claimed = sum(count for _, count in held)
    check(0 < claimed < size, "nothing to resume: the progress file claims %d of %d bytes" % (claimed, size))
    ctx.nginx.wait_idle()
    before = ctx.nginx.log_lines()

    out = ctx.wine.run(PROGRAMS["get"], args, timeout=300)
    text = (out.stdout + out.stderr).decode("utf-8", "replace")
    check(out.returncode == 0, "the rerun exited with %d: %s" % (out.returncode, text[-2000:]))
    check(md5_file(target) == ctx.md5["resume.bin"], "the resumed file differs from the served one")
    check(not os.path.exists(sidecar), "the progress file is still there after completion")
    ctx.nginx.wait_idle()
    bodies = ctx.nginx.bodies_served("/slow/", before)
    for first, count in bodies:
        for start, done in held:
            check(not (count and done and first < start + done and start < first + count),
                  "the rerun was sent %d bytes from %d again; the progress file held %d from %d" %
                  (count, first, done, start))
    rerun = sum(count for _, count in bodies)
    # It may be sent more than the rest: a range split between two
    # connections has a few bytes sent to both.
    check(rerun >= size - claimed,
          "the rerun fetched %d bytes; the progress file left %d of %d to fetch" % (rerun, size - claimed, size))
    note("resumed: %d of %d bytes held before the kill, %d fetched after" % (claimed, size, rerun))


def test_changed_file_starts_over(ctx):
    """A file replaced on the server while kelto-get.exe downloads it (same
    size, new ETag): the download starts over on the new version instead of
    finishing a mix of the two."""
    out_dir = ctx.folder("get-changed")
    source = os.path.join(ctx.files, "changing.bin")
    size = 6 << 20
    with open(source, "wb") as f:
        f.write(os.urandom(size))
    # Two connections at 512 KiB/s: the first pieces take seconds, and the
    # pieces after them are asked for once the file has changed.
    proc = ctx.wine.start(PROGRAMS["get"], ["-c", "2", "-d", ctx.wine.windows(out_dir), ctx.url("slow", "changing.bin")],
                          stdout=subprocess.PIPE)
    target = os.path.join(out_dir, "changing.bin")
    wait_for(lambda: sidecar_claims(target + ".progress.json") > 0 or proc.poll() is not None, 60,
             "progress in the progress file")
    check(proc.poll() is None, "kelto-get.exe ended before the file changed")
    replacement = os.urandom(size)
    staged = source + ".new"
    with open(staged, "wb") as f:
        f.write(replacement)
    # nginx's ETag is made of the time and the size: a later time is a new tag.
    os.utime(staged, (time.time(), os.stat(source).st_mtime + 10))
    os.replace(staged, source)
    output, _ = proc.communicate(timeout=300)
    text = output.decode("utf-8", "replace")
    check(proc.returncode == 0, "kelto-get.exe exited with %d: %s" % (proc.returncode, text[-2000:]))
    check(md5_file(target) == hashlib.md5(replacement).hexdigest(),
          "the downloaded file is not the new version: " + text[-2000:])
    check(not os.path.exists(target + ".progress.json"), "the progress file is still there after completion")


def test_mirrors_and_a_new_link(ctx):
    """Through a redirector that sends each request to one of two mirrors,
    each naming the file with its own ETag, kelto-get.exe completes the file
    byte-exact. A download killed half-way is given a new link with
    --update-link (a mirror of the same file, with another ETag): it
    continues from the bytes it holds, into the same file."""
    out_dir = ctx.folder("get-mirrors")
    out = run_get(ctx, out_dir, ctx.url("mirror", "resume.bin"), ["-c", "4"])
    text = (out.stdout + out.stderr).decode("utf-8", "replace")
    check(out.returncode == 0, "kelto-get.exe exited with %d: %s" % (out.returncode, text[-2000:]))
    check(md5_file(os.path.join(out_dir, "resume.bin")) == ctx.md5["resume.bin"],
          "the file from the mirrors differs from the served one")

    out_dir = ctx.folder("get-new-link")
    target, size = killed_midway(ctx, out_dir, "resume.bin")
    claimed = sidecar_claims(target + ".progress.json")
    check(0 < claimed < size, "nothing to continue: the progress file claims %d of %d bytes" % (claimed, size))
    ctx.nginx.wait_idle()
    before = ctx.nginx.log_lines()
    out = ctx.wine.run(PROGRAMS["get"], ["-d", ctx.wine.windows(out_dir), "--update-link", ctx.wine.windows(target),
                                         ctx.url("m1", "resume.bin")], timeout=300)
    text = (out.stdout + out.stderr).decode("utf-8", "replace")
    check(out.returncode == 0, "--update-link exited with %d: %s" % (out.returncode, text[-2000:]))
    check(md5_file(target) == ctx.md5["resume.bin"], "the continued file differs from the served one")
    check(sorted(os.listdir(out_dir)) == ["resume.bin"], "in the save folder: %s" % sorted(os.listdir(out_dir)))
    ctx.nginx.wait_idle()
    fetched = sum(count for _, count in ctx.nginx.bodies_served("/m1/", before))
    check(fetched < size, "the new link was asked for %d bytes of %d: the held ones again" % (fetched, size))
    note("continued from a new link: %d of %d bytes held, %d fetched from it" % (claimed, size, fetched))


def test_outage_waited_out(ctx):
    """The server goes away in the middle of a download (its connections cut,
    new ones refused) and comes back 20 s later: kelto-get.exe says it is
    waiting, keeps what it has and completes the file with a few requests."""
    out_dir = ctx.folder("get-outage")
    target = os.path.join(out_dir, "resume.bin")
    output_path = os.path.join(ctx.work, "outage-output.txt")
    with open(output_path, "wb") as output:
        proc = ctx.wine.start(PROGRAMS["get"], ["-c", "4", "-d", ctx.wine.windows(out_dir),
                                                ctx.url("slow", "resume.bin")], stdout=output)
        try:
            wait_for(lambda: sidecar_claims(target + ".progress.json") > 0 or proc.poll() is not None, 60,
                     "progress in the progress file")
            check(proc.poll() is None, "kelto-get.exe ended before the server went away")
            ctx.nginx.stop()
            time.sleep(20)
            check(proc.poll() is None, "kelto-get.exe gave up during a 20 s outage")
            held = sidecar_claims(target + ".progress.json")
            before = ctx.nginx.log_lines()
            ctx.nginx.start()
            code = proc.wait(180)
        finally:
            if proc.poll() is None:
                ctx.wine.kill("kelto-get.exe")
                proc.wait(30)
    with open(output_path, "rb") as f:
        text = f.read().decode("utf-8", "replace")
    check(code == 0, "kelto-get.exe exited with %d after the server came back: %s" % (code, text[-2000:]))
    check(md5_file(target) == ctx.md5["resume.bin"], "the file completed after the outage differs from the served one")
    check("网络中断" in text, "its progress never said it was waiting for the network: %s" % text[-2000:])
    ctx.nginx.wait_idle()
    after = ctx.nginx.log_lines() - before
    # Four connections continue where they were; a storm would be hundreds.
    check(after <= 40, "%d requests after the server came back" % after)
    note("%d bytes held through the outage, %d requests after it" % (held, after))


def test_limit_rate(ctx):
    """--limit-rate holds the download to the rate: 2 MiB at 512 KiB/s take
    about four seconds, where loopback needs a fraction of one."""
    out_dir = ctx.folder("get-limited")
    started = time.monotonic()
    out = run_get(ctx, out_dir, ctx.url("files", "limited.bin"), ["--limit-rate", "512k"])
    took = time.monotonic() - started
    text = (out.stdout + out.stderr).decode("utf-8", "replace")
    check(out.returncode == 0, "kelto-get.exe exited with %d: %s" % (out.returncode, text[-2000:]))
    check(md5_file(os.path.join(out_dir, "limited.bin")) == ctx.md5["limited.bin"],
          "the downloaded file differs from the served one")
    check(took >= 3.5, "2 MiB at 512 KiB/s took only %.1f s" % took)
    check(took <= 60, "2 MiB at 512 KiB/s took %.1f s" % took)
    bad = ctx.wine.run(PROGRAMS["get"], ["--limit-rate", "fast", ctx.url("files", "limited.bin")], timeout=120)
    check(bad.returncode == 2, "a bad --limit-rate exited with %d, expected 2" % bad.returncode)
    note("2 MiB at --limit-rate 512k: %.1f s" % took)


def shortcut_script(exe, folder, desktop):
    def q(text):
        for quote in "'\u2018\u2019\u201a\u201b":
            text = text.replace(quote, quote * 2)
        return text

    name = q(PRODUCT + ".lnk")
    desktop_line = ("$targets += (Join-Path ([Environment]::GetFolderPath('Desktop')) '%s')" % name) if desktop else ""
    lines = [
        "$ws = New-Object -ComObject WScript.Shell",
        "$targets = @()",
        "$targets += (Join-Path ([Environment]::GetFolderPath('Programs')) '%s')" % name,
        desktop_line,
        "foreach ($p in $targets) {",
        "  $s = $ws.CreateShortcut($p)",
        "  $s.TargetPath = '%s'" % q(exe),
        "  $s.WorkingDirectory = '%s'" % q(folder),
        "  $s.IconLocation = '%s,0'" % q(exe),
        "  $s.Description = '%s'" % q(PRODUCT),
        "  $s.Save()",
        "}",
    ]
    return b"\xef\xbb\xbf" + "\n".join(lines).encode("utf-8")


REMOVAL_SCRIPT = b"\xef\xbb\xbf" + "\n".join([
    "$names = @('%s.lnk')" % PRODUCT,
    "foreach ($n in $names) {",
    "  Remove-Item -Force -ErrorAction SilentlyContinue (Join-Path ([Environment]::GetFolderPath('Desktop')) $n)",
    "  Remove-Item -Force -ErrorAction SilentlyContinue (Join-Path ([Environment]::GetFolderPath('Programs')) $n)",
    "}",
]).encode("utf-8")


def captured(capture_dir, pattern):
    scripts = [n for n in os.listdir(capture_dir) if re.fullmatch(pattern, n)]
    check(len(scripts) == 1, "expected one captured script like %s, found %s" % (pattern, os.listdir(capture_dir)))
    path = os.path.join(capture_dir, scripts[0])
    args = open(path + ".args", encoding="utf-8").read().split("\n")[:-1]
    return open(path, "rb").read(), args


def capture_env(ctx, capture_dir):
    """The environment that puts the PowerShell stand-in first in the search
    path, keeping what it catches in `capture_dir`."""
    stand_in = ctx.folder("powershell-stand-in")
    shutil.copy(PROGRAMS["powershell"], os.path.join(stand_in, "powershell.exe"))
    return {"WINEPATH": ctx.wine.windows(stand_in), "KELTO_CAPTURE_DIR": ctx.wine.windows(capture_dir)}


def install_silently(ctx, name, args, capture=True):
    """Runs installer.exe with `args`, with the PowerShell stand-in when
    `capture` is set; returns the capture folder."""
    capture_dir = ctx.folder(name + "-capture")
    env = capture_env(ctx, capture_dir) if capture else {}
    out = ctx.wine.run(PROGRAMS["installer"], args, timeout=300, extra_env=env)
    text = (out.stdout + out.stderr).decode("utf-8", "replace")
    check(out.returncode == 0, "installer.exe %s exited with %d: %s" % (" ".join(args), out.returncode, text))
    return capture_dir


def check_browser_hosts(ctx, folder, folder_unix):
    """The native host is installed, and each browser's key names the
    manifest of its form, which names the host and our extension alone."""
    host = os.path.join(folder_unix, "kelto-native-host.exe")
    check(os.path.exists(host) and md5_file(host) == md5_file(PROGRAMS["host"]),
          "the installed kelto-native-host.exe is missing or differs from the built one")
    for key, form in NATIVE_HOST_KEYS.items():
        manifest = folder + "\\kelto.downloader.%s.json" % form
        values = ctx.wine.registry_values(key)
        check(values == {"": ("REG_SZ", manifest)}, "%s: %s, expected the default value %s" % (key, values, manifest))
        with open(ctx.wine.unix(manifest), encoding="utf-8") as f:
            m = json.load(f)
        allowed = {"allowed_origins": [CHROMIUM_EXTENSION]} if form == "chromium" else {
            "allowed_extensions": [FIREFOX_EXTENSION]}
        expected = dict(name="kelto.downloader", description=PRODUCT, path=folder + "\\kelto-native-host.exe",
                        type="stdio", **allowed)
        check(m == expected, "%s manifest:\n  got      %s\n  expected %s" % (form, m, expected))


def check_browser_hosts_removed(ctx, folder_unix):
    for key in NATIVE_HOST_KEYS:
        check(ctx.wine.registry_values(key) is None, "the key %s is still there" % key)
    for name in ("kelto-native-host.exe", "kelto.downloader.chromium.json", "kelto.downloader.firefox.json"):
        check(not os.path.exists(os.path.join(folder_unix, name)), name + " is still there")


def test_install_then_uninstall(ctx):
    """installer.exe -silent writes both programs, the browsers' native host
    with its manifests and keys, the uninstall entry and the shortcut script;
    卸载.exe --silent removes them, the settings folder and
    itself, and leaves what the user saved in the install folder."""
    folder_unix = os.path.join(ctx.wine.local_app_data, "Programs", "KeltoDownloader")
    capture_dir = install_silently(ctx, "install-default", ["-silent"])
    folder = ctx.wine.windows(folder_unix)
    exe = folder + "\\KeltoDownloader.exe"
    app = os.path.join(folder_unix, "KeltoDownloader.exe")
    uninstaller = os.path.join(folder_unix, "卸载.exe")
    check(os.path.exists(app), "no KeltoDownloader.exe in " + folder_unix)
    check(md5_file(app) == md5_file(PROGRAMS["app"]), "the installed downloader differs from the built one")
    check(md5_file(uninstaller) == md5_file(PROGRAMS["uninstaller"]), "the installed 卸载.exe differs from the built one")

    values = ctx.wine.registry_values(UNINSTALL_KEY)
    check(values is not None, "no uninstall entry in the registry")
    quoted = '"%s\\卸载.exe"' % folder
    expected = {
        "DisplayName": ("REG_SZ", PRODUCT),
        "DisplayVersion": ("REG_SZ", "1.0.0"),
        "Publisher": ("REG_SZ", "KeltoDownloader"),
        "HelpLink": ("REG_SZ", ""),
        "InstallLocation": ("REG_SZ", folder),
        "DisplayIcon": ("REG_SZ", exe),
        "UninstallString": ("REG_SZ", quoted),
        "QuietUninstallString": ("REG_SZ", quoted + " --silent"),
        "NoModify": ("REG_DWORD", 1),
        "NoRepair": ("REG_DWORD", 1),
        "EstimatedSize": ("REG_DWORD", os.path.getsize(app) // 1024 + 1024),
    }
    check(values == expected, "uninstall entry:\n  got      %s\n  expected %s" % (values, expected))
    check_browser_hosts(ctx, folder, folder_unix)

    script, args = captured(capture_dir, r"dudazaz-setup-\d+\.ps1")
    check(script == shortcut_script(exe, folder, True), "the shortcut script differs:\n%s" % script.decode())
    check(args[:4] == ["-NoProfile", "-ExecutionPolicy", "Bypass", "-File"] and len(args) == 5,
          "PowerShell's arguments: %s" % args)
    check(not os.path.exists(ctx.wine.unix(args[4])), "the temporary script was not deleted")
    note("shortcut script checked byte for byte; Wine's PowerShell cannot run it, so no .lnk is made here")

    # What the uninstaller must remove, and what it must leave.
    settings = os.path.join(ctx.wine.app_data, "dudazaz")
    os.makedirs(settings, exist_ok=True)
    with open(os.path.join(settings, "config.json"), "w") as f:
        f.write('{"threads": 8}')
    saved = os.path.join(folder_unix, "我的笔记.txt")
    with open(saved, "w") as f:
        f.write("keep me")
    uninstall_capture = ctx.folder("uninstall-capture")

    out = ctx.wine.run(folder + "\\卸载.exe", ["--silent"], timeout=120, extra_env=capture_env(ctx, uninstall_capture))
    check(out.returncode == 0, "卸载.exe --silent exited with %d" % out.returncode)
    # cmd.exe deletes the uninstaller after its one-second ping.
    wait_for(lambda: not os.path.exists(uninstaller), 30, "卸载.exe to delete itself")
    ctx.wine.server_wait()
    check(not os.path.exists(app), "KeltoDownloader.exe is still there")
    check(ctx.wine.registry_values(UNINSTALL_KEY) is None, "the uninstall entry is still there")
    check(not os.path.exists(settings), "the settings folder is still there")
    check(open(saved).read() == "keep me", "the user's file is gone")
    check_browser_hosts_removed(ctx, folder_unix)
    script, args = captured(uninstall_capture, r"dudazaz-uninst-\d+\.ps1")
    check(script == REMOVAL_SCRIPT, "the removal script differs:\n%s" % script.decode())


def test_install_into_chosen_folder_and_remove_it(ctx):
    """-dir with a Chinese folder name; without anything else in it the
    folder goes with the uninstall. Wine's own PowerShell stub runs here."""
    folder_unix = os.path.join(ctx.work, "drive", "下载 工具's")
    folder = ctx.wine.windows(folder_unix)
    install_silently(ctx, "install-dir", ["-silent", "-dir", folder, "-no-desktop"], capture=False)
    check(os.path.exists(os.path.join(folder_unix, "KeltoDownloader.exe")), "nothing installed in " + folder_unix)
    values = ctx.wine.registry_values(UNINSTALL_KEY)
    check(values and values.get("InstallLocation") == ("REG_SZ", folder), "InstallLocation: %s" % values)

    out = ctx.wine.run(folder + "\\卸载.exe", ["/SILENT"], timeout=120)
    check(out.returncode == 0, "卸载.exe /SILENT exited with %d" % out.returncode)
    wait_for(lambda: not os.path.exists(folder_unix), 30, "the install folder to be removed")
    check(ctx.wine.registry_values(UNINSTALL_KEY) is None, "the uninstall entry is still there")


def use_display(ctx):
    if ctx.display is None:
        ctx.wine.server_wait()  # the display arrives with a fresh wineserver
        ctx.display = Display()
    return ctx.display


def ocr_phrases(ctx, program, args, phrases, shot_name):
    """Starts a window program on the display, photographs the screen and
    reads it back; every phrase must be found."""
    use_display(ctx)
    proc = ctx.wine.start(program, args, display=ctx.display.name)
    shot = os.path.join(ctx.work, shot_name + ".png")
    text = ""
    try:
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            time.sleep(3)
            check(proc.poll() is None, "%s ended with status %s" % (os.path.basename(program), proc.returncode))
            ctx.display.screenshot(shot)
            big = shot[:-4] + "-x3.png"
            subprocess.run(["convert", shot, "-trim", "-resize", "300%", big], check=True, timeout=60)
            out = subprocess.run(["tesseract", big, "-", "-l", "chi_sim"], capture_output=True, timeout=120)
            text = re.sub(r"\s+", "", out.stdout.decode("utf-8", "replace"))
            if all(p in text for p in phrases):
                return
    finally:
        ctx.wine.kill(os.path.basename(program))
        proc.wait(30)
        ctx.wine.server_wait()
    raise Failure("not all of %s on the screen (kept in %s); read: %s" % (phrases, shot, text))


def test_windows_show_chinese(ctx):
    """The downloader's and the installer's windows open and show their
    Chinese texts in the YaHei slot's font."""
    ocr_phrases(ctx, PROGRAMS["app"], [], ["开始下载", "暂无下载任务"], "downloader-window")
    ocr_phrases(ctx, PROGRAMS["installer"], [], ["开始安装", "安装位置"], "installer-window")


def test_second_start_shows_the_running_window(ctx):
    """A second KeltoDownloader.exe finds the running one's window and ends
    (it would otherwise open a second window, or wait on a message box); a
    downloader that was killed leaves nothing that blocks the next start."""
    display = use_display(ctx)
    first = ctx.wine.start(PROGRAMS["app"], [], display=display.name)
    try:
        wait_for(lambda: len(display.windows(PRODUCT)) == 1, 60, "the downloader's window")
        second = ctx.wine.start(PROGRAMS["app"], [], display=display.name)
        try:
            status = second.wait(60)
        except subprocess.TimeoutExpired:
            second.kill()
            raise Failure("the second start did not end by itself; windows: %s" % display.windows(PRODUCT))
        check(status == 0, "the second start exited with %d" % status)
        check(first.poll() is None, "the running downloader ended")
        check(len(display.windows(PRODUCT)) == 1, "windows: %s" % display.windows(PRODUCT))

        ctx.wine.kill("KeltoDownloader.exe")
        first.wait(30)
        first = ctx.wine.start(PROGRAMS["app"], [], display=display.name)
        wait_for(lambda: len(display.windows(PRODUCT)) == 1, 60, "the window of a start after the kill")
    finally:
        ctx.wine.kill("KeltoDownloader.exe")
        first.wait(30)
        ctx.wine.server_wait()


def test_second_start_hands_its_links_over(ctx):
    """A second KeltoDownloader.exe with two links on its command line hands
    them to the running one over its named pipe and ends; the running one
    downloads both."""
    display = use_display(ctx)
    saved = ctx.folder("handed-over")
    settings = os.path.join(ctx.wine.app_data, "dudazaz")
    os.makedirs(settings, exist_ok=True)
    with open(os.path.join(settings, "config.json"), "w", encoding="utf-8") as f:
        json.dump({"save_path": ctx.wine.windows(saved), "threads": 4}, f)
    first = ctx.wine.start(PROGRAMS["app"], [], display=display.name)
    try:
        wait_for(lambda: len(display.windows(PRODUCT)) == 1, 60, "the downloader's window")
        links = [ctx.url("files", "handed1.bin"), ctx.url("files", "handed2.bin")]
        second = ctx.wine.start(PROGRAMS["app"], links, display=display.name)
        try:
            status = second.wait(60)
        except subprocess.TimeoutExpired:
            second.kill()
            raise Failure("the second start did not end by itself")
        check(status == 0, "the second start exited with %d" % status)
        check(len(display.windows(PRODUCT)) == 1, "windows: %s" % display.windows(PRODUCT))
        for name in ("handed1.bin", "handed2.bin"):
            path = os.path.join(saved, name)
            wait_for(lambda: os.path.exists(path) and not os.path.exists(path + ".progress.json")
                     and md5_file(path) == ctx.md5[name], 90, name + " downloaded by the running window")
    finally:
        ctx.wine.kill("KeltoDownloader.exe")
        first.wait(30)
        ctx.wine.server_wait()
        os.remove(os.path.join(settings, "config.json"))


def native_frames(data):
    """The JSON messages of the browsers' native-messaging framing in `data`."""
    import struct

    out = []
    while len(data) >= 4:
        size = struct.unpack_from("<I", data)[0]
        check(len(data) >= 4 + size, "a cut answer frame: %r" % data)
        out.append(json.loads(data[4:4 + size].decode("utf-8")))
        data = data[4 + size:]
    check(not data, "bytes outside a frame: %r" % data)
    return out


def native_message(message, size=None):
    """`message` framed; with `size`, padded by an unknown field to that
    many bytes."""
    import struct

    body = json.dumps(message).encode("utf-8")
    if size is not None:
        message = dict(message, pad="")
        body = json.dumps(message).encode("utf-8")
        message["pad"] = "x" * (size - len(body))
        body = json.dumps(message).encode("utf-8")
        check(len(body) == size, "padding")
    return struct.pack("<I", len(body)) + body


def test_native_host_starts_the_window_and_hands_the_download_over(ctx):
    """kelto-native-host.exe, as a browser starts it beside the installed
    window: a refused link is answered ok: false and starts nothing; a
    download is answered ok: true, the window is started and downloads it.
    The message's length is 0x0A0D, whose bytes are CR LF: the host reads its
    standard input and writes its answers as bytes, not text."""
    display = use_display(ctx)
    app = ctx.folder("host-install")
    shutil.copy(PROGRAMS["host"], os.path.join(app, "kelto-native-host.exe"))
    shutil.copy(PROGRAMS["app"], os.path.join(app, "KeltoDownloader.exe"))
    host = ctx.wine.windows(os.path.join(app, "kelto-native-host.exe"))
    saved = ctx.folder("from-browser")
    settings = os.path.join(ctx.wine.app_data, "dudazaz")
    os.makedirs(settings, exist_ok=True)
    with open(os.path.join(settings, "config.json"), "w", encoding="utf-8") as f:
        json.dump({"save_path": ctx.wine.windows(saved), "threads": 4}, f)

    def ask(data):
        # Files, not pipes: under Wine the window the host starts keeps the
        # host's Unix descriptors open, so a pipe would never end.
        io = ctx.folder("host-io")
        with open(os.path.join(io, "in"), "wb") as f:
            f.write(data)
        env = dict(ctx.wine.env, DISPLAY=display.name)
        with open(os.path.join(io, "in"), "rb") as stdin, open(os.path.join(io, "out"), "wb") as stdout:
            proc = subprocess.Popen(["wine", host, "chrome-extension://jnelblmhdofeiikgeejjipkjclfgihhf/"],
                                    stdin=stdin, stdout=stdout, stderr=subprocess.DEVNULL, env=env)
            try:
                status = proc.wait(120)
            except subprocess.TimeoutExpired:
                proc.kill()
                raise Failure("the host did not end")
        check(status == 0, "the host exited with %d" % status)
        with open(os.path.join(io, "out"), "rb") as f:
            return native_frames(f.read())

    try:
        refused = ask(native_message({"url": "file:///C:/windows/win.ini"}))
        check(len(refused) == 1 and refused[0].get("ok") is False and refused[0].get("error"),
              "answer to a file: link: %s" % refused)
        check(display.windows(PRODUCT) == [], "a refused message started the window")

        # A link of its own: the window's list keeps the links of earlier
        # tests, and a link already in it only shows its card.
        message = {"url": ctx.url("files", "browser.bin"), "referrer": ctx.url("files", ""), "cookie": "sid=s3cret",
                   "userAgent": "Mozilla/5.0 Test", "fileName": "来自浏览器.bin"}
        answers = ask(native_message(message, size=0x0A0D))
        check(answers == [{"ok": True}], "answer to a download: %s" % answers)
        wait_for(lambda: len(display.windows(PRODUCT)) == 1, 60, "the window the host started")
        path = os.path.join(saved, "来自浏览器.bin")
        wait_for(lambda: os.path.exists(path) and not os.path.exists(path + ".progress.json")
                 and md5_file(path) == ctx.md5["browser.bin"], 90, "the window to download the handed link")
    finally:
        ctx.wine.kill("KeltoDownloader.exe")
        ctx.wine.server_wait()
        os.remove(os.path.join(settings, "config.json"))


def badge_pixels(png, rgb):
    """How many pixels of a screenshot have exactly this colour."""
    histogram = subprocess.run(["convert", png, "-format", "%c", "histogram:info:-"], capture_output=True,
                               timeout=60).stdout.decode()
    return sum(int(line.split(":")[0]) for line in histogram.splitlines() if "(%d,%d,%d)" % rgb in line)


def word_box(png, word, region=None):
    """The box (x, y, width, height) of `word` in a screenshot read by OCR,
    in the screenshot's pixels; None when it was not read. `region` (x, y,
    width, height): read only that part, which OCR reads better than a
    screen full of text."""
    big = png[:-4] + "-x3.png"
    crop = ["-crop", "%dx%d+%d+%d" % (region[2], region[3], region[0], region[1]), "+repage"] if region else []
    subprocess.run(["convert", png] + crop + ["-resize", "300%", big], check=True, timeout=60)
    dx, dy = (region[0], region[1]) if region else (0, 0)
    tsv = subprocess.run(["tesseract", big, "-", "-l", "chi_sim", "tsv"], capture_output=True,
                         timeout=120).stdout.decode("utf-8", "replace")
    # Chinese comes as runs of characters, one run a word; the word may be
    # split over neighbouring runs of one line.
    rows = [line.split("\t") for line in tsv.splitlines()[1:]]
    rows = [r for r in rows if len(r) == 12 and r[11].strip()]
    for i in range(len(rows)):
        text, boxes = "", []
        for r in rows[i:]:
            if r[2:5] != rows[i][2:5]:  # block, paragraph, line
                break
            text += r[11].strip()
            boxes.append([int(v) for v in r[6:10]])
            at = text.find(word)
            if at >= len(rows[i][11].strip()):
                break  # the word begins in a later run
            if at >= 0:
                left = min(b[0] for b in boxes)
                top = min(b[1] for b in boxes)
                right = max(b[0] + b[2] for b in boxes)
                bottom = max(b[1] + b[3] for b in boxes)
                return (dx + left // 3, dy + top // 3, (right - left) // 3, (bottom - top) // 3)
    return None


def start_window(ctx, display, extra_env=None):
    """Starts the downloader's window on `display`; its process and window id
    once the window shows and has drawn."""
    proc = ctx.wine.start(PROGRAMS["app"], [], display=display.name, extra_env=extra_env)
    wait_for(lambda: len(display.windows(PRODUCT)) == 1, 60, "the downloader's window")
    time.sleep(2)
    return proc, display.windows(PRODUCT)[0]


def end_window(ctx, proc):
    """Ends the window as a crash or a power cut would."""
    ctx.wine.kill("KeltoDownloader.exe")
    proc.wait(30)
    ctx.wine.server_wait()


def test_list_survives_a_restart_and_opens_a_file(ctx):
    """The downloader's window keeps its list across a restart (after a kill,
    even): a completed and a failed download come back as they were, and
    打开文件 hands the completed file to the program Windows opens its type
    with (a stand-in that records what it got)."""
    display = use_display(ctx)
    save = ctx.folder("window-list")
    settings = os.path.join(ctx.wine.app_data, "dudazaz")
    os.makedirs(settings, exist_ok=True)
    with open(os.path.join(settings, "config.json"), "w") as f:
        json.dump({"save_path": ctx.wine.windows(save), "threads": 4}, f)
    for name in os.listdir(settings):  # a list of its own, without earlier tests' downloads
        if name.startswith("downloads.db"):
            os.remove(os.path.join(settings, name))
    with open(os.path.join(ctx.files, "report.keltotest"), "wb") as f:
        f.write(os.urandom(1 << 20))
    report_md5 = md5_file(os.path.join(ctx.files, "report.keltotest"))
    opener = ctx.folder("opener")
    shutil.copy(PROGRAMS["opener"], os.path.join(opener, "opener.exe"))
    command = '"%s\\opener.exe" "%%1"' % ctx.wine.windows(opener)
    for key, value in ((r"HKCR\.keltotest", "KeltoTest.File"), (r"HKCR\KeltoTest.File\shell\open\command", command)):
        out = ctx.wine.run("reg", ["add", key, "/ve", "/d", value, "/f"], timeout=60)
        check(out.returncode == 0, "reg add %s: %s" % (key, out.stdout + out.stderr))
    capture = ctx.folder("open-capture")
    env = {"KELTO_CAPTURE_DIR": ctx.wine.windows(capture)}

    shot = os.path.join(ctx.work, "window-list.png")
    proc, window = start_window(ctx, display, env)
    try:
        links = ctx.url("files", "report.keltotest") + " " + ctx.url("badmd5", "resume.bin")
        xdo = ["xdotool"]
        denv = dict(os.environ, DISPLAY=display.name)
        subprocess.run(xdo + ["mousemove", "--window", str(int(window, 16)), "300", "21", "click", "1"], env=denv,
                       check=True, timeout=60)
        subprocess.run(xdo + ["type", "--delay", "20", links], env=denv, check=True, timeout=120)
        subprocess.run(xdo + ["key", "Return"], env=denv, check=True, timeout=60)
        done = os.path.join(save, "report.keltotest")
        wait_for(lambda: os.path.exists(done) and md5_file(done) == report_md5 and
                 not os.path.exists(done + ".progress.json"), 120, "report.keltotest to complete")

        def failed_shown():
            display.screenshot(shot)
            return badge_pixels(shot, (220, 38, 38)) > 100

        wait_for(failed_shown, 120, "the MD5 failure of resume.bin on its card")
        time.sleep(2)  # the list writes the change on a thread of its own
    finally:
        end_window(ctx, proc)

    db = sqlite3.connect(os.path.join(settings, "downloads.db"))
    rows = {url: (state, error) for url, state, error in db.execute("SELECT url, state, error FROM downloads")}
    db.close()
    check(rows.get(ctx.url("files", "report.keltotest"), (None,))[0] == "completed", "the list holds %s" % rows)
    failed = rows.get(ctx.url("badmd5", "resume.bin"), (None, ""))
    check(failed[0] == "failed" and "MD5" in failed[1], "the list holds %s" % rows)

    proc, window = start_window(ctx, display, env)
    try:
        display.screenshot(shot)
        check(badge_pixels(shot, (220, 252, 231)) > 100, "no completed card after the restart (%s)" % shot)
        check(badge_pixels(shot, (220, 38, 38)) > 100, "no failed card after the restart (%s)" % shot)
        box = word_box(shot, "打开文件")
        check(box is not None, "打开文件 was not read on the screen (%s)" % shot)
        x, y = box[0] + box[2] // 2, box[1] + box[3] // 2
        denv = dict(os.environ, DISPLAY=display.name)
        subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], env=denv, check=True, timeout=60)
        opened = os.path.join(capture, "opened.txt")
        wait_for(lambda: os.path.exists(opened), 60, "the stand-in opener to be started")
        got = open(opened, encoding="utf-8").read().strip()
        check(got == ctx.wine.windows(os.path.join(save, "report.keltotest")), "the opener got %r" % got)
        # Wine's folders keep no named streams: the mark must not become a file.
        left = sorted(os.listdir(save))
        check(left == ["report.keltotest", "resume.bin", "resume.bin.downloading", "resume.bin.progress.json"],
              "in the save folder: %s" % left)
    finally:
        end_window(ctx, proc)



def fresh_window_list(ctx, save, threads=4):
    """Settings that save into `save`, and no list of earlier tests' downloads."""
    settings = os.path.join(ctx.wine.app_data, "dudazaz")
    os.makedirs(settings, exist_ok=True)
    with open(os.path.join(settings, "config.json"), "w") as f:
        json.dump({"save_path": ctx.wine.windows(save), "threads": threads}, f)
    for name in os.listdir(settings):
        if name.startswith("downloads.db"):
            os.remove(os.path.join(settings, name))
    return os.path.join(settings, "downloads.db")


def click_word(display, png, word, region=None):
    """Clicks the middle of `word` as read on the screenshot `png` (in
    `region`; else anywhere, band by band when the whole is misread)."""
    box = word_box(png, word, region)
    for top in ([] if region or box else range(0, 800, 40)):
        box = word_box(png, word, (0, top, 1280, 80))
        if box:
            break
    check(box is not None, "%s was not read on the screen (%s)" % (word, png))
    denv = dict(os.environ, DISPLAY=display.name)
    subprocess.run(["xdotool", "mousemove", str(box[0] + box[2] // 2), str(box[1] + box[3] // 2), "click", "1"],
                   env=denv, check=True, timeout=60)


def list_rows(db_path):
    db = sqlite3.connect(db_path)
    try:
        return {url: state for url, state in db.execute("SELECT url, state FROM downloads")}
    finally:
        db.close()


def test_status_bar_holds_still_and_clear_keeps_unfinished(ctx):
    """The status bar's buttons stay where they are while the total speed
    changes from "0 B/s" to a figure; 清除已完成 asks first, saying how many,
    and removes only the completed download: a failed and a paused one stay,
    also after a restart."""
    display = use_display(ctx)
    save = ctx.folder("window-clear")
    # One connection: big.bin takes 96 s at 512 KB/s, long enough to pause.
    db_path = fresh_window_list(ctx, save, threads=1)
    denv = dict(os.environ, DISPLAY=display.name)

    idle_shot = os.path.join(ctx.work, "status-idle.png")
    busy_shot = os.path.join(ctx.work, "status-busy.png")
    shot = os.path.join(ctx.work, "window-clear.png")
    done_url, failed_url, paused_url = (ctx.url("files", "handed1.bin"), ctx.url("badmd5", "handed2.bin"),
                                        ctx.url("slow", "big.bin"))
    proc, window = start_window(ctx, display)
    try:
        display.screenshot(idle_shot)
        idle = {w: word_box(idle_shot, w) for w in ("限速", "全部暂停", "全部开始")}
        for word, box in idle.items():
            check(box is not None, "%s was not read on the idle window (%s)" % (word, idle_shot))

        subprocess.run(["xdotool", "mousemove", "--window", str(int(window, 16)), "300", "21", "click", "1"],
                       env=denv, check=True, timeout=60)
        subprocess.run(["xdotool", "type", "--delay", "20", " ".join((done_url, failed_url, paused_url))],
                       env=denv, check=True, timeout=120)
        subprocess.run(["xdotool", "key", "Return"], env=denv, check=True, timeout=60)
        done = os.path.join(save, "handed1.bin")
        wait_for(lambda: os.path.exists(done) and not os.path.exists(done + ".progress.json"), 120,
                 "handed1.bin to complete")

        def failed_shown():
            display.screenshot(busy_shot)
            return badge_pixels(busy_shot, (220, 38, 38)) > 100

        wait_for(failed_shown, 120, "the MD5 failure of handed2.bin on its card")
        # big.bin comes at 512 KB/s: the total speed reads a figure now,
        # wider than "0 B/s". 全部暂停 is clicked where it was when idle.
        big = os.path.join(save, "big.bin")
        check(os.path.exists(big + ".progress.json"), "big.bin is not downloading (%s)" % os.listdir(save))
        display.screenshot(busy_shot)
        pause = idle["全部暂停"]
        subprocess.run(["xdotool", "mousemove", str(pause[0] + pause[2] // 2), str(pause[1] + pause[3] // 2),
                        "click", "1"], env=denv, check=True, timeout=60)
        status_row = lambda png: subprocess.run(
            ["convert", png, "-crop", "%dx%d+0+%d" % (idle["限速"][0], idle["限速"][3] + 8, idle["限速"][1] - 4),
             "+repage", "-format", "%#", "info:"], capture_output=True, timeout=60).stdout
        check(status_row(idle_shot) != status_row(busy_shot), "the speed text did not change (%s)" % busy_shot)
        # The status bar's row alone: the cards' text above it misleads OCR.
        row = (0, idle["限速"][1] - 12, 1280, idle["限速"][3] + 24)
        for word, box in idle.items():
            moved = word_box(busy_shot, word, row)
            check(moved is not None, "%s was not read while downloading (%s)" % (word, busy_shot))
            check(abs(moved[0] - box[0]) <= 2 and abs(moved[1] - box[1]) <= 2,
                  "%s moved from %s to %s as the speed changed (%s, %s)" % (word, box, moved, idle_shot, busy_shot))


        def paused_shown():
            display.screenshot(shot)
            return badge_pixels(shot, (75, 85, 99)) > 100

        wait_for(paused_shown, 60, "big.bin paused on its card")
        click_word(display, shot, "清除已完成")
        question = "确定从列表中删除1个已完成下载的记录吗"

        def asked():
            display.screenshot(shot)
            big_png = shot[:-4] + "-x3.png"
            subprocess.run(["convert", shot, "-resize", "300%", big_png], check=True, timeout=60)
            out = subprocess.run(["tesseract", big_png, "-", "-l", "chi_sim"], capture_output=True, timeout=120)
            return question in re.sub(r"\s+", "", out.stdout.decode("utf-8", "replace"))

        wait_for(asked, 60, "the question of 清除已完成 with its count")
        check(list_rows(db_path).get(done_url) == "completed", "cleared before the answer: %s" % list_rows(db_path))
        # 是, a lone character OCR misses, ends the row under the question,
        # whose width the dialog takes: clicked just inside that end.
        end_box = word_box(shot, "文件会保留")
        for top in ([] if end_box else range(0, 800, 40)):
            end_box = word_box(shot, "文件会保留", (0, top, 1280, 80))
            if end_box:
                break
        check(end_box is not None, "the question's end was not read (%s)" % shot)
        subprocess.run(["xdotool", "mousemove", str(end_box[0] + end_box[2]), str(end_box[1] + end_box[3] // 2 + 35),
                        "click", "1"], env=denv, check=True, timeout=60)
        wait_for(lambda: done_url not in list_rows(db_path), 30, "the completed record to go")
        time.sleep(2)  # the list writes on a thread of its own
        rows = list_rows(db_path)
        check(rows.get(failed_url) == "failed" and rows.get(paused_url) == "paused",
              "after 清除已完成 the list holds %s" % rows)
        check(os.path.exists(done), "清除已完成 removed the file itself")
    finally:
        end_window(ctx, proc)

    proc, window = start_window(ctx, display)
    try:
        display.screenshot(shot)
        check(badge_pixels(shot, (220, 38, 38)) > 100, "no failed card after the restart (%s)" % shot)
        check(badge_pixels(shot, (75, 85, 99)) > 100, "no paused card after the restart (%s)" % shot)
        check(badge_pixels(shot, (220, 252, 231)) == 0, "a completed card came back (%s)" % shot)
        rows = list_rows(db_path)
        check(rows == {failed_url: "failed", paused_url: "paused"}, "after the restart the list holds %s" % rows)
    finally:
        end_window(ctx, proc)

TESTS = [
    test_program_files,
    test_windows_suite,
    test_download_http_and_https,
    test_wrong_md5_fails,
    test_given_checksum,
    test_resume_after_kill,
    test_changed_file_starts_over,
    test_mirrors_and_a_new_link,
    test_outage_waited_out,
    test_limit_rate,
    test_install_then_uninstall,
    test_install_into_chosen_folder_and_remove_it,
    test_windows_show_chinese,
    test_second_start_shows_the_running_window,
    test_second_start_hands_its_links_over,
    test_native_host_starts_the_window_and_hands_the_download_over,
    test_list_survives_a_restart_and_opens_a_file,
    test_status_bar_holds_still_and_clear_keeps_unfinished,
]


def main():
    for name, path in PROGRAMS.items():
        if not os.path.exists(path):
            print("missing %s: %s (build with scripts/build-windows.sh)" % (name, path))
            return 2
    work = tempfile.mkdtemp(prefix="kelto-wine-")
    print("Wine tests in " + work, flush=True)
    ctx = Context(work)
    failed = []
    try:
        for test in TESTS:
            if SELECTED and test.__name__ not in SELECTED:
                continue
            started = time.monotonic()
            print("[ RUN  ] " + test.__name__, flush=True)
            try:
                test(ctx)
                print("[  OK  ] %s (%.0f s)" % (test.__name__, time.monotonic() - started), flush=True)
            except Exception as e:  # noqa: BLE001 - every failure is reported, the next test runs
                failed.append(test.__name__)
                detail = str(e) if isinstance(e, Failure) else traceback.format_exc()
                print("[ FAIL ] %s: %s" % (test.__name__, detail), flush=True)
    finally:
        ctx.close()
    if failed:
        print("Wine tests failed: %s (files kept in %s)" % (", ".join(failed), work))
        return 1
    if os.environ.get("KELTO_WINE_KEEP"):
        print("Wine tests passed (files kept in %s)" % work)
    else:
        shutil.rmtree(work, ignore_errors=True)
        print("Wine tests passed")
    return 0


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    sys.exit(main())
