#!/usr/bin/env python3
"""Many clients of the sample game on one machine, against one development server.

For each N given, starts one virelune-devserver (loopback only) and N headless
`virelune run` clients of the sample, each with its own data and cache folders,
in real time at 60 frames per second. Each goes through the update stage
against the server's HTTP side, then connects to its game server and exchanges
a message a second (run setting net_message_every=1) until it quits by itself
(quit_after). Reported per N:

  - how many got through the update stage (their main script started) within
    the time limit, and how long that took (median, 90th percentile, max);
  - per client, in the main stage: proportional set size (Pss of
    /proc/PID/smaps_rollup) and the private part of it, CPU share of one core over a window, and the
    share of frames that missed their deadline: 1 - frames / (60 x seconds),
    from the sample's own "X seconds and N frames are up" line (the engine
    drops frames it cannot make rather than run them late);
  - the server's own Pss and CPU share.

Usage: bench/app/many_clients.py [--build build/release] [--counts 10,100,1000]
       [--main-seconds 20] [--update-limit 30] [--devserver OTHER_BINARY]
Needs python3 and a release build (virelune, virelune_sample,
virelune-devserver). Every process it starts, it ends; every address is
127.0.0.1.
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

CLK_TCK = os.sysconf("SC_CLK_TCK")
MAIN_LINE = "Main: hotfixParam"
DONE_RE = re.compile(r"Main: ([0-9.]+) seconds and ([0-9]+) frames are up")


def cpu_ticks(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])  # utime + stime
    except OSError:
        return None


def memory_kib(pid):
    """(Pss, private) of the process in KiB: what it costs with its shared
    pages split among their users, and what is its alone."""
    fields = {}
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                parts = line.split()
                if len(parts) >= 2 and parts[1].isdigit():
                    fields[parts[0].rstrip(":")] = int(parts[1])
    except OSError:
        return None, None
    return fields.get("Pss"), fields.get("Private_Clean", 0) + fields.get("Private_Dirty", 0)


def pss_kib(pid):
    return memory_kib(pid)[0]


def pct(values, p):
    if not values:
        return float("nan")
    values = sorted(values)
    return values[min(len(values) - 1, int(p * len(values)))]


class Client:
    def __init__(self, index, work, args, http, tcp):
        self.dir = os.path.join(work, f"c{index}")
        os.makedirs(self.dir)
        self.log = os.path.join(self.dir, "out.txt")
        cmd = [
            args.virelune, "run",
            "--data", os.path.join(self.dir, "data"), "--cache", os.path.join(self.dir, "cache"),
            "--set", f"update_url=http://127.0.0.1:{http}",
            "--set", "game_host=127.0.0.1", "--set", f"game_port={tcp}",
            "--set", f"quit_after={args.main_seconds}", "--set", "net_message_every=1",
            "--seconds", str(args.update_limit + args.main_seconds + 30),
        ]
        self.out = open(self.log, "wb")
        self.started = time.monotonic()
        self.proc = subprocess.Popen(cmd, stdout=self.out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        self.main_at = None     # seconds from start to the main script
        self.sample0 = None     # (time, ticks) at the window's start
        self.cpu_share = None
        self.pss = None
        self.private = None
        self.missed = None
        self.connected = False
        self._seen = 0

    def poll(self, now, args):
        if self.main_at is None:
            try:
                size = os.path.getsize(self.log)
            except OSError:
                size = 0
            if size > self._seen:
                with open(self.log, "rb") as f:
                    f.seek(max(0, self._seen - len(MAIN_LINE)))
                    chunk = f.read().decode("utf-8", "replace")
                self._seen = size
                if MAIN_LINE in chunk:
                    self.main_at = now - self.started
        if self.main_at is None or self.proc.poll() is not None:
            return
        in_main = now - self.started - self.main_at
        # The window starts once the connection is made and settled.
        if self.sample0 is None and in_main >= args.settle:
            t = cpu_ticks(self.proc.pid)
            if t is not None:
                self.sample0 = (now, t)
        elif self.sample0 and self.cpu_share is None and now - self.sample0[0] >= args.window:
            t = cpu_ticks(self.proc.pid)
            if t is not None:
                self.cpu_share = (t - self.sample0[1]) / CLK_TCK / (now - self.sample0[0])
                self.pss, self.private = memory_kib(self.proc.pid)

    def finish(self):
        self.out.close()
        with open(self.log, encoding="utf-8", errors="replace") as f:
            text = f.read()
        m = DONE_RE.search(text)
        if m:
            seconds, frames = float(m.group(1)), int(m.group(2))
            self.missed = max(0.0, 1.0 - frames / (60.0 * seconds)) if seconds > 0 else None
        self.connected = "staying connected" in text


def run(n, args, work):
    server_log = open(os.path.join(work, "server.txt"), "w")
    server = subprocess.Popen([args.devserver, "--root", args.root, "--http-port", "0", "--tcp-port", "0"],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, text=True)
    first = server.stdout.readline()
    m = re.search(r"http=(\d+) tcp=(\d+)", first)
    if not m:
        server.kill()
        sys.exit(f"unexpected first line from the server: {first!r}")
    http, tcp = int(m.group(1)), int(m.group(2))
    lines = [0]

    def drain():
        for line in server.stdout:
            lines[0] += 1
            server_log.write(line)
    threading.Thread(target=drain, daemon=True).start()
    server_t0 = (time.monotonic(), cpu_ticks(server.pid))

    clients = []
    t0 = time.monotonic()
    try:
        for i in range(n):
            clients.append(Client(i, work, args, http, tcp))
        launched = time.monotonic() - t0
        deadline = t0 + args.update_limit + args.main_seconds + 60
        while time.monotonic() < deadline:
            now = time.monotonic()
            for c in clients:
                c.poll(now, args)
            if all(c.proc.poll() is not None for c in clients):
                break
            time.sleep(0.2)
        server_t1 = (time.monotonic(), cpu_ticks(server.pid))
        server_pss = pss_kib(server.pid)
    finally:
        for c in clients:
            if c.proc.poll() is None:
                c.proc.kill()
            c.proc.wait()
        server.terminate()
        try:
            server.wait(10)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait()
        server_log.close()
    for c in clients:
        c.finish()

    through = [c.main_at for c in clients if c.main_at is not None]
    in_time = [t for t in through if t <= args.update_limit]
    pss = [c.pss / 1024 for c in clients if c.pss]
    cpu = [100 * c.cpu_share for c in clients if c.cpu_share is not None]
    missed = [100 * c.missed for c in clients if c.missed is not None]
    server_cpu = 100 * (server_t1[1] - server_t0[1]) / CLK_TCK / (server_t1[0] - server_t0[0])
    print(f"N={n}: launched in {launched:.1f} s; through the update stage within {args.update_limit} s: "
          f"{len(in_time)}/{n} (all: {len(through)}); connected and messaging: {sum(c.connected for c in clients)}")
    print(f"  time to the main script: median {pct(through, 0.5):.2f} s, p90 {pct(through, 0.9):.2f} s, "
          f"max {max(through) if through else float('nan'):.2f} s")
    private = [c.private / 1024 for c in clients if c.private]
    if pss:
        print(f"  Pss per client: mean {statistics.mean(pss):.2f} MiB, median {pct(pss, 0.5):.2f}, "
              f"min {min(pss):.2f}, max {max(pss):.2f} ({len(pss)} sampled); "
              f"private {statistics.mean(private):.2f} MiB, shared share {statistics.mean(pss) - statistics.mean(private):.2f}")
    if cpu:
        print(f"  CPU per client over {args.window:.0f} s: mean {statistics.mean(cpu):.2f} % of a core, "
              f"median {pct(cpu, 0.5):.2f}, max {max(cpu):.2f}")
    if missed:
        print(f"  missed frames per client: mean {statistics.mean(missed):.2f} %, median {pct(missed, 0.5):.2f}, "
              f"max {max(missed):.2f} ({len(missed)} finished)")
    print(f"  server: Pss {server_pss / 1024 if server_pss else float('nan'):.1f} MiB, "
          f"CPU {server_cpu:.1f} % of a core, {lines[0]} log lines")
    sys.stdout.flush()


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    source = os.path.normpath(os.path.join(here, "..", ".."))
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--build", default=os.path.join(source, "build", "release"))
    p.add_argument("--counts", default="10,100,1000")
    p.add_argument("--main-seconds", type=float, default=20, help="seconds each client spends in the main stage")
    p.add_argument("--update-limit", type=float, default=30, help="seconds allowed to get through the update stage")
    p.add_argument("--settle", type=float, default=6, help="seconds into the main stage before the CPU window")
    p.add_argument("--window", type=float, default=10, help="seconds of the CPU window")
    p.add_argument("--devserver", help="another server binary to measure against (default: the build's)")
    args = p.parse_args()
    args.virelune = os.path.join(args.build, "virelune")
    if not args.devserver:
        args.devserver = os.path.join(args.build, "src", "devserver", "virelune-devserver")
    args.root = os.path.join(source, "content", "sample", "update")
    for path in (args.virelune, args.devserver):
        if not os.access(path, os.X_OK):
            sys.exit(f"{path} is not built")
    print(f"{os.cpu_count()} cores, load average {os.getloadavg()[0]:.1f} at the start")
    for n in [int(x) for x in args.counts.split(",")]:
        work = tempfile.mkdtemp(prefix=f"many_clients_{n}_")
        try:
            run(n, args, work)
        finally:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
