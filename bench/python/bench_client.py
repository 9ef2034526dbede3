#!/usr/bin/python3
"""probix.client beside its peers, in one run (make bench; results in build/bench/bench_python.json).

- A property get from Python against psutil's call for the same fact, on this live machine:
  FreePhysicalMemory / virtual_memory(), SwapUsed / swap_memory(), DiskFreeSpace / disk_usage("/"),
  ProcessorUsage / cpu_percent(). Each should take at most psutil's time (x_psutil <= 1).
- The binding's own cost: a get of Unit (which reads nothing from the kernel) against a bare
  pybind11 method returning an int (x_pybind11 <= 1.5).

Times are the calling thread's processor time per call (time.thread_time_ns, as the C++ benchmarks
count), in rounds that alternate ours and the peer's; each figure is the median of its rounds. The
live machine keeps a kernel reading for 5 ms (docs/performance.md), so back-to-back gets mostly
reuse one: each fact is also measured fresh (`fresh_cpu_ns`, `x_psutil_fresh`), one call at a time
with 6 ms between calls, so that every get reads the kernel, and psutil's call the same way.

usage: bench_client.py BUILD_DIR OUT_JSON
"""

import json
import os
import platform
import statistics
import subprocess
import sys
import tempfile
import time

ROUNDS = 9


def per_call(function, calls):
    start = time.thread_time_ns()
    for _ in range(calls):
        function()
    return (time.thread_time_ns() - start) / calls


def calibrate(function, target_ns=40_000_000):
    calls = 16
    while True:
        spent = per_call(function, calls) * calls
        if spent >= target_ns / 8 or calls >= 1 << 22:
            return max(16, int(calls * target_ns / max(spent, 1)))
        calls *= 4


def fresh(function, calls=150, gap=0.006):
    """Processor time of single calls, each after the machine's readings have expired."""
    times = []
    for _ in range(calls):
        time.sleep(gap)
        start = time.thread_time_ns()
        function()
        times.append(time.thread_time_ns() - start)
    return statistics.median(times)


def beside(name, ours, peer_name, peer, expire=False):
    ours(), peer()  # warm: first reads, caches of the interpreter
    calls = min(calibrate(ours), calibrate(peer))
    mine, theirs = [], []
    for _ in range(ROUNDS):
        mine.append(per_call(ours, calls))
        theirs.append(per_call(peer, calls))
    ours_ns, peer_ns = statistics.median(mine), statistics.median(theirs)
    result = {
        "name": name,
        "iterations": calls,
        "rounds": ROUNDS,
        "cpu_ns": ours_ns,
        f"{peer_name}_cpu_ns": peer_ns,
        f"x_{peer_name}": ours_ns / peer_ns if peer_ns else 0,
    }
    line = (f"{name:<28} {ours_ns:8.0f} ns  {peer_name} {peer_ns:8.0f} ns  "
            f"x_{peer_name} {result[f'x_{peer_name}']:.2f}")
    if expire:
        ours_fresh, peer_fresh = fresh(ours), fresh(peer)
        result["fresh_cpu_ns"] = ours_fresh
        result[f"{peer_name}_fresh_cpu_ns"] = peer_fresh
        result[f"x_{peer_name}_fresh"] = ours_fresh / peer_fresh if peer_fresh else 0
        line += (f"   fresh {ours_fresh:8.0f} ns  {peer_name} {peer_fresh:8.0f} ns  "
                 f"x_{peer_name}_fresh {result[f'x_{peer_name}_fresh']:.2f}")
    print(line)
    return result


def main():
    build, out = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory(prefix="probix-bench-python-") as home:
        # The control registered in a registry of this run's own; the live machine.
        os.environ["PROBIX_REGISTRY"] = os.path.join(home, "user.db")
        os.environ["PROBIX_MACHINE_REGISTRY"] = os.path.join(home, "machine.db")
        os.environ.pop("PROBIX_MACHINE", None)
        os.environ.pop("PROBIX_DRIVES", None)
        subprocess.run([os.path.join(build, "tools", "regsvr"),
                        os.path.join(build, "control", "QXPROBIX.so")], check=True,
                       capture_output=True)
        sys.path[:0] = [os.path.join(build, "python"), os.path.join(build, "bench", "python")]
        import psutil
        import probix_bench_peer
        from probix import client

        p = client.Dispatch("QXPROBIX.Probix")
        p.Unit = client.constants.uMBs
        p.Disk = "C"
        peer = probix_bench_peer.Peer()
        psutil.cpu_percent()
        results = [
            beside("python/FreePhysicalMemory", lambda: p.FreePhysicalMemory,
                   "psutil", psutil.virtual_memory, expire=True),
            beside("python/SwapUsed", lambda: p.SwapUsed, "psutil", psutil.swap_memory, expire=True),
            beside("python/DiskFreeSpace", lambda: p.DiskFreeSpace,
                   "psutil", lambda: psutil.disk_usage("/"), expire=True),
            beside("python/ProcessorUsage", lambda: p.ProcessorUsage, "psutil", psutil.cpu_percent, expire=True),
            beside("python/Unit", lambda: p.Unit, "pybind11", peer.value),
        ]
        del p
    report = {
        "context": {
            "date": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime()),
            "python": platform.python_version(),
            "psutil": psutil.__version__,
            "time": "thread processor time per call, median of rounds",
        },
        "benchmarks": results,
    }
    with open(out, "w") as f:
        json.dump(report, f, indent=2)
        f.write("\n")


if __name__ == "__main__":
    main()
