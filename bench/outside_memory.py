#!/usr/bin/env python3
"""Runs window_bench and reads its memory from outside, through /proc.

  outside_memory.py COMMAND [ARG...]

The command runs with NK_BENCH_OUTSIDE=1: it writes "nk-bench: hold" just
before its clock starts and again once its report was answered, and waits
each time for a line. At the first hold this program resets the process's
peak resident size (/proc/PID/clear_refs) and reads its resident size (the
idle size); from then on it samples the resident size every 10 ms; at the
second hold it reads the peak the kernel kept (VmHWM). The command's last
line is printed with outside_idle_kib=, outside_peak_kib= and
outside_sampled_kib= (the largest sample) added.
"""
import os
import subprocess
import sys
import threading
import time


def status_kib(pid, field):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return -1


def main():
    env = dict(os.environ, NK_BENCH_OUTSIDE="1")
    proc = subprocess.Popen(sys.argv[1:], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env, text=True)
    idle = peak = sampled = -1
    holds = 0
    stop = threading.Event()

    def sample():
        nonlocal sampled
        while not stop.is_set():
            try:
                sampled = max(sampled, status_kib(proc.pid, "VmRSS"))
            except OSError:
                return
            time.sleep(0.01)

    sampler = threading.Thread(target=sample)
    last = ""
    for line in proc.stdout:
        if line.strip() != "nk-bench: hold":
            last = line.rstrip("\n")
            continue
        holds += 1
        if holds == 1:
            with open("/proc/%d/clear_refs" % proc.pid, "w") as f:
                f.write("5")
            idle = status_kib(proc.pid, "VmRSS")
            sampled = idle
            sampler.start()
        elif holds == 2:
            peak = status_kib(proc.pid, "VmHWM")
            stop.set()
            sampler.join()
        proc.stdin.write("\n")
        proc.stdin.flush()
    stop.set()
    if sampler.is_alive():
        sampler.join()
    code = proc.wait()
    if last:
        print("%s outside_idle_kib=%d outside_peak_kib=%d outside_sampled_kib=%d" % (last, idle, peak, sampled))
    sys.exit(code)


if __name__ == "__main__":
    main()
