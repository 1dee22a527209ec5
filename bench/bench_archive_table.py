#!/usr/bin/env python3
"""The save and restore table: every kind of mail, every contender, one run.

For each kind of folder file (gen-mail-kinds.py), rounds of: our engine's
save, zip -9 -P, pigz -9 -p N (gzip, no encryption: the limit of parallel
deflate), our restore and unzip -P -p of our archive, and our restore of
zip's archive (no map of groups: one inflate stream), one after the other in every round, so
that each contender meets the machine as the others do (interleaved). Each
run is timed from outside (GNU time: wall, user + system seconds, peak
resident memory) with the 1-minute load average taken just before it. The
table gives the median of the rounds for each contender, the load's median
beside it, the archive's size against zip -9's, and the ratios the targets
name. Every round's restored bytes are compared with the folder file, and
unzip -t checks our archive.

  bench_archive_table.py BUILD_DIR
Environment: BENCH_MIB (256) size of the large kinds, BENCH_ROUNDS (5),
BENCH_KINDS (all: small,small14,text,b64,b64z,mix,random), BENCH_TWO=1 adds
the mix kind on two cores (ours, zip -9, pigz -9 -p 2), BENCH_2G=1 adds a
2 GiB mix folder file (ours, pigz, restore, unzip; BENCH_BIG_MIB sizes it,
BENCH_BIG_KINDS picks its kinds: mix by default). BENCH_KINDS_FROM names a
folder whose kind files (KIND.dbx, 256 MiB) are read instead of generated; a
larger file of a kind is then made of copies of that one, end to end (the
deflaters' windows are 32 KiB: they cannot tell the copies apart).
"""
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
PASSWORD = "Sesame-42"


def load():
    with open("/proc/loadavg") as f:
        return float(f.read().split()[0])


def timed(cmd, stdout_path=None):
    """One run under GNU time: (wall s, cpu s, peak MiB, load before)."""
    with tempfile.NamedTemporaryFile("r", suffix=".time") as log:
        before = load()
        out = open(stdout_path, "wb") if stdout_path else subprocess.DEVNULL
        try:
            subprocess.run(["/usr/bin/time", "-v", "-o", log.name] + cmd, stdout=out, stderr=subprocess.DEVNULL,
                           check=True)
        finally:
            if stdout_path:
                out.close()
        fields = {}
        for line in log.read().splitlines():
            k, _, v = line.strip().rpartition(": ")
            fields[k] = v
    parts = [float(p) for p in fields["Elapsed (wall clock) time (h:mm:ss or m:ss)"].split(":")]
    wall = 0.0
    for p in parts:
        wall = wall * 60 + p
    cpu = float(fields["User time (seconds)"]) + float(fields["System time (seconds)"])
    peak = float(fields["Maximum resident set size (kbytes)"]) / 1024
    return wall, cpu, peak, before


def generate(kind, path, mib):
    if os.path.exists(path) and os.path.getsize(path) == int(mib * 1024 * 1024):
        return
    gen = {"small": "text", "small14": "text", "big": "mix"}.get(kind, kind)
    if gen.startswith("big-"):
        gen = gen[4:]
    given = os.path.join(os.environ.get("BENCH_KINDS_FROM", ""), gen + ".dbx")
    if os.environ.get("BENCH_KINDS_FROM") and os.path.exists(given):
        if mib * 1024 * 1024 == os.path.getsize(given):
            shutil.copyfile(given, path)
            return
        whole, part = divmod(int(mib * 1024 * 1024), os.path.getsize(given))
        if whole >= 1 and part == 0:
            with open(path, "wb") as out:
                for _ in range(whole):
                    with open(given, "rb") as f:
                        shutil.copyfileobj(f, out, 16 << 20)
            return
    subprocess.run([sys.executable, os.path.join(HERE, "gen-mail-kinds.py"), gen, path, str(mib)], check=True)


def same(a, b):
    return subprocess.run(["cmp", "-s", a, b]).returncode == 0


def run_kind(build, data, kind, mib, rounds, cores=None, contenders=None):
    bench = os.path.join(build, "bench", "archive_bench")
    threads = len(cores) if cores else os.cpu_count()
    src = os.path.join(data, kind + ".dbx")
    generate(kind, src, mib)
    subprocess.run(["cat", src], stdout=subprocess.DEVNULL, check=True)  # warm cache for all alike
    pin = ["taskset", "-c", ",".join(map(str, cores))] if cores else []
    ours_zip = os.path.join(data, kind + ".SCX")
    outdir = os.path.join(data, kind + ".out")
    os.makedirs(outdir, exist_ok=True)
    restored = os.path.join(outdir, kind + ".dbx")
    plan = {
        "save (ours)": (pin + [bench, "save", ours_zip, src, PASSWORD], None, ours_zip),
        "zip -9 -P": (pin + ["zip", "-q", "-9", "-j", "-P", PASSWORD, os.path.join(data, kind + ".zip"), src], None,
                      os.path.join(data, kind + ".zip")),
        "pigz -9 -p %d" % threads: (pin + ["pigz", "-9", "-p", str(threads), "-c", src],
                                    os.path.join(data, kind + ".gz"), os.path.join(data, kind + ".gz")),
        "restore (ours)": (pin + [bench, "restore", ours_zip, outdir, PASSWORD], None, None),
        "unzip -P -p": (pin + ["unzip", "-P", PASSWORD, "-p", ours_zip], os.path.join(data, kind + ".unzip"), None),
        # Our restore of zip's archive: one stream, no map of groups.
        "restore (zip's)": (pin + [bench, "restore", os.path.join(data, kind + ".zip"), outdir, PASSWORD], None,
                            None),
    }
    names = [n for n in plan if contenders is None or n.split()[0] in contenders]
    if "zip -9 -P" not in names:
        names = [n for n in names if n != "restore (zip's)"]
    runs = {n: [] for n in names}
    sizes = {}
    bad = []
    for _ in range(rounds):
        for name in names:
            cmd, stdout_path, archive = plan[name]
            if archive and os.path.exists(archive):
                os.remove(archive)
            if name.startswith("restore") and os.path.exists(restored):
                os.remove(restored)
            runs[name].append(timed(cmd, stdout_path))
            if archive:
                sizes[name] = os.path.getsize(archive)
            if name.startswith("restore") and not same(src, restored):
                bad.append("restored folder file differs")
            if name.startswith("unzip") and not same(src, stdout_path):
                bad.append("unzip's output differs")
    if subprocess.run(["unzip", "-P", PASSWORD, "-tq", ours_zip], stdout=subprocess.DEVNULL).returncode != 0:
        bad.append("unzip -t fails on our archive")
    return src, runs, sizes, sorted(set(bad))


def median(runs, i):
    return statistics.median(r[i] for r in runs)


def table(label, src, runs, sizes, bad, rounds):
    size = os.path.getsize(src)
    print("\n%s: %s, %d bytes, median of %d interleaved rounds" % (label, os.path.basename(src), size, rounds))
    print("  %-18s %8s %8s %9s %12s %8s %9s %8s %6s" % ("", "wall s", "cpu s", "peak MiB", "bytes", "size/zip",
                                                        "t/(un)zip", "t/pigz", "load"))
    zip_t = median(runs["zip -9 -P"], 0) if "zip -9 -P" in runs else None
    pigz = [n for n in runs if n.startswith("pigz")]
    pigz_t = median(runs[pigz[0]], 0) if pigz else None
    unzip_t = median(runs["unzip -P -p"], 0) if "unzip -P -p" in runs else None
    zip_s = sizes.get("zip -9 -P")
    for name, rs in runs.items():
        w, c, p, l = (median(rs, i) for i in range(4))
        b = sizes.get(name)
        restore = name.startswith(("restore", "unzip"))
        base = unzip_t if restore else zip_t
        print("  %-18s %8.3f %8.2f %9.1f %12s %8s %9s %8s %6.1f" % (
            name, w, c, p, b if b else "-", "%.4f" % (b / zip_s) if b and zip_s else "-",
            "%.3f" % (w / base) if base else "-",
            "%.3f" % (w / pigz_t) if pigz_t and not restore else "-", l))
    for problem in bad:
        print("  PROBLEM: " + problem)


def main():
    build = sys.argv[1]
    os.chdir(ROOT)
    data = os.path.join("build", "bench-data", "kinds")
    os.makedirs(data, exist_ok=True)
    mib = float(os.environ.get("BENCH_MIB", "256"))
    rounds = int(os.environ.get("BENCH_ROUNDS", "5"))
    kinds = [k for k in os.environ.get("BENCH_KINDS", "small,small14,text,b64,b64z,mix,random").split(",") if k]
    sizes = {"small": 0.6, "small14": 1.4}
    print("archive: %d cores, load %.1f at the start" % (os.cpu_count(), load()))
    for kind in kinds:
        table(kind, *run_kind(build, data, kind, sizes.get(kind, mib), rounds), rounds)
    if os.environ.get("BENCH_TWO") == "1":
        two = sorted(os.sched_getaffinity(0))[:2]
        table("mix on 2 cores %s" % two, *run_kind(build, data, "mix", mib, rounds, cores=two,
                                                    contenders=("save", "zip", "pigz")), rounds)
    if os.environ.get("BENCH_2G") == "1":
        big = float(os.environ.get("BENCH_BIG_MIB", "2048"))
        for kind in [k for k in os.environ.get("BENCH_BIG_KINDS", "mix").split(",") if k]:
            name = "big" if kind == "mix" else "big-" + kind
            table("%s, %g MiB" % (kind, big), *run_kind(build, data, name, big, rounds,
                                                         contenders=("save", "pigz", "restore", "unzip")), rounds)
    print("\narchive: load %.1f at the end" % load())


if __name__ == "__main__":
    main()
