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
    /proc/PID/smaps_rollup) and the private part of it; what it wrote of its
    heap and other anonymous memory, and of the shared libraries' data (private
    dirty pages of /proc/PID/smaps); CPU share of one core over a window, and the
    share of frames that missed their deadline: 1 - frames / (60 x seconds),
    from the sample's own "X seconds and N frames are up" line (the engine
    drops frames it cannot make rather than run them late);
  - the server's own Pss and CPU share.

The sample uses device services, so each client starts the simulated
device's Java VM. --device off runs the clients without them (run setting
device_demo=off), --device both runs each N both ways, one after the other,
and reports what the VM adds per client. --java-options passes options to
every client's VM (VIRELUNE_JAVA_OPTIONS, after the built-in ones).
--startup-runs K first times K one-client runs to the main stage's first
frames, one at a time, without a server, with and without the device.
--baseline OTHER_BUILD runs as many clients of another build beside them,
launched in turn against the same server, and reports both: the baseline
measured in the same run, under the same load.

CPU is read from /proc/PID/task/*/schedstat (nanoseconds on the CPU, every
thread), not from the clock ticks of /proc/PID/stat, whose 10 ms steps are a
fifth of what a client uses in a 10 s window. It is also given as
microseconds per frame at 60 frames per second.

Before each N the script checks the memory the machine has available and
runs only as many clients as --memory-reserve leaves room for (each counted
at --client-mib); it stops launching when available memory falls below the
reserve, and ends every client when it falls below half of it.

N = 10 and 100 by default; --with-1000 adds 1,000 clients, for a machine
with the cores and memory for them.

Usage: bench/app/many_clients.py [--build build/release] [--counts 10,100] [--with-1000]
       [--main-seconds 20] [--update-limit 30] [--devserver OTHER_BINARY]
       [--device on|off|both] [--java-options "-Xint ..."] [--startup-runs K]
       [--baseline OTHER_BUILD]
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


def cpu_ns(pid):
    """Nanoseconds the process's threads have run (schedstat), or None."""
    total = 0
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            try:
                with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                    total += int(f.read().split()[0])
            except OSError:
                pass  # a thread that just ended
    except OSError:
        return None
    return total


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


def written_kib(pid):
    """(heap, library data) in KiB: the private dirty pages of the process's
    anonymous memory (malloc's heap and arenas, Lua, thread stacks), and those
    of its mapped files (what the process wrote of the shared libraries' data:
    relocations, writable sections), from /proc/PID/smaps."""
    heap = library = 0
    name = ""
    try:
        with open(f"/proc/{pid}/smaps") as f:
            for line in f:
                parts = line.split()
                if not parts:
                    continue
                if "-" in parts[0] and not parts[0].endswith(":"):
                    name = parts[5] if len(parts) > 5 else ""
                elif parts[0] == "Private_Dirty:":
                    if name.startswith("/"):
                        library += int(parts[1])
                    else:
                        heap += int(parts[1])
    except OSError:
        return None, None
    return heap, library


def pss_kib(pid):
    return memory_kib(pid)[0]


def available_mib():
    with open("/proc/meminfo") as f:
        for line in f:
            if line.startswith("MemAvailable:"):
                return int(line.split()[1]) // 1024
    return 0


def runs_java(pid):
    """Whether the process has started its Java VM (the VM's own threads)."""
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/comm") as f:
                if f.read().strip() == "VM Thread":
                    return True
    except OSError:
        pass
    return False


def client_env(args):
    env = dict(os.environ)
    if args.java_options is not None:
        env["VIRELUNE_JAVA_OPTIONS"] = args.java_options
    if args.malloc_arenas:
        env["MALLOC_ARENA_MAX"] = str(args.malloc_arenas)
    return env


def pct(values, p):
    if not values:
        return float("nan")
    values = sorted(values)
    return values[min(len(values) - 1, int(p * len(values)))]


class Client:
    def __init__(self, index, work, args, http, tcp, device, virelune, group):
        self.group = group
        self.dir = os.path.join(work, f"c{index}")
        os.makedirs(self.dir)
        self.log = os.path.join(self.dir, "out.txt")
        cmd = [
            virelune, "run",
            "--data", os.path.join(self.dir, "data"), "--cache", os.path.join(self.dir, "cache"),
            "--set", f"update_url=http://127.0.0.1:{http}",
            "--set", "game_host=127.0.0.1", "--set", f"game_port={tcp}",
            "--set", f"quit_after={args.main_seconds}", "--set", "net_message_every=1",
            "--seconds", str(args.update_limit + args.main_seconds + 30),
        ]
        if not device:
            cmd += ["--set", "device_demo=off"]
        self.out = open(self.log, "wb")
        self.started = time.monotonic()
        self.proc = subprocess.Popen(cmd, stdout=self.out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                     env=client_env(args))
        self.main_at = None     # seconds from start to the main script
        self.sample0 = None     # (time, ticks) at the window's start
        self.cpu_share = None
        self.pss = None
        self.private = None
        self.heap = None      # KiB of private anonymous pages when sampled
        self.library = None   # KiB of written library data when sampled
        self.missed = None
        self.connected = False
        self.java = False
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
            t = cpu_ns(self.proc.pid)
            if t is not None:
                self.sample0 = (time.monotonic(), t)
        elif self.sample0 and self.cpu_share is None and now - self.sample0[0] >= args.window:
            t = cpu_ns(self.proc.pid)
            if t is not None:
                self.cpu_share = (t - self.sample0[1]) / 1e9 / (time.monotonic() - self.sample0[0])
                self.pss, self.private = memory_kib(self.proc.pid)
                self.heap, self.library = written_kib(self.proc.pid)
                self.java = runs_java(self.proc.pid)

    def finish(self):
        self.out.close()
        with open(self.log, encoding="utf-8", errors="replace") as f:
            text = f.read()
        m = DONE_RE.search(text)
        if m:
            seconds, frames = float(m.group(1)), int(m.group(2))
            self.missed = max(0.0, 1.0 - frames / (60.0 * seconds)) if seconds > 0 else None
        self.connected = "staying connected" in text


def run(n, args, work, device):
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
    stopped = None
    lowest = available_mib()
    try:
        last_pass = t0
        builds = [(args.virelune, "this build")]
        if args.baseline:
            builds.append((args.baseline_virelune, "baseline"))
        for i in range(n * len(builds)):
            if available_mib() < args.memory_reserve:
                stopped = f"launching stopped at {i} clients: less than {args.memory_reserve} MiB available"
                break
            virelune, group = builds[i % len(builds)]
            clients.append(Client(i, work, args, http, tcp, device, virelune, group))
            # Clients launched first reach their main stage while later ones
            # start: watch them meanwhile, or their times read late.
            now = time.monotonic()
            if now - last_pass >= 0.1:
                for c in clients:
                    c.poll(now, args)
                last_pass = now
        launched = time.monotonic() - t0
        deadline = t0 + args.update_limit + args.main_seconds + 60
        while time.monotonic() < deadline:
            now = time.monotonic()
            free = available_mib()
            lowest = min(lowest, free)
            if free < args.memory_reserve // 2:
                stopped = f"every client ended early: only {free} MiB available"
                break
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

    server_cpu = 100 * (server_t1[1] - server_t0[1]) / CLK_TCK / (server_t1[0] - server_t0[0])
    label = "with the device" if device else "without the device"
    print(f"N={n} {label}: load average {os.getloadavg()[0]:.1f} at the end; lowest available memory {lowest} MiB")
    if stopped:
        print(f"  {stopped}")
    print(f"  launched {len(clients)} in {launched:.1f} s")
    results = {}
    for group in dict.fromkeys(c.group for c in clients):
        results[group] = report([c for c in clients if c.group == group], args, group if args.baseline else None)
    print(f"  server: Pss {server_pss / 1024 if server_pss else float('nan'):.1f} MiB, "
          f"CPU {server_cpu:.1f} % of a core, {lines[0]} log lines")
    sys.stdout.flush()
    return results["this build"]


def report(clients, args, group):
    """Prints the figures of one set of clients; returns their means."""
    indent = "  "
    if group:
        print(f"  {group}:")
        indent = "    "
    through = [c.main_at for c in clients if c.main_at is not None]
    in_time = [t for t in through if t <= args.update_limit]
    pss = [c.pss / 1024 for c in clients if c.pss]
    cpu = [100 * c.cpu_share for c in clients if c.cpu_share is not None]
    missed = [100 * c.missed for c in clients if c.missed is not None]
    n = len(clients)
    print(f"{indent}through the update stage within {args.update_limit} s: "
          f"{len(in_time)}/{n} (all: {len(through)}); connected and messaging: {sum(c.connected for c in clients)}")
    print(f"{indent}time to the main script: median {pct(through, 0.5):.2f} s, p90 {pct(through, 0.9):.2f} s, "
          f"max {max(through) if through else float('nan'):.2f} s")
    private = [c.private / 1024 for c in clients if c.private]
    if pss:
        print(f"{indent}Pss per client: mean {statistics.mean(pss):.2f} MiB, median {pct(pss, 0.5):.2f}, "
              f"min {min(pss):.2f}, max {max(pss):.2f} ({len(pss)} sampled); "
              f"private {statistics.mean(private):.2f} MiB, shared share {statistics.mean(pss) - statistics.mean(private):.2f}")
    if cpu:
        per_frame = [c * 1e4 / 60 for c in cpu]  # % of a core -> microseconds per frame at 60 fps
        print(f"{indent}CPU per client over {args.window:.0f} s: mean {statistics.mean(cpu):.3f} % of a core, "
              f"median {pct(cpu, 0.5):.3f}, p90 {pct(cpu, 0.9):.3f}, max {max(cpu):.3f}; "
              f"{statistics.mean(per_frame):.1f} us per frame (median {pct(per_frame, 0.5):.1f})")
    if missed:
        print(f"{indent}missed frames per client: mean {statistics.mean(missed):.2f} %, median {pct(missed, 0.5):.2f}, "
              f"max {max(missed):.2f} ({len(missed)} finished)")
    heap = [c.heap / 1024 for c in clients if c.heap is not None]
    library = [c.library / 1024 for c in clients if c.library is not None]
    if heap:
        print(f"{indent}written per client: heap and other anonymous memory mean {statistics.mean(heap):.2f} MiB "
              f"(max {max(heap):.2f}), shared libraries' data mean {statistics.mean(library):.2f} MiB "
              f"(max {max(library):.2f})")
    print(f"{indent}clients running their Java VM when sampled: {sum(c.java for c in clients)}")
    return {"pss": statistics.mean(pss) if pss else None, "private": statistics.mean(private) if private else None,
            "cpu": statistics.mean(cpu) if cpu else None}


CREATE_VM_RE = re.compile(r"Create VM, ([0-9.]+) secs")


def startup(args, device):
    """Seconds from launch to the end of a short run without a server (its
    main stage starts at once and runs its first frames), one at a time; with
    the device also the VM's own start (its startup-time log)."""
    times, vm_times = [], []
    for i in range(args.startup_runs):
        work = tempfile.mkdtemp(prefix="many_clients_start_")
        try:
            cmd = [args.virelune, "run", "--data", os.path.join(work, "data"), "--cache", os.path.join(work, "cache"),
                   "--set", "quit_after=0.05", "--seconds", "30"]
            if not device:
                cmd += ["--set", "device_demo=off"]
            env = client_env(args)
            vm_log = os.path.join(work, "vm.txt")
            env["VIRELUNE_JAVA_OPTIONS"] = f"{env.get('VIRELUNE_JAVA_OPTIONS', '')} -Xlog:startuptime:file={vm_log}"
            # A wait with a time-out polls in steps of up to 50 ms, which
            # would round every time up; a blocking wait, with a timer that
            # ends a run that hangs.
            t = time.monotonic()
            proc = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                    stdin=subprocess.DEVNULL, env=env)
            guard = threading.Timer(60, proc.kill)
            guard.start()
            proc.wait()
            times.append(time.monotonic() - t)
            guard.cancel()
            if os.path.exists(vm_log):
                with open(vm_log) as f:
                    m = CREATE_VM_RE.search(f.read())
                if m:
                    vm_times.append(float(m.group(1)))
        finally:
            shutil.rmtree(work, ignore_errors=True)
    label = "with the device" if device else "without the device"
    vm = (f"; the VM's own start median {1000 * pct(vm_times, 0.5):.0f} ms, min {1000 * min(vm_times):.0f}, "
          f"max {1000 * max(vm_times):.0f}") if vm_times else ""
    print(f"start-up {label}: {args.startup_runs} runs, median {1000 * pct(times, 0.5):.0f} ms, "
          f"min {1000 * min(times):.0f}, max {1000 * max(times):.0f}{vm}")
    return pct(times, 0.5)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    source = os.path.normpath(os.path.join(here, "..", ".."))
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--build", default=os.path.join(source, "build", "release"))
    p.add_argument("--counts", default="10,100", help="client counts to run, one after the other")
    p.add_argument("--with-1000", action="store_true",
                   help="also run 1,000 clients (needs many cores and about 30 GiB; see --memory-reserve)")
    p.add_argument("--main-seconds", type=float, default=20, help="seconds each client spends in the main stage")
    p.add_argument("--update-limit", type=float, default=30, help="seconds allowed to get through the update stage")
    p.add_argument("--settle", type=float, default=6, help="seconds into the main stage before the CPU window")
    p.add_argument("--window", type=float, default=10, help="seconds of the CPU window")
    p.add_argument("--devserver", help="another server binary to measure against (default: the build's)")
    p.add_argument("--device", choices=("on", "off", "both"), default="on",
                   help="run the clients with the device services (and their Java VM), without, or both")
    p.add_argument("--java-options", help="options for every client's Java VM, after the built-in ones")
    p.add_argument("--malloc-arenas", type=int, help="MALLOC_ARENA_MAX for the clients (glibc's malloc)")
    p.add_argument("--baseline", help="another build folder whose clients run beside this build's, as the baseline")
    p.add_argument("--startup-runs", type=int, default=0, help="time this many single short runs first")
    p.add_argument("--memory-reserve", type=int, default=4096, help="MiB of available memory to keep free")
    p.add_argument("--client-mib", type=float, default=30, help="MiB a client is counted at when planning")
    args = p.parse_args()
    args.virelune = os.path.join(args.build, "virelune")
    if not args.devserver:
        args.devserver = os.path.join(args.build, "src", "devserver", "virelune-devserver")
    args.root = os.path.join(source, "content", "sample", "update")
    args.baseline_virelune = os.path.join(args.baseline, "virelune") if args.baseline else None
    for path in (args.virelune, args.devserver) + ((args.baseline_virelune,) if args.baseline else ()):
        if not os.access(path, os.X_OK):
            sys.exit(f"{path} is not built")
    print(f"{os.cpu_count()} cores, load average {os.getloadavg()[0]:.1f} at the start, "
          f"{available_mib()} MiB available; Java options: {args.java_options or '(built-in)'}")
    modes = {"on": [True], "off": [False], "both": [True, False]}[args.device]
    if args.startup_runs > 0:
        starts = {device: startup(args, device) for device in modes}
        if len(starts) == 2:
            print(f"start-up: the device adds {1000 * (starts[True] - starts[False]):.0f} ms (medians)")
    counts = [int(x) for x in args.counts.split(",") if x]
    if args.with_1000 and 1000 not in counts:
        counts.append(1000)
    for n in counts:
        results = {}
        for device in modes:
            room = int((available_mib() - args.memory_reserve) / args.client_mib / (2 if args.baseline else 1))
            if room < n:
                print(f"N={n}: only about {max(room, 0)} clients fit beside a {args.memory_reserve} MiB reserve; "
                      f"running {max(room, 0)}")
            count = max(0, min(n, room))
            if count == 0:
                continue
            work = tempfile.mkdtemp(prefix=f"many_clients_{n}_")
            try:
                results[device] = run(count, args, work, device)
            finally:
                shutil.rmtree(work, ignore_errors=True)
        if len(results) == 2 and all(r["pss"] for r in results.values()):
            on, off = results[True], results[False]
            print(f"N={n}: the device's Java VM adds per client {on['pss'] - off['pss']:.2f} MiB Pss, "
                  f"{on['private'] - off['private']:.2f} private, "
                  f"{(on['pss'] - on['private']) - (off['pss'] - off['private']):.2f} shared, "
                  f"{(on['cpu'] or 0) - (off['cpu'] or 0):.2f} % of a core")


if __name__ == "__main__":
    main()
