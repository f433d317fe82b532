#!/usr/bin/env python3
"""Indexing benchmark: a mail corpus written as IDX files, indexed by the
engine program through its index pipe and by SQLite FTS5, on the same
machine in the same run. scripts/bench-index builds the programs, fetches the
corpus and calls this; see the README.

  indexbench.py run --engine BIN --reg BIN --converter BIN --langfiles DIR
                    --corpus DIR --work DIR [--per N] [--only engine|fts5]
  indexbench.py fts5 --db FILE IDX...   (the FTS5 side, run as a child)

Figures per side: wall time from the first command to the last finished
document, documents and mail megabytes per second, peak resident memory of
the indexing process (the engine's VmHWM read before it is stopped; the FTS5
child's ru_maxrss) and the index size on disk. Both sides read the same IDX
files; the FTS5 side commits one transaction per file.
"""

import argparse
import json
import os
import re
import resource
import shutil
import signal
import sqlite3
import struct
import subprocess
import sys
import tempfile
import time

MB = 1024.0 * 1024.0

# ---- IDX reading (the FTS5 side) ----

def idx_unescape(line):
    """A text line with two or more '#' before "ZEL" loses one '#'."""
    hashes = len(line) - len(line.lstrip(b"#"))
    if hashes >= 2 and line[hashes:hashes + 3] == b"ZEL":
        return line[1:]
    return line


def idx_documents(path):
    """Yields (reference, title, content) as bytes for each finished document
    of an IDX file, as the engine's parser reads the lines this converter
    writes (reference, title, date, content, end of document, end of data).
    Lines end at line feeds only, as the engine reads them; the file is read
    line by line, not held whole."""
    doc = None
    with open(path, "rb") as f:
        line = f.readline()
        while line:
            if not line.startswith(b"#ZEL"):
                line = f.readline()
                continue
            word = line[4:]
            if word.startswith(b"ENDDATA"):
                break
            if word.startswith(b"TITLE") or word.startswith(b"CONTENT"):
                title = word.startswith(b"TITLE")
                parts = [line[9:].lstrip(b" \t\r\n")] if title else []
                line = f.readline()
                while line and not line.startswith(b"#ZEL"):
                    parts.append(idx_unescape(line))
                    line = f.readline()
                if doc is not None:
                    doc["title" if title else "content"] = b"".join(parts)
                continue
            if word.startswith(b"REFERENCE"):
                doc = {"reference": line[13:].strip(), "title": b"", "content": b""}
            elif word.startswith(b"ENDDOC"):
                if doc is not None:
                    yield doc["reference"], doc["title"], doc["content"]
                doc = None
            line = f.readline()


def fts5_child(args):
    """Indexes the IDX files into a new FTS5 database; prints its figures."""
    # How much of the wall time is this reader's own: one pass without SQLite.
    start = time.monotonic()
    for path in args.files:
        for _doc in idx_documents(path):
            pass
    read_wall = time.monotonic() - start
    base_rss = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    db = sqlite3.connect(args.db, isolation_level=None)
    db.execute("CREATE VIRTUAL TABLE mail USING fts5(reference, title, content, tokenize='unicode61')")
    docs = 0
    start = time.monotonic()
    start_cpu = self_cpu()
    for path in args.files:
        db.execute("BEGIN")
        for reference, title, content in idx_documents(path):
            db.execute("INSERT INTO mail(reference, title, content) VALUES (?, ?, ?)",
                       (reference.decode("utf-8", "replace"), title.decode("utf-8", "replace"),
                        content.decode("utf-8", "replace")))
            docs += 1
        db.execute("COMMIT")
    wall = time.monotonic() - start
    cpu = self_cpu() - start_cpu
    synchronous = db.execute("PRAGMA synchronous").fetchone()[0]
    journal = db.execute("PRAGMA journal_mode").fetchone()[0]
    db.close()
    print(json.dumps({
        "docs": docs, "wall": wall, "cpu": cpu, "read_wall": read_wall,
        "peak_rss_kb": resource.getrusage(resource.RUSAGE_SELF).ru_maxrss,
        "base_rss_kb": base_rss, "synchronous": synchronous, "journal": journal,
        "sqlite": sqlite3.sqlite_version,
    }))


# ---- the engine side ----

# The queue file: 444-byte entries after nothing (the header is in info.db);
# state at 8 (2: finished), command at 49 (127 characters), status at 440.
QUEUE_ENTRY = 444
QUEUE_FINISHED = 2
QUEUE_SUCCESS = -1


def queue_entries(path):
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError:
        return []
    entries = []
    for at in range(0, len(data) - QUEUE_ENTRY + 1, QUEUE_ENTRY):
        rec = data[at:at + QUEUE_ENTRY]
        ident, _prio, state = struct.unpack_from("<iii", rec, 0)
        if ident <= 0:
            continue
        command = rec[49:49 + 127].split(b"\0", 1)[0].decode("utf-8", "replace")
        status = struct.unpack_from("<i", rec, 440)[0]
        entries.append({"id": ident, "state": state, "status": status, "command": command})
    return entries


def proc_cpu(pid):
    """User plus system CPU seconds of a process so far."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    except (OSError, IndexError, ValueError):
        return None


def self_cpu():
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime


def proc_status(pid, key):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def dir_size(path):
    """(bytes allocated on disk, apparent bytes, files) of a tree."""
    disk = apparent = files = 0
    for root, _dirs, names in os.walk(path):
        for name in names:
            try:
                st = os.lstat(os.path.join(root, name))
            except OSError:
                continue
            disk += st.st_blocks * 512
            apparent += st.st_size
            files += 1
    return disk, apparent, files


def tail(path, lines=40):
    try:
        with open(path, "rb") as f:
            text = f.read().decode("utf-8", "replace")
    except OSError:
        return "(no %s)" % path
    return "\n".join(text.splitlines()[-lines:])


def log_problems(path):
    """The index log's error and warning lines, counted by their text with
    the time stamp, quoted names and numbers left out: [(count, text)]."""
    counts = {}
    for line in tail(path, 10000000).splitlines():
        if "Error" not in line and "Warning" not in line:
            continue
        text = re.sub(r"^\S+ \S+ \[\d+\] ", "", line)
        text = re.sub(r'"[^"]*"', '"..."', text)
        text = re.sub(r"\d+", "N", text)
        counts[text] = counts.get(text, 0) + 1
    return sorted(((n, t) for t, n in counts.items()), reverse=True)


def engine_logs(workdir):
    out = []
    for name in ("stdout.txt", "stderr.txt", "logs/application.log", "logs/index.log", "logs/indextime.log"):
        out.append("--- %s\n%s" % (name, tail(os.path.join(workdir, name))))
    return "\n".join(out)


class EngineFailure(Exception):
    pass


def run_engine(args, idx_files, mails):
    """The engine's figures; its documents are the mails of the IDX files."""
    workdir = os.path.join(args.work, "engine")
    shutil.rmtree(workdir, ignore_errors=True)
    os.makedirs(os.path.join(workdir, "langfiles"))
    for name in os.listdir(args.langfiles):
        if name.startswith("."):
            continue
        shutil.copy(os.path.join(args.langfiles, name), os.path.join(workdir, "langfiles"))
    env = dict(os.environ)
    env["TAMRIX_RUNTIME_DIR"] = tempfile.mkdtemp(prefix="tamrix-bench-run.")
    env["TAMRIX_REGISTRY_DIR"] = tempfile.mkdtemp(prefix="tamrix-bench-reg.")
    subprocess.run([args.reg, "set", "HKCU", "SOFTWARE\\tamrix", "FastIndex", "1"], env=env, check=True)
    pipe = os.path.join(env["TAMRIX_RUNTIME_DIR"], "tamrix_pzelindex")

    with open(os.path.join(workdir, "stdout.txt"), "wb") as so, open(os.path.join(workdir, "stderr.txt"), "wb") as se:
        child = subprocess.Popen([args.engine], cwd=workdir, env=env, stdout=so, stderr=se, stdin=subprocess.DEVNULL)
    try:
        app_log = os.path.join(workdir, "logs", "application.log")
        deadline = time.monotonic() + 120
        while True:
            if child.poll() is not None:
                raise EngineFailure("the engine ended during its start-up (exit %s)" % child.returncode)
            if os.path.exists(pipe) and "PZEL Startup Successful." in tail(app_log, 100000):
                break
            if time.monotonic() > deadline:
                raise EngineFailure("the engine did not start within 120 s")
            time.sleep(0.1)
        start_rss = proc_status(child.pid, "VmRSS")
        start_cpu = proc_cpu(child.pid)

        start = time.monotonic()
        for path in idx_files:
            if not re.fullmatch(r"[A-Za-z0-9_./-]+", path) or not re.fullmatch(r"[A-Za-z0-9_.&=,*/-]*", args.options):
                raise EngineFailure("IDX path or options with characters a command cannot carry: %s%s" % (path, args.options))
            res = subprocess.run(["curl", "-sS", "-m", "30", "--unix-socket", pipe, "http://localhost/ZELADD?" + path + args.options],
                                 capture_output=True)
            if res.returncode != 0:
                raise EngineFailure("ZELADD of %s failed: curl exit %d: %s%s" % (
                    path, res.returncode, res.stdout.decode("utf-8", "replace"), res.stderr.decode("utf-8", "replace")))

        queue = os.path.join(workdir, "index", "main", "indexq.dat")
        timeline = os.path.join(workdir, "logs", "indextime.log")
        deadline = time.monotonic() + args.timeout
        while True:
            entries = [e for e in queue_entries(queue) if "ZELADD" in e["command"].upper()]
            finished = [e for e in entries if e["state"] == QUEUE_FINISHED]
            if len(finished) >= len(idx_files):
                break
            if child.poll() is not None:
                raise EngineFailure("the engine ended while indexing (exit %s)" % child.returncode)
            if time.monotonic() > deadline:
                raise EngineFailure("indexing did not finish within %d s: %d of %d commands finished; queue: %s" % (
                    args.timeout, len(finished), len(idx_files), entries))
            time.sleep(0.05)
        wall = time.monotonic() - start
        cpu = proc_cpu(child.pid) - start_cpu
        peak_kb = proc_status(child.pid, "VmHWM")
        rss_parts = {key: proc_status(child.pid, key) for key in ("RssAnon", "RssFile", "RssShmem")}
        failed = [e for e in finished if e["status"] != QUEUE_SUCCESS]

        node_ids = 0
        jobs = []
        for line in tail(timeline, 100000).splitlines():
            m = re.search(r"Total Docs: (-?\d+)\. Added (-?\d+) Docs", line)
            if m:
                node_ids += int(m.group(2))
                jobs.append(line)

        stop_start = time.monotonic()
        child.send_signal(signal.SIGTERM)
        try:
            code = child.wait(timeout=300)
        except subprocess.TimeoutExpired:
            raise EngineFailure("the engine did not stop within 300 s of SIGTERM")
        stop = time.monotonic() - stop_start
        if failed:
            raise EngineFailure("commands finished with errors:\n%s" % "\n".join(
                "  entry %d status %d: %s" % (e["id"], e["status"], e["command"]) for e in failed))
        problems = log_problems(os.path.join(workdir, "logs", "index.log"))
        if node_ids == 0:
            raise EngineFailure("every command finished as a success, but no document reached the index "
                                "(indextime.log: 0 added); index.log:\n%s" % "\n".join(
                                    "  %d times: %s" % (n, t) for n, t in problems[:5]))
        disk, apparent, files = dir_size(os.path.join(workdir, "index"))
        return {"log_problems": problems,"docs": mails, "node_ids": node_ids, "wall": wall, "cpu": cpu, "peak_rss_kb": peak_kb,
                "start_rss_kb": start_rss,
                "index_disk": disk, "index_apparent": apparent, "index_files": files,
                "stop_seconds": stop, "exit": code, "commands": len(idx_files), "rss_parts_kb": rss_parts,
                "jobs": jobs, "options": args.options}
    except EngineFailure as e:
        raise EngineFailure("%s\n%s" % (e, engine_logs(workdir)))
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
        shutil.rmtree(env["TAMRIX_RUNTIME_DIR"], ignore_errors=True)
        shutil.rmtree(env["TAMRIX_REGISTRY_DIR"], ignore_errors=True)


def run_fts5(args, idx_files):
    workdir = os.path.join(args.work, "fts5")
    shutil.rmtree(workdir, ignore_errors=True)
    os.makedirs(workdir)
    db = os.path.join(workdir, "mail.db")
    res = subprocess.run([sys.executable, os.path.abspath(__file__), "fts5", "--db", db] + idx_files,
                         capture_output=True, text=True)
    if res.returncode != 0:
        raise RuntimeError("the FTS5 run failed: %s" % res.stderr)
    figures = json.loads(res.stdout)
    disk, apparent, files = dir_size(workdir)
    figures.update({"index_disk": disk, "index_apparent": apparent, "index_files": files})
    return figures


def fmt_mb(n):
    return "%.1f MB" % (n / MB)


def report(corpus, engine, fts5, engine_error):
    rows = []

    def side(name, f):
        if not f:
            return
        rows.append((name, "%d" % f["docs"], "%.2f s" % f["wall"], "%.2f s" % f["cpu"],
                     "%.0f" % (f["docs"] / f["wall"]), "%.2f" % (corpus["bytes"] / MB / f["wall"]),
                     fmt_mb(f["peak_rss_kb"] * 1024.0), fmt_mb(f["index_disk"])))

    side("tamrix (index pipe)", engine)
    side("SQLite FTS5", fts5)
    head = ("", "docs", "wall", "CPU", "docs/s", "MB/s", "peak RSS", "index on disk")
    widths = [max(len(str(r[i])) for r in rows + [head]) for i in range(len(head))]
    line = lambda r: "  ".join(str(c).rjust(w) if i else str(c).ljust(w) for i, (c, w) in enumerate(zip(r, widths)))
    print()
    print("Corpus: %d mails, %s of mail text in %d IDX files (%s written)" % (
        corpus["mails"], fmt_mb(corpus["bytes"]), corpus["files"], fmt_mb(corpus["idx_bytes"])))
    if rows:
        print(line(head))
        for r in rows:
            print(line(r))
    print()
    if engine:
        if engine["options"]:
            print("tamrix: ZELADD options: %s" % engine["options"])
        print("tamrix: disk syncs on (the default; DelayedSync off), FastIndex on; %d ZELADD commands; "
              "RSS before the first command %s; index %s apparent in %d files; stop took %.2f s (exit %s)" % (
                  engine["commands"], fmt_mb((engine["start_rss_kb"] or 0) * 1024.0),
                  fmt_mb(engine["index_apparent"]), engine["index_files"], engine["stop_seconds"], engine["exit"]))
        parts = engine["rss_parts_kb"]
        print("tamrix: resident at the end: %s anonymous, %s file-backed (mapped index files), %s shared" % tuple(
            fmt_mb((parts[k] or 0) * 1024.0) for k in ("RssAnon", "RssFile", "RssShmem")))
        print("tamrix: %d node ids committed (a document takes one per field node)" % engine["node_ids"])
        for count, text in engine["log_problems"][:5]:
            print("  index.log, %d times: %s" % (count, text))
        for job in engine["jobs"]:
            print("  indextime.log: %s" % job)
    if engine_error:
        print("tamrix: FAILED: %s" % engine_error)
    if fts5:
        print("FTS5: SQLite %s from Python, syncs on (synchronous=%d, journal_mode=%s), unicode61, one "
              "transaction per IDX file; reading the IDX files in Python alone takes %.2f s of its wall time; "
              "its peak RSS includes the interpreter's %s" % (
                  fts5["sqlite"], fts5["synchronous"], fts5["journal"], fts5["read_wall"],
                  fmt_mb(fts5["base_rss_kb"] * 1024.0)))
    if engine and fts5:
        ratio_t = (engine["docs"] / engine["wall"]) / (fts5["docs"] / fts5["wall"])
        ratio_m = engine["peak_rss_kb"] / fts5["peak_rss_kb"]
        print("Throughput tamrix/FTS5: %.2fx (target >= 1.5x: %s)" % (ratio_t, "met" if ratio_t >= 1.5 else "NOT met"))
        print("Peak RSS tamrix/FTS5:   %.2fx (target <= 2x: %s)" % (ratio_m, "met" if ratio_m <= 2.0 else "NOT met"))
        if engine["docs"] != fts5["docs"]:
            print("Note: the sides were given different document counts (%d, %d)" % (engine["docs"], fts5["docs"]))
    try:
        load = os.getloadavg()
        print("Machine: %d CPUs, load average %.2f %.2f %.2f at the end (other work on the machine skews the figures)"
              % (os.cpu_count(), load[0], load[1], load[2]))
    except OSError:
        pass


def check_fts5():
    try:
        sqlite3.connect(":memory:").execute("CREATE VIRTUAL TABLE t USING fts5(a, tokenize='unicode61')")
    except sqlite3.Error as e:
        sys.exit("Python's SQLite %s has no FTS5 (%s)" % (sqlite3.sqlite_version, e))


def run(args):
    if args.only in (None, "fts5"):
        check_fts5()
    idx_dir = os.path.join(args.work, "idx")
    shutil.rmtree(idx_dir, ignore_errors=True)
    start = time.monotonic()
    res = subprocess.run([args.converter, "-n", str(args.per), "-p", "*.txt", args.corpus, idx_dir],
                         capture_output=True, text=True)
    if res.returncode != 0:
        sys.exit("the conversion failed: %s" % res.stderr)
    convert_wall = time.monotonic() - start
    idx_files, mails, nbytes = [], 0, 0
    for row in res.stdout.splitlines():
        path, count, size = row.split("\t")
        idx_files.append(os.path.abspath(path))
        mails += int(count)
        nbytes += int(size)
    idx_bytes = sum(os.path.getsize(p) for p in idx_files)
    corpus = {"mails": mails, "bytes": nbytes, "files": len(idx_files), "idx_bytes": idx_bytes}
    print("Converted %d mails (%s) into %d IDX files in %.2f s" % (mails, fmt_mb(nbytes), len(idx_files), convert_wall))

    engine = fts5 = None
    engine_error = None
    if args.only in (None, "engine"):
        print("Indexing with tamrix ...", flush=True)
        try:
            engine = run_engine(args, idx_files, mails)
        except EngineFailure as e:
            engine_error = str(e)
    if args.only in (None, "fts5"):
        print("Indexing with SQLite FTS5 ...", flush=True)
        fts5 = run_fts5(args, idx_files)
    report(corpus, engine, fts5, engine_error)
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"corpus": corpus, "engine": engine, "fts5": fts5, "engine_error": engine_error}, f, indent=1)
    return 1 if engine_error else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    r = sub.add_parser("run")
    r.add_argument("--engine", required=True)
    r.add_argument("--reg", required=True)
    r.add_argument("--converter", required=True)
    r.add_argument("--langfiles", required=True)
    r.add_argument("--corpus", required=True)
    r.add_argument("--work", required=True)
    r.add_argument("--per", type=int, default=1000, help="mails per IDX file")
    r.add_argument("--only", choices=("engine", "fts5"))
    r.add_argument("--timeout", type=int, default=1800, help="seconds the engine may take")
    r.add_argument("--json", help="also write the figures to this file")
    r.add_argument("--options", default="", help="text after the file name of each ZELADD (e.g. '&ZELDBNAME=Default')")
    f = sub.add_parser("fts5")
    f.add_argument("--db", required=True)
    f.add_argument("files", nargs="+")
    args = parser.parse_args()
    if args.command == "fts5":
        fts5_child(args)
        return 0
    for name in ("work", "engine", "reg", "converter", "langfiles", "corpus"):
        setattr(args, name, os.path.abspath(getattr(args, name)))
    return run(args)


if __name__ == "__main__":
    sys.exit(main())
