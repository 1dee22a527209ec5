#!/usr/bin/env python3
"""The export from an archive against what it spares the user, in one run.

For each kind of mail (gen-mail-kinds.py's text and mix, as the bodies of a
real folder file's messages: mailfile_bench --make) and each size, rounds of:
the engine's bare extraction of the archive (mailfile_bench restore), the
export of the folder file from disk (export), and the export from the
archive (archive), one after the other in every round (interleaved). Each run
is timed from outside (GNU time: wall, user + system seconds, peak resident
memory) with the 1-minute load average taken just before it. The table gives
the medians, and the export from the archive against the sum of the other
two medians (target at most 1.0). Both exports' mailboxes are compared.

  bench_export_table.py BUILD_DIR
Environment: EXPORT_MIB (256,2048) sizes, EXPORT_KINDS (text,mix),
EXPORT_ROUNDS (5), EXPORT_BODIES folder of the kinds' files (kind.dbx,
made by gen-mail-kinds.py; default build/bench-data/kinds). The files made
for one kind and size are removed before the next.
"""
import os
import shutil
import statistics
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
from bench_archive_table import load, timed, same  # noqa: E402

PASSWORD = "Sesame-42"


def bodies(folder, kind):
    path = os.path.join(folder, kind + ".dbx")
    if not os.path.exists(path):
        subprocess.run([sys.executable, os.path.join(HERE, "gen-mail-kinds.py"), kind, path, "256"], check=True)
    return path


def run(bench, data, kind, mib, rounds, body_file):
    src = os.path.join(data, "%s-%d.dbx" % (kind, mib))
    scx = os.path.join(data, "%s-%d.SCX" % (kind, mib))
    subprocess.run([bench, "--make", src, str(mib), body_file], check=True, stdout=subprocess.DEVNULL)
    subprocess.run([bench, "--make-archive", src, scx, PASSWORD], check=True)
    out = os.path.join(data, "out")
    disk_mbox = os.path.join(data, "disk.mbox")
    archive_mbox = os.path.join(data, "archive.mbox")
    subprocess.run(["cat", src, scx], stdout=subprocess.DEVNULL, check=True)
    plan = {
        "extraction": [bench, "restore", scx, out, PASSWORD],
        "export from disk": [bench, "export", src, disk_mbox],
        "from the archive": [bench, "archive", scx, archive_mbox, PASSWORD],
    }
    runs = {n: [] for n in plan}
    for _ in range(rounds):
        for name, cmd in plan.items():
            shutil.rmtree(out, ignore_errors=True)
            os.makedirs(out)
            for f in (disk_mbox, archive_mbox):
                if name != "extraction" and f in cmd and os.path.exists(f):
                    os.remove(f)
            runs[name].append(timed(cmd))
    problems = [] if same(disk_mbox, archive_mbox) else ["the two exports' mailboxes differ"]
    sizes = (os.path.getsize(src), os.path.getsize(scx))
    for f in (src, scx, disk_mbox, archive_mbox):
        os.remove(f)
    shutil.rmtree(out, ignore_errors=True)
    return runs, sizes, problems


def main():
    build = sys.argv[1]
    os.chdir(ROOT)
    bench = os.path.join(build, "bench", "mailfile_bench")
    data = os.path.join("build", "bench-data", "export")
    os.makedirs(data, exist_ok=True)
    os.environ["XDG_DATA_HOME"] = os.path.abspath(os.path.join(data, "xdg"))  # the exports' journals
    os.makedirs(os.environ["XDG_DATA_HOME"], exist_ok=True)
    body_folder = os.environ.get("EXPORT_BODIES", os.path.join("build", "bench-data", "kinds"))
    rounds = int(os.environ.get("EXPORT_ROUNDS", "5"))
    kinds = [k for k in os.environ.get("EXPORT_KINDS", "text,mix").split(",") if k]
    sizes = [int(m) for m in os.environ.get("EXPORT_MIB", "256,2048").split(",") if m]
    print("export: %d cores, load %.1f at the start, median of %d interleaved rounds" % (os.cpu_count(), load(),
                                                                                        rounds))
    print("  %-6s %5s %-18s %8s %8s %9s %6s" % ("kind", "MiB", "", "wall s", "cpu s", "peak MiB", "load"))
    for kind in kinds:
        body_file = bodies(body_folder, kind)
        for mib in sizes:
            runs, (size, packed), problems = run(bench, data, kind, mib, rounds, body_file)
            for name, rs in runs.items():
                w, c, p, l = (statistics.median(r[i] for r in rs) for i in range(4))
                print("  %-6s %5d %-18s %8.3f %8.2f %9.1f %6.1f" % (kind, mib, name, w, c, p, l))
            med = {n: statistics.median(r[0] for r in rs) for n, rs in runs.items()}
            print("  %-6s %5d from the archive / (extraction + export) = %.3f   (folder file %d bytes, archive %d)"
                  % (kind, mib, med["from the archive"] / (med["extraction"] + med["export from disk"]), size,
                     packed))
            for problem in problems:
                print("  PROBLEM: " + problem)
    print("export: load %.1f at the end" % load())


if __name__ == "__main__":
    main()
