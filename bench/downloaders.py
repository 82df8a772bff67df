#!/usr/bin/env python3
"""Downloader benchmark driven by bench/run.sh.

Starts its own nginx on loopback (HTTP, HTTPS with a certificate made here,
and a second HTTP server with a per-connection rate limit), and for the
scenarios of misbehaving servers a fresh kelto_bench_server per download;
then downloads the same files with kelto-get, aria2c, axel, curl and wget,
alternating the programs, several runs each into fresh output folders. Wall
time is measured here; user+sys CPU and the peak RSS (of the largest process)
come from GNU time. The "transfer" column is the time until the output file
last changed (its ctime: wget stamps the mtime with the server's date), i.e.
before any verification a program runs afterwards; "after last byte" is the
rest of the wall time. A program that fails or runs out of time is shown so,
with the time it took.
"""

import argparse
import base64
import hashlib
import json
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import time

GIB = 1 << 30
MIB = 1 << 20
KIB = 1 << 10

# aria2c-md5: aria2c told the digest (--checksum), so that it verifies the
# file as kelto-get does (the SHA-256 in fast-sha256); not run for "many".
PROGRAMS = ["kelto-get", "aria2c", "aria2c-md5", "axel", "curl", "wget"]
SCENARIOS = ["fast", "fast-sha256", "tls", "throttled", "many", "uneven", "flaky", "stall", "cap", "honest", "mirrors",
             "pool", "huge", "slowdisk", "limit"]
# fast-sha256 is fast with a Repr-Digest: sha-256 beside the MD5, to set the
# two verifications side by side; programs that check nothing would only
# repeat their figures of fast.
SHA256_PROGRAMS = {"kelto-get", "kelto-get-other", "aria2c", "aria2c-md5"}

# Scenarios of servers that misbehave, served by kelto_bench_server: the
# file's size, the server's options, the connections every program asks for
# (None: kelto-get's default, 16 for the others), the time one download may
# take, and where connections are paced, the sum of the rates of those the
# server lets work ("ideal": bytes at that rate). One stream (curl, wget,
# aria2c-md5's extra check) says nothing about uneven, reset, silent or capped
# connections, so only the segmented downloaders run in them.
RATE, SLOW_RATE = 4_000_000, 250_000
SCRIPTED = {
    # One connection of 8 is 16x slower than the others.
    "uneven": dict(mib=64, server=["--rate", str(RATE), "--slow", f"2:{SLOW_RATE}"], connections=8, timeout=120,
                   ideal_rate=7 * RATE + SLOW_RATE),
    # Every connection is reset once it has sent 1 MiB.
    "flaky": dict(mib=64, server=["--reset-after", str(MIB)], connections=16, timeout=120),
    # The second connection goes silent after 1 MiB and keeps its socket open.
    "stall": dict(mib=32, server=["--silent", f"2:{MIB}"], connections=16, timeout=60),
    # At most 4 requests at once, the others get 503; paced, so that the time
    # shows whether the 4 allowed stay busy (unpaced, 4 connections on
    # loopback finish in a fraction of a second whatever the client does).
    "cap": dict(mib=64, server=["--max-requests", "4", "--status", "503", "--rate", str(RATE)], connections=None,
                timeout=120, ideal_rate=4 * RATE),
    # One file from many servers, against one honest server: a redirector
    # sending each request to one of 3 mirrors in turn, and a pool of 2 nodes
    # behind one name; each mirror or node names the same bytes with its own
    # ETag and Last-Modified. Paced, so that the time shows whether the
    # connections keep working.
    "honest": dict(mib=32, server=["--rate", str(RATE)], connections=8, timeout=60, ideal_rate=8 * RATE),
    "mirrors": dict(mib=32, server=["--rate", str(RATE), "--mirrors", "3"], connections=8, timeout=60,
                    ideal_rate=8 * RATE),
    "pool": dict(mib=32, server=["--rate", str(RATE), "--pool", "2"], connections=8, timeout=60,
                 ideal_rate=8 * RATE),
}
SCRIPTED_PROGRAMS = {"kelto-get", "kelto-get-other", "aria2c", "axel"}
# Time one download may take in the other scenarios.
TIMEOUTS = {"huge": 600, "slowdisk": 600}
DEFAULT_TIMEOUT = 900
# Files of zeros, sparse on the server's side, compared with /dev/zero.
ZERO_FILES = {"huge.bin", "slow.bin"}

# The "slowdisk" scenario writes to a disk slower than the network: a file
# system of its own on a loop device whose writes are throttled to
# SLOW_DISK_RATE, with at most SLOW_DISK_DIRTY bytes of the page cache dirty
# for it, so that writes wait for the disk from the start, as they do on a
# USB disk or once the page cache's dirty limit is reached.
SLOW_DISK_RATE = 100_000_000
SLOW_DISK_DIRTY = 64 * MIB
BLKIO_WRITE_BPS = "/sys/fs/cgroup/blkio/blkio.throttle.write_bps_device"


# The "limit" scenario drives the engine through kelto_limit_bench (kelto-get
# cannot change its limit while it runs): one download of the big file with
# 16 connections under a limit that changes twice, then the big and the mid
# file together (16 and 2 connections) under one limit. Phases are (seconds,
# bytes per second); the first is long enough for windows after its first
# ten seconds too.
LIMIT_PHASES = [(22, 16 * MIB), (12, 4 * MIB), (12, 32 * MIB)]
SHARE_PHASES = [(12, 8 * MIB)]
LIMIT_WINDOW = 10.0  # seconds over which the rate must be within 5 % of the limit
LIMIT_SETTLE = 1.0   # a change must be in force this long after it


def ideal_time(scenario):
    """Seconds for a paced scenario's file at the sum of its working connections' rates."""
    c = SCRIPTED[scenario]
    return c["mib"] * MIB / c["ideal_rate"]


def log(*parts):
    print(*parts, file=sys.stderr, flush=True)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def make_file(path, size):
    if os.path.exists(path) and os.path.getsize(path) == size:
        return
    with open(path, "wb") as out, open("/dev/urandom", "rb") as rnd:
        left = size
        while left:
            n = min(left, 8 * MIB)
            out.write(rnd.read(n))
            left -= n


def make_sparse_file(path, size):
    """A file of `size` zero bytes that takes no room on disk."""
    if os.path.exists(path) and os.path.getsize(path) == size:
        return
    with open(path, "wb") as out:
        out.truncate(size)


def md5_of_zeros(size):
    h = hashlib.md5()
    block = memoryview(bytes(4 * MIB))
    while size > 0:
        n = min(size, len(block))
        h.update(block[:n])
        size -= n
    return h.hexdigest()


def md5_of(path):
    return digest_of(path, hashlib.md5)


def digest_of(path, algorithm):
    h = algorithm()
    with open(path, "rb") as f:
        while True:
            block = f.read(4 * MIB)
            if not block:
                break
            h.update(block)
    return h.hexdigest()


class SlowDisk:
    """The slow disk of the slowdisk scenario; every change it makes to the
    machine is listed in a state file, undone by close() and, after a run
    that was killed, by the next run's start (restore_left_over)."""

    def __init__(self, work, size):
        self.state_file = os.path.join(work, "slowdisk.json")
        self.state = {}
        self.mount = os.path.join(work, "slowdisk")
        if os.geteuid() != 0:
            raise RuntimeError("needs root (a loop device, its mount and its throttle)")
        if not os.path.exists(BLKIO_WRITE_BPS):
            raise RuntimeError(f"no cgroup v1 blkio throttle ({BLKIO_WRITE_BPS})")
        for tool in ("losetup", "mkfs.ext4", "mount", "umount"):
            if not shutil.which(tool):
                raise RuntimeError(f"{tool} is missing")
        try:
            image = os.path.join(work, "slowdisk.img")
            with open(image, "wb") as f:
                f.truncate(size + size // 2 + 256 * MIB)
            self._save(image=image)
            dev = self._run(["losetup", "--find", "--show", "--direct-io=on", image]).strip()
            self._save(dev=dev)
            # Inode tables and journal written now, not by a background
            # thread during the downloads.
            self._run(["mkfs.ext4", "-q", "-F", "-E", "lazy_itable_init=0,lazy_journal_init=0", dev])
            os.makedirs(self.mount, exist_ok=True)
            self._run(["mount", dev, self.mount])
            self._save(mount=self.mount)
            st = os.stat(dev)
            majmin = f"{os.major(st.st_rdev)}:{os.minor(st.st_rdev)}"
            bdi = f"/sys/class/bdi/{majmin}"
            self._save(majmin=majmin, bdi=bdi, strict_limit=self._read(f"{bdi}/strict_limit"),
                       max_ratio_fine=self._read(f"{bdi}/max_ratio_fine"))
            self._write(f"{bdi}/strict_limit", "1")
            self._write(f"{bdi}/max_bytes", str(SLOW_DISK_DIRTY))
            self._save(throttled=True)
            self._write(BLKIO_WRITE_BPS, f"{majmin} {SLOW_DISK_RATE}")
        except BaseException:
            self.close()
            raise

    @staticmethod
    def _run(argv):
        r = subprocess.run(argv, capture_output=True, text=True)
        if r.returncode != 0:
            raise RuntimeError(f"{' '.join(argv)}: {r.stderr.strip()}")
        return r.stdout

    @staticmethod
    def _read(path):
        with open(path) as f:
            return f.read().strip()

    @staticmethod
    def _write(path, value):
        with open(path, "w") as f:
            f.write(value)

    def _save(self, **changes):
        self.state.update(changes)
        with open(self.state_file, "w") as f:
            json.dump(self.state, f)

    def close(self):
        SlowDisk.undo(self.state, self.state_file)
        self.state = {}

    @staticmethod
    def undo(state, state_file):
        """Undoes what `state` lists, each step whatever the others do."""
        steps = []
        if state.get("throttled"):
            steps.append(lambda: SlowDisk._write(BLKIO_WRITE_BPS, f"{state['majmin']} 0"))
        if "max_ratio_fine" in state:
            steps.append(lambda: SlowDisk._write(f"{state['bdi']}/max_ratio_fine", state["max_ratio_fine"]))
        if "strict_limit" in state:
            steps.append(lambda: SlowDisk._write(f"{state['bdi']}/strict_limit", state["strict_limit"]))
        if "mount" in state:
            steps.append(lambda: SlowDisk._run(["umount", state["mount"]]))
        if "dev" in state:
            steps.append(lambda: SlowDisk._run(["losetup", "-d", state["dev"]]))
        if "image" in state:
            steps.append(lambda: os.remove(state["image"]))
        for step in steps:
            try:
                step()
            except (OSError, RuntimeError) as e:
                log(f"slowdisk: could not undo a step: {e}")
        try:
            os.remove(state_file)
        except OSError:
            pass

    @staticmethod
    def restore_left_over(work):
        """Undoes the slow disk of a run that was killed before its end."""
        state_file = os.path.join(work, "slowdisk.json")
        try:
            with open(state_file) as f:
                state = json.load(f)
        except (OSError, ValueError):
            return
        log("slowdisk: undoing the slow disk left by an earlier run")
        SlowDisk.undo(state, state_file)


class Nginx:
    def __init__(self, work, root, md5s, sha256s, limit_rate):
        self.dir = os.path.join(work, "nginx")
        os.makedirs(os.path.join(self.dir, "tmp"), exist_ok=True)
        d = self.dir
        subprocess.run(
            ["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-keyout", f"{d}/server.key", "-out", f"{d}/server.crt", "-days", "2", "-subj", "/CN=127.0.0.1",
             "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"],
            check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.ca = f"{d}/server.crt"
        self.access_log = f"{d}/access.log"
        self.http, self.https, self.slow = free_port(), free_port(), free_port()
        # The digest of each big file goes out in X-Checksum-Md5, as a mirror
        # would send it, so that verifying programs compare and not just hash.
        digests = "".join(
            f"    location = /{name} {{ add_header X-Checksum-Md5 {digest}; }}\n" for name, digest in md5s.items())
        # /sha256/NAME adds the file's SHA-256 in Repr-Digest, the stronger of the two.
        sha256_locations = "".join(
            f"    location = /sha256/{name} {{ alias {root}/{name}; add_header X-Checksum-Md5 {md5s[name]}; "
            f"add_header Repr-Digest \"sha-256=:{base64.b64encode(bytes.fromhex(digest)).decode()}:\"; }}\n"
            for name, digest in sha256s.items())
        conf = f"""daemon off;
master_process off;
worker_processes 1;
pid {d}/nginx.pid;
error_log {d}/error.log warn;
events {{ worker_connections 4096; }}
http {{
  access_log off;
  log_format counted "$status $body_bytes_sent";
  default_type application/octet-stream;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 100000;
  client_body_temp_path {d}/tmp/body;
  proxy_temp_path {d}/tmp/proxy;
  fastcgi_temp_path {d}/tmp/fastcgi;
  uwsgi_temp_path {d}/tmp/uwsgi;
  scgi_temp_path {d}/tmp/scgi;
  server {{
    access_log {d}/access.log counted;
    listen 127.0.0.1:{self.http};
    listen 127.0.0.1:{self.https} ssl;
    ssl_certificate {d}/server.crt;
    ssl_certificate_key {d}/server.key;
    root {root};
{digests}{sha256_locations}  }}
  server {{
    access_log {d}/access.log counted;
    listen 127.0.0.1:{self.slow};
    root {root};
    limit_rate {limit_rate};
{digests}  }}
}}
"""
        with open(f"{d}/nginx.conf", "w") as f:
            f.write(conf)
        self.proc = subprocess.Popen(["nginx", "-p", d, "-c", f"{d}/nginx.conf", "-e", f"{d}/error.log"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)
        deadline = time.time() + 10
        for port in (self.http, self.https, self.slow):
            while True:
                try:
                    socket.create_connection(("127.0.0.1", port), timeout=1).close()
                    break
                except OSError:
                    if time.time() > deadline or self.proc.poll() is not None:
                        raise RuntimeError("nginx did not start: " + open(f"{d}/error.log").read())
                    time.sleep(0.05)

    def url(self, scenario, path):
        if scenario == "tls":
            return f"https://127.0.0.1:{self.https}/{path}"
        if scenario == "throttled":
            return f"http://127.0.0.1:{self.slow}/{path}"
        if scenario == "fast-sha256":
            return f"http://127.0.0.1:{self.http}/sha256/{path}"
        return f"http://127.0.0.1:{self.http}/{path}"

    def log_mark(self):
        try:
            return os.path.getsize(self.access_log)
        except OSError:
            return 0

    def requests_since(self, mark):
        """Requests logged by the servers since `mark` (a log_mark)."""
        try:
            with open(self.access_log, "rb") as f:
                f.seek(mark)
                return f.read().count(b"\n")
        except OSError:
            return None

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        self.proc.wait(timeout=10)


class BenchServer:
    """One kelto_bench_server serving `path` with a scenario's misbehaviour, for one download."""

    def __init__(self, binary, path, options):
        self.name = os.path.basename(path)
        self.proc = subprocess.Popen([binary, path] + options, stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        if not line.strip().isdigit():
            self.proc.kill()
            self.proc.wait()
            raise RuntimeError(f"kelto_bench_server did not start: {' '.join(options)}")
        self.port = int(line)

    def url(self):
        return f"http://127.0.0.1:{self.port}/{self.name}"

    def stop(self):
        """Stops the server; returns what it served (requests, resets, bytes sent ...)."""
        self.proc.send_signal(signal.SIGTERM)
        try:
            out, _ = self.proc.communicate(timeout=30)
            return json.loads(out.strip().splitlines()[-1])
        except (subprocess.TimeoutExpired, ValueError, IndexError):
            self.proc.kill()
            self.proc.wait()
            return None


def run_limit_bench(binary, work, phases, downloads):
    """Runs kelto_limit_bench with `phases` on `downloads` ([(url, connections)]); returns its JSON."""
    out_dir = os.path.join(work, "out", "limit")
    shutil.rmtree(out_dir, ignore_errors=True)
    os.makedirs(out_dir)
    argv = [binary, "--dir", out_dir]
    for seconds, rate in phases:
        argv += ["--phase", f"{seconds}:{rate}"]
    for url, connections in downloads:
        argv += [url, str(connections)]
    try:
        proc = subprocess.run(argv, capture_output=True, text=True, timeout=sum(p[0] for p in phases) + 60)
        if proc.returncode != 0:
            raise RuntimeError(f"kelto_limit_bench exited {proc.returncode}: {proc.stderr.strip()[-300:]}")
        return json.loads(proc.stdout.strip().splitlines()[-1])
    finally:
        shutil.rmtree(out_dir, ignore_errors=True)


class LimitRun:
    """The byte counts of one kelto_limit_bench run, as functions of time."""

    def __init__(self, data):
        self.phases = [(start, rate) for start, rate in data["phases"]]
        self.completed = data["completed"]
        # A sample's bytes were counted at the download's active time `active`;
        # it was received a little (on a busy machine, much) later. The least
        # delayed sample of a download ties its active time to the clock.
        offsets = {}
        for received, k, _, active in data["samples"]:
            offsets[k] = min(offsets.get(k, received - active), received - active)
        self.series = {}
        for _, k, downloaded, active in data["samples"]:
            self.series.setdefault(k, []).append((active + offsets[k], downloaded))
        # The engine's ticks: when download 0 was sampled.
        self.ticks = [t for t, _ in self.series.get(0, [])]

    def bytes(self, k, t):
        """Bytes of download k at time t, interpolated between its samples."""
        points = self.series.get(k, [])
        if not points or t <= points[0][0]:
            return points[0][1] if points else 0
        for (t0, b0), (t1, b1) in zip(points, points[1:]):
            if t <= t1:
                return b0 + (b1 - b0) * (t - t0) / (t1 - t0) if t1 > t0 else b1
        return points[-1][1]

    def total(self, t):
        return sum(self.bytes(k, t) for k in self.series)

    def rate(self, t0, t1, k=None):
        got = self.total(t1) - self.total(t0) if k is None else self.bytes(k, t1) - self.bytes(k, t0)
        return got / (t1 - t0)

    def limit_at(self, t):
        rate = self.phases[0][1]
        for start, r in self.phases:
            if start <= t:
                rate = r
        return rate

    def allowed(self, t0, t1):
        """Bytes the limit lets through between t0 and t1, changes included."""
        edges = [t0] + [s for s, _ in self.phases if t0 < s < t1] + [t1]
        return sum(self.limit_at(a) * (b - a) for a, b in zip(edges, edges[1:]))

    def phase_windows(self, i, end):
        """Rates over every LIMIT_WINDOW-second window that starts LIMIT_SETTLE s or more
        after phase i began, as ratios to its limit."""
        start, rate = self.phases[i]
        ratios = []
        t = start + LIMIT_SETTLE
        while t + LIMIT_WINDOW <= end + 1e-9:
            ratios.append(self.rate(t, t + LIMIT_WINDOW) / rate)
            t += 0.1
        return ratios

    def worst_burst(self):
        """Most bytes above what the limit allows in any interval between two ticks,
        in seconds' worth of the highest limit in force in it."""
        worst = 0.0
        totals = [(t, self.total(t)) for t in self.ticks]
        for a in range(len(totals)):
            for b in range(a + 1, len(totals)):
                (t0, b0), (t1, b1) = totals[a], totals[b]
                highest = max(self.limit_at(t) for t in [t0, t1] + [s for s, _ in self.phases if t0 < s < t1])
                worst = max(worst, (b1 - b0 - self.allowed(t0, t1)) / highest)
        return worst


def run_limit_scenario(binary, nginx, work, big, mid):
    log("  limit: one download, 16 connections, limit " +
        " then ".join(f"{r / MIB:g} MiB/s for {s} s" for s, r in LIMIT_PHASES))
    single = LimitRun(run_limit_bench(binary, work, LIMIT_PHASES, [(nginx.url("fast", big), 16)]))
    log(f"  limit: two downloads (16 and 2 connections) sharing {SHARE_PHASES[0][1] / MIB:g} MiB/s")
    shared = LimitRun(run_limit_bench(binary, work, SHARE_PHASES,
                                      [(nginx.url("fast", big), 16), (nginx.url("fast", mid), 2)]))
    return dict(single=single, shared=shared, single_end=sum(p[0] for p in LIMIT_PHASES),
                shared_end=SHARE_PHASES[0][0])


def limit_checks(limit):
    """(name, figures, met) for the limit scenario."""
    checks = []
    single, shared = limit["single"], limit["shared"]
    ends = [s for s, _ in single.phases[1:]] + [limit["single_end"]]
    for i, (start, rate) in enumerate(single.phases):
        ratios = single.phase_windows(i, ends[i])
        if not ratios or single.completed:
            checks.append((f"limit {rate / MIB:g} MiB/s: every {LIMIT_WINDOW:g} s window within ±5 %",
                           "the download ended before the phase did (file too small)", False))
            continue
        lo, hi = min(ratios), max(ratios)
        what = "from the start" if i == 0 else f"from {LIMIT_SETTLE:g} s after the change"
        checks.append((f"limit {rate / MIB:g} MiB/s: every {LIMIT_WINDOW:g} s window {what} within ±5 %",
                       f"{lo * rate / MIB:.2f} .. {hi * rate / MIB:.2f} MiB/s ({100 * (lo - 1):+.1f} % .. "
                       f"{100 * (hi - 1):+.1f} %, {len(ratios)} windows)", lo >= 0.95 and hi <= 1.05))
        if i > 0:
            first = single.rate(start, start + 1) / rate
            checks.append((f"change to {rate / MIB:g} MiB/s in force within {LIMIT_SETTLE:g} s",
                           f"first second after it {first * rate / MIB:.2f} MiB/s, the next {LIMIT_WINDOW:g} s "
                           f"{ratios[0] * rate / MIB:.2f} MiB/s", 0.95 <= ratios[0] <= 1.05))
    burst = single.worst_burst()
    checks.append(("no burst above one second's worth of the limit",
                   f"most ahead of the limit: {burst:.2f} s worth", burst <= 1.0))
    start, rate = shared.phases[0]
    t0, t1 = start + LIMIT_SETTLE, start + LIMIT_SETTLE + LIMIT_WINDOW
    parts = [shared.rate(t0, t1, k) / rate for k in sorted(shared.series)]
    if len(parts) == 2:
        checks.append((f"two downloads (16 and 2 connections) under {rate / MIB:g} MiB/s: about half each (45..55 %)",
                       ", ".join(f"{100 * p:.1f} %" for p in parts) + f", together {100 * sum(parts):.1f} %",
                       all(0.45 <= p <= 0.55 for p in parts) and 0.95 <= sum(parts) <= 1.05))
    return checks


def run_measured(argv, work, timeout=DEFAULT_TIMEOUT):
    """Runs argv; returns (exit code or None on timeout, wall s, user+sys s, peak RSS KiB, start time, stderr).

    GNU time starts the program, so the peak RSS is the program's own: a child
    forked from this Python process would start with Python's pages counted.
    The program runs in a session of its own, so that a timeout ends it and
    whatever it started, not only GNU time.
    """
    usage_file = os.path.join(work, "usage.txt")
    if os.path.exists(usage_file):
        os.remove(usage_file)
    start_wall = time.time()
    t0 = time.monotonic()
    proc = subprocess.Popen(["/usr/bin/time", "-o", usage_file, "-f", "%U %S %M"] + argv,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, start_new_session=True)
    timed_out = False
    try:
        _, err = proc.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        timed_out = True
        os.killpg(proc.pid, signal.SIGKILL)
        _, err = proc.communicate()
    wall = time.monotonic() - t0
    user, system, rss = 0.0, 0.0, 0
    try:
        fields = open(usage_file).read().split()[-3:]
        user, system, rss = float(fields[0]), float(fields[1]), int(fields[2])
    except (OSError, ValueError, IndexError):
        pass
    code = None if timed_out else proc.returncode
    return code, wall, user + system, rss, start_wall, err.decode(errors="replace")


def scripted_command(program, scenario, url, out_dir, name, kelto_get):
    """argv and output path of one segmented downloader against a kelto_bench_server."""
    n = SCRIPTED[scenario]["connections"]
    out = os.path.join(out_dir, name)
    if program.startswith("kelto-get"):
        return [kelto_get[program]] + (["-c", str(n)] if n else []) + ["-d", out_dir, url], [out]
    n = n or 16
    if program == "aria2c":
        return ["aria2c", f"-x{n}", f"-s{n}", "-k1M", "-d", out_dir, "-o", name, "-q", "--allow-overwrite=true",
                url], [out]
    if program == "axel":
        return ["axel", "-n", str(n), "-q", "-k", "-o", out, url], [out]
    raise ValueError(program)


def command(program, scenario, nginx, out_dir, files, kelto_get, url_list, checksum, url=None):
    """argv and the output paths of one program in one scenario; None when it does not run there.

    `checksum` is what aria2c-md5 is told ("md5=HEX", "sha-256=HEX"); `url` is
    the kelto_bench_server's link in the scenarios it serves."""
    if scenario == "fast-sha256" and program not in SHA256_PROGRAMS:
        return None
    if scenario in SCRIPTED:
        if program not in SCRIPTED_PROGRAMS:
            return None
        return scripted_command(program, scenario, url, out_dir, files[0], kelto_get)
    ca = nginx.ca
    if program.startswith("kelto-get"):
        # "kelto-get" itself, or another build of it given with --compare.
        kelto_get = kelto_get[program]
        program = "kelto-get"
    if program == "aria2c-md5":
        if scenario == "many":
            return None
        argv, outs = command("aria2c", scenario, nginx, out_dir, files, kelto_get, url_list, checksum)
        return argv[:-1] + [f"--checksum={checksum}", argv[-1]], outs
    if scenario == "many":
        urls = [nginx.url(scenario, f"many/{name}") for name in files]
        outs = [os.path.join(out_dir, name) for name in files]
        with open(url_list, "w") as f:
            f.write("\n".join(urls) + "\n")
        if program == "kelto-get":
            return [kelto_get, "-c", "16", "-d", out_dir] + urls, outs
        if program == "aria2c":
            return ["aria2c", "-x16", "-s16", "-k1M", "-j5", "-d", out_dir, "-i", url_list, "-q",
                    "--allow-overwrite=true"], outs
        if program == "axel":
            return ["sh", "-c", f'cd "{out_dir}" && xargs -P5 -n1 axel -n 16 -q < "{url_list}"'], outs
        if program == "curl":
            return ["curl", "-sS", "--fail", "-Z", "--parallel-max", "5", "--output-dir", out_dir,
                    "--remote-name-all"] + urls, outs
        if program == "wget":
            return ["sh", "-c", f'xargs -P5 -n40 wget -q -P "{out_dir}" < "{url_list}"'], outs
    name = files[0]
    url = nginx.url(scenario, name)
    out = os.path.join(out_dir, name)
    if program == "kelto-get":
        return [kelto_get, "-c", "16", "-d", out_dir, "--cacert", ca, url], [out]
    if program == "aria2c":
        return ["aria2c", "-x16", "-s16", "-k1M", "-d", out_dir, "-o", name, "-q", "--ca-certificate", ca,
                "--allow-overwrite=true", url], [out]
    if program == "axel":
        return ["axel", "-n", "16", "-q", "-k", "-o", out, url], [out]
    if program == "curl":
        return ["curl", "-sS", "--fail", "--cacert", ca, "-o", out, url], [out]
    if program == "wget":
        return ["wget", "-q", "--ca-certificate", ca, "-O", out, url], [out]
    raise ValueError(program)


def fmt_mib(kib):
    return f"{kib / 1024:.1f} MiB"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--kelto-get", required=True)
    ap.add_argument("--bench-server", metavar="PATH", help="kelto_bench_server, for uneven, flaky, stall and cap")
    ap.add_argument("--limit-bench", metavar="PATH", help="kelto_limit_bench, for limit")
    ap.add_argument("--work", default=os.environ.get("BENCH_DIR", "/var/tmp/kelto-bench"))
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--scenarios", default=",".join(SCENARIOS))
    ap.add_argument("--programs", default=",".join(PROGRAMS))
    ap.add_argument("--big-mib", type=int, default=1024, help="size of the fast/tls file")
    ap.add_argument("--throttled-mib", type=int, default=200)
    ap.add_argument("--huge-gib", type=int, default=5, help="size of the huge (sparse) file")
    ap.add_argument("--slowdisk-gib", type=int, default=2, help="size of the slowdisk scenario's (sparse) file")
    ap.add_argument("--limit-rate", type=int, default=2000000, help="bytes/s per connection for throttled")
    ap.add_argument("--keep", action="store_true", help="keep the work folder")
    ap.add_argument("--digest-speed", metavar="PATH", help="the program that times the verification's hashing")
    ap.add_argument("--compare", metavar="PATH",
                    help="another kelto-get build, run as 'kelto-get-other' beside the main one")
    args = ap.parse_args()

    scenarios = [s for s in args.scenarios.split(",") if s]
    programs = [p for p in args.programs.split(",") if p]
    unknown = [s for s in scenarios if s not in SCENARIOS]
    if unknown:
        ap.error(f"unknown scenarios: {', '.join(unknown)} (known: {', '.join(SCENARIOS)})")
    if any(s in SCRIPTED for s in scenarios) and not args.bench_server:
        ap.error("the scenarios " + ", ".join(SCRIPTED) + " need --bench-server")
    if "limit" in scenarios and not args.limit_bench:
        ap.error("the scenario limit needs --limit-bench")
    kelto_get = {"kelto-get": os.path.abspath(args.kelto_get)}
    if args.compare:
        kelto_get["kelto-get-other"] = os.path.abspath(args.compare)
        programs.insert(programs.index("kelto-get") + 1 if "kelto-get" in programs else 0, "kelto-get-other")
    work = args.work
    root = os.path.join(work, "www")
    os.makedirs(os.path.join(root, "many"), exist_ok=True)
    # A stop by signal unwinds like an error, so that the slow disk is undone.
    for sig in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, lambda signum, frame: sys.exit(128 + signum))
    SlowDisk.restore_left_over(work)

    log(f"Preparing files in {root} ...")
    big, mid, huge, slow = "big.bin", "mid.bin", "huge.bin", "slow.bin"
    make_file(os.path.join(root, big), args.big_mib * MIB)
    make_file(os.path.join(root, mid), args.throttled_mib * MIB)
    many = [f"f{i:03d}.bin" for i in range(200)]
    for name in many:
        make_file(os.path.join(root, "many", name), 256 * KIB)
    expected = {big: md5_of(os.path.join(root, big)), mid: md5_of(os.path.join(root, mid))}
    for name in many:
        expected[name] = md5_of(os.path.join(root, "many", name))
    if "huge" in scenarios:
        make_sparse_file(os.path.join(root, huge), args.huge_gib * GIB)
        expected[huge] = md5_of_zeros(args.huge_gib * GIB)
    slow_disk = None
    if "slowdisk" in scenarios:
        try:
            slow_disk = SlowDisk(work, args.slowdisk_gib * GIB)
        except (OSError, RuntimeError) as e:
            log(f"slowdisk skipped: no slow disk can be made here: {e}")
            scenarios.remove("slowdisk")
    if slow_disk:
        make_sparse_file(os.path.join(root, slow), args.slowdisk_gib * GIB)
        expected[slow] = md5_of_zeros(args.slowdisk_gib * GIB)
    # The misbehaving servers' files, one per size, named by it.
    scripted_file = {}
    for scenario in scenarios:
        if scenario in SCRIPTED:
            name = f"s{SCRIPTED[scenario]['mib']}.bin"
            if name not in expected:
                make_file(os.path.join(root, name), SCRIPTED[scenario]["mib"] * MIB)
                expected[name] = md5_of(os.path.join(root, name))
            scripted_file[scenario] = name

    digests = {name: expected[name] for name in (big, mid, huge, slow) if name in expected}
    sha256s = {big: digest_of(os.path.join(root, big), hashlib.sha256)} if "fast-sha256" in scenarios else {}
    try:
        nginx = Nginx(work, root, digests, sha256s, args.limit_rate)
    except BaseException:
        if slow_disk:
            slow_disk.close()
        raise
    try:
        limits = machine_limits(work, root, big, nginx, args.digest_speed)
        results = {}
        limit = None
        out_base = os.path.join(work, "out")
        url_list = os.path.join(work, "urls.txt")
        for scenario in scenarios:
            if scenario == "limit":
                limit = run_limit_scenario(args.limit_bench, nginx, work, big, mid)
                continue
            if scenario == "many":
                files = many
            elif scenario in SCRIPTED:
                files = [scripted_file[scenario]]
            else:
                files = [{"throttled": mid, "huge": huge, "slowdisk": slow}.get(scenario, big)]
            size = sum(os.path.getsize(os.path.join(root, "many" if scenario == "many" else "", f)) for f in files)
            timeout = SCRIPTED[scenario]["timeout"] if scenario in SCRIPTED else TIMEOUTS.get(scenario,
                                                                                                DEFAULT_TIMEOUT)
            for run in range(args.runs):
                # Alternate: each run starts with the next program.
                order = programs[run % len(programs):] + programs[:run % len(programs)]
                for program in order:
                    out_dir = os.path.join(slow_disk.mount if scenario == "slowdisk" else out_base,
                                           f"{scenario}-{program}-{run}")
                    shutil.rmtree(out_dir, ignore_errors=True)
                    os.makedirs(out_dir)
                    server = None
                    if scenario in SCRIPTED and program in SCRIPTED_PROGRAMS:
                        # A fresh server for each download: "the second connection" is the
                        # download's own second connection.
                        server = BenchServer(args.bench_server, os.path.join(root, files[0]),
                                             SCRIPTED[scenario]["server"] + ["--header",
                                                                             f"X-Checksum-Md5: {expected[files[0]]}"])
                    checksum = f"sha-256={sha256s[big]}" if scenario == "fast-sha256" else f"md5={expected[files[0]]}"
                    planned = command(program, scenario, nginx, out_dir, files, kelto_get, url_list, checksum,
                                      server.url() if server else None)
                    if planned is None:
                        continue
                    argv, outs = planned
                    # Earlier runs' dirty pages are written back before the clock starts.
                    os.sync()
                    mark = nginx.log_mark()
                    code, wall, cpu, rss, started, err = run_measured(argv, work, timeout)
                    served = server.stop() if server else None
                    requests = served["requests"] if served else None if server else nginx.requests_since(mark)
                    transfer = None
                    if code == 0 and len(outs) == 1 and os.path.exists(outs[0]):
                        transfer = os.stat(outs[0]).st_ctime_ns / 1e9 - started
                    if code is None:
                        outcome = "timed out"
                    elif code != 0:
                        outcome = f"failed (exit {code})"
                    elif all(same_content(o, root, expected) for o in outs):
                        outcome = "right"
                    else:
                        outcome = "WRONG md5"
                    if code != 0:
                        log(f"  {program} {'timed out' if code is None else f'exited {code}'}: {err.strip()[-300:]}")
                    log(f"  {scenario:9s} run {run + 1} {program:9s} {wall:7.2f} s  cpu {cpu:6.2f} s  "
                        f"rss {fmt_mib(rss)}  {outcome}" + (f"  server: {served_text(served, size)}" if server else
                                                            f"  {requests} requests"))
                    results.setdefault((scenario, program), []).append(
                        dict(wall=wall, cpu=cpu, rss=rss, outcome=outcome, transfer=transfer, size=size,
                             requests=requests))
                    shutil.rmtree(out_dir, ignore_errors=True)
        print_table(results, scenarios, programs, limits, args, limit)
    finally:
        nginx.stop()
        if slow_disk:
            slow_disk.close()
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)


def same_content(out, root, expected):
    """Whether a downloaded file has the served content: its MD5, or for the
    huge file of zeros, a comparison with /dev/zero (several times faster)."""
    name = os.path.basename(out)
    if not os.path.exists(out):
        return False
    if name in ZERO_FILES:
        size = os.path.getsize(os.path.join(root, name))
        return os.path.getsize(out) == size and subprocess.run(
            ["cmp", "-s", "-n", str(size), out, "/dev/zero"]).returncode == 0
    return md5_of(out) == expected[name]


def served_text(served, size):
    if not served:
        return "no figures"
    return (f"{served['requests']} requests on {served['connections']} connections, {served['refused']} refused, "
            f"{served['resets']} reset, {served['stalls']} stalled, "
            f"{served['bodyBytes'] / size:.2f} x the file sent")


def machine_limits(work, root, big, nginx, digest_speed):
    src = os.path.join(root, big)
    size = os.path.getsize(src)
    md5_of(src)  # into the page cache
    limits = {}
    copies = []
    for i in range(3):
        dst = os.path.join(work, "copy.bin")
        os.sync()
        t0 = time.monotonic()
        subprocess.run(["cp", src, dst], check=True)
        copies.append(time.monotonic() - t0)
        os.remove(dst)
    limits["cp"] = statistics.median(copies)
    streams = []
    for i in range(3):
        t0 = time.monotonic()
        subprocess.run(["curl", "-sS", "-o", "/dev/null", nginx.url("fast", big)], check=True)
        streams.append(time.monotonic() - t0)
    limits["curl"] = statistics.median(streams)
    # md5sum and sha256sum, and the verification's own hashing of each
    # algorithm, alternating.
    for tool, algorithm, key in (("md5sum", "md5", "verify"), ("sha256sum", "sha-256", "verify-sha256")):
        sums, ours = [], []
        for i in range(3):
            t0 = time.monotonic()
            subprocess.run([tool, src], check=True, stdout=subprocess.DEVNULL)
            sums.append(time.monotonic() - t0)
            if digest_speed:
                out = subprocess.run([digest_speed, algorithm, src], check=True, capture_output=True,
                                     text=True).stdout.split()
                ours.append(float(out[0]))
        limits[tool] = statistics.median(sums)
        if ours:
            limits[key] = statistics.median(ours)
    limits["size"] = size
    return limits


def outcome_text(rs):
    """"right" when every run was; otherwise each outcome with its count, e.g. "timed out 3/3"."""
    counts = {}
    for r in rs:
        counts[r["outcome"]] = counts.get(r["outcome"], 0) + 1
    if list(counts) == ["right"]:
        return "right"
    return ", ".join(f"{outcome} {n}/{len(rs)}" for outcome, n in counts.items())


def print_table(results, scenarios, programs, limits, args, limit=None):
    size = limits["size"]
    print()
    print(f"Machine limits for the {size / MIB:.0f} MiB file (median of 3): "
          f"cp on the same disk {limits['cp']:.2f} s, one curl stream to /dev/null {limits['curl']:.2f} s "
          f"({size / limits['curl'] / 1e6:.0f} MB/s), md5sum {limits['md5sum']:.2f} s "
          f"({size / limits['md5sum'] / 1e6:.0f} MB/s)")
    print(f"sha256sum {limits['sha256sum']:.2f} s ({size / limits['sha256sum'] / 1e6:.0f} MB/s)")
    for key, tool, name in (("verify", "md5sum", "MD5"), ("verify-sha256", "sha256sum", "SHA-256")):
        if key in limits:
            print(f"kelto's verification hashing ({name}) of the same file: {limits[key]:.2f} s "
                  f"({size / limits[key] / 1e6:.0f} MB/s, {100 * limits[tool] / limits[key]:.0f} % of {tool}'s speed)")
    print(f"nproc {os.cpu_count()}, runs {args.runs}, throttled limit {args.limit_rate} B/s per connection")
    for scenario in scenarios:
        if scenario in SCRIPTED:
            c = SCRIPTED[scenario]
            print(f"{scenario}: {c['mib']} MiB from kelto_bench_server {' '.join(c['server'])}, "
                  f"{c['connections'] or 'default'} connections, at most {c['timeout']} s")
    for scenario in scenarios:
        if scenario in SCRIPTED and "ideal_rate" in SCRIPTED[scenario]:
            ratios = []
            for p in programs:
                rs = results.get((scenario, p))
                if rs:
                    ratio = statistics.median([r["wall"] for r in rs]) / ideal_time(scenario)
                    ratios.append(f"{p} {ratio:.2f} ×" if outcome_text(rs) == "right" else f"{p} {outcome_text(rs)}")
            ratios = ", ".join(ratios)
            print(f"{scenario}: ideal time {ideal_time(scenario):.2f} s (the file at "
                  f"{SCRIPTED[scenario]['ideal_rate'] / 1e6:g} MB/s, the sum of the working connections' rates); "
                  f"to the ideal: {ratios}")
    print()
    header = ["program", "scenario", "wall s", "transfer s", "after last byte s", "CPU s", "peak RSS", "MB/s",
              "requests", "result", "× aria2c"]
    rows = []
    for scenario in scenarios:
        base = results.get((scenario, "aria2c"))
        base_wall = statistics.median([r["wall"] for r in base]) if base else None
        for program in programs:
            rs = results.get((scenario, program))
            if not rs:
                continue
            wall = statistics.median([r["wall"] for r in rs])
            cpu = statistics.median([r["cpu"] for r in rs])
            rss = max(r["rss"] for r in rs)  # 0 when every run was killed at its time limit
            transfers = [r["transfer"] for r in rs if r["transfer"] is not None]
            transfer = f"{statistics.median(transfers):.2f}" if transfers else "-"
            tails = [r["wall"] - r["transfer"] for r in rs if r["transfer"] is not None]
            tail = f"{statistics.median(tails):.2f}" if tails else "-"
            ratio = f"{wall / base_wall:.2f}" if base_wall else "-"
            counts = [r["requests"] for r in rs if r.get("requests") is not None]
            requests = f"{statistics.median(counts):.0f}" if counts else "-"
            rows.append([program, scenario, f"{wall:.2f}", transfer, tail, f"{cpu:.2f}", fmt_mib(rss) if rss else "-",
                         f"{rs[0]['size'] / wall / 1e6:.1f}", requests, outcome_text(rs), ratio])
    widths = [max(len(str(x)) for x in col) for col in zip(header, *rows)]
    line = lambda cells: "| " + " | ".join(str(c).ljust(w) for c, w in zip(cells, widths)) + " |"
    print(line(header))
    print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    for row in rows:
        print(line(row))
    print()
    if limit:
        print("limit: kelto_limit_bench (the engine of kelto-get, its limit changed while it runs) on the fast "
              "server's files; rates from the engine's byte counts, sampled twice a second")
        print()
    print_targets(results, limits, args, limit)


def print_targets(results, limits, args, limit=None):
    def med(scenario, program, key="wall"):
        rs = results.get((scenario, program))
        if not rs:
            return None
        vals = [r[key] for r in rs if r[key] is not None]
        return statistics.median(vals) if vals else None

    def all_right(scenario, program):
        rs = results.get((scenario, program))
        return bool(rs) and all(r["outcome"] == "right" for r in rs)

    def tail_per_gib(scenario, program):
        rs = [r for r in results.get((scenario, program), []) if r["transfer"] is not None]
        if not rs:
            return None
        return statistics.median([(r["wall"] - r["transfer"]) / (r["size"] / GIB) for r in rs])

    checks = []
    for scenario in ("fast", "tls"):
        k, a, t = med(scenario, "kelto-get"), med(scenario, "aria2c"), med(scenario, "kelto-get", "transfer")
        c = med(scenario, "curl")
        if k and a:
            checks.append((f"{scenario}: whole ≤ 0.9 × aria2c", f"{k:.2f} s vs {0.9 * a:.2f} s", k <= 0.9 * a))
        if k and c:
            checks.append((f"{scenario} (stretch): whole ≤ 1.3 × one curl stream writing the file",
                           f"{k:.2f} s vs {1.3 * c:.2f} s", k <= 1.3 * c))
        if t:
            checks.append((f"{scenario}: transfer ≤ 1.2 × one curl stream", f"{t:.2f} s vs {1.2 * limits['curl']:.2f} s",
                           t <= 1.2 * limits["curl"]))
    for scenario in ("fast", "fast-sha256", "tls", "huge", "slowdisk"):
        tail = tail_per_gib(scenario, "kelto-get")
        if tail is not None:
            checks.append((f"{scenario}: from the last byte to the end ≤ 0.3 s per GiB", f"{tail:.2f} s per GiB",
                           tail <= 0.3))
    k, m = med("fast-sha256", "kelto-get"), med("fast", "kelto-get")
    if k and m:
        checks.append(("fast-sha256: a SHA-256 download ≤ the MD5 one (fast)", f"{k:.2f} s vs {m:.2f} s",
                       all_right("fast-sha256", "kelto-get") and k <= m))
    rs = results.get(("throttled", "kelto-get"))
    if rs:
        rate = rs[0]["size"] / med("throttled", "kelto-get")
        cap = 16 * args.limit_rate
        checks.append(("throttled: ≥ 98 % of 16 × limit", f"{rate / 1e6:.1f} MB/s of {cap / 1e6:.1f} MB/s "
                       f"({100 * rate / cap:.1f} %)", rate >= 0.98 * cap))
    k, a = med("many", "kelto-get"), med("many", "aria2c")
    if k and a:
        checks.append(("many: ≤ aria2c", f"{k:.2f} s vs {a:.2f} s", k <= a))
    k, a = med("uneven", "kelto-get"), med("uneven", "aria2c")
    if k:
        ideal = ideal_time("uneven")
        checks.append(("uneven: ≤ 1.5 × the ideal time", f"{k:.2f} s vs {1.5 * ideal:.2f} s",
                       all_right("uneven", "kelto-get") and k <= 1.5 * ideal))
        if a:
            checks.append(("uneven: ≤ aria2c", f"{k:.2f} s vs {a:.2f} s", all_right("uneven", "kelto-get") and k <= a))
    for scenario in ("flaky", "cap"):
        k, a = med(scenario, "kelto-get"), med(scenario, "aria2c")
        if k:
            figures = f"{outcome_text(results[(scenario, 'kelto-get')])}, {k:.2f} s" + (f" vs {a:.2f} s" if a else "")
            checks.append((f"{scenario}: completes, in ≤ aria2c's time", figures,
                           all_right(scenario, "kelto-get") and (a is None or k <= a)))
    honest = med("honest", "kelto-get")
    for scenario in ("mirrors", "pool"):
        k = med(scenario, "kelto-get")
        if k and honest:
            checks.append((f"{scenario}: completes, ≤ 1.5 × one honest server",
                           f"{outcome_text(results[(scenario, 'kelto-get')])}, {k:.2f} s vs {1.5 * honest:.2f} s",
                           all_right(scenario, "kelto-get") and k <= 1.5 * honest))
    k = med("stall", "kelto-get")
    if k:
        checks.append(("stall: completes in ≤ 40 s", f"{outcome_text(results[('stall', 'kelto-get')])}, {k:.2f} s",
                       all_right("stall", "kelto-get") and k <= 40))
    k, a = med("huge", "kelto-get"), med("huge", "aria2c")
    if k and a:
        checks.append(("huge: ≤ 0.8 × aria2c", f"{k:.2f} s vs {0.8 * a:.2f} s",
                       all_right("huge", "kelto-get") and k <= 0.8 * a))
    # About one request per 4 MiB or fewer on a healthy server; pieces of
    # 2 MiB or more on average when the disk is slower than the network.
    for scenario, piece in (("huge", 4 * MIB), ("slowdisk", 2 * MIB)):
        n = med(scenario, "kelto-get", "requests")
        if n is not None:
            size = results[(scenario, "kelto-get")][0]["size"]
            most = size / piece * 1.02
            checks.append((f"{scenario}: ≤ {most:.0f} requests (one per {piece // MIB} MiB)", f"{n:.0f}", n <= most))
    k, a = med("slowdisk", "kelto-get"), med("slowdisk", "aria2c")
    if k and a:
        checks.append(("slowdisk: ≤ 1.0 × aria2c (both wait for the same disk)", f"{k:.2f} s vs {a:.2f} s",
                       all_right("slowdisk", "kelto-get") and k <= a))
    rss = [r["rss"] for s in ("fast", "tls", "throttled", "huge") for r in results.get((s, "kelto-get"), [])]
    if rss:
        checks.append(("peak RSS of one 16-connection download ≤ 30 MiB", fmt_mib(max(rss)), max(rss) <= 30 * 1024))
    for key, tool in (("verify", "md5sum"), ("verify-sha256", "sha256sum")):
        if key in limits:
            share = limits[tool] / limits[key]
            checks.append((f"verification hashes ≥ 95 % as fast as {tool}", f"{100 * share:.0f} %", share >= 0.95))
    if limit:
        checks += limit_checks(limit)
    if not checks:
        return
    print("Targets:")
    for name, figures, ok in checks:
        print(f"  {'met ' if ok else 'MISS'}  {name}: {figures}")


if __name__ == "__main__":
    main()
