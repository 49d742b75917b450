"""A source that fails, changes or is no file never gives a false success:
the writer's reads of the source failing at every byte in turn (the scan's
reads are swept in-process, tests/scan/read_fault_test.cpp), the source
replaced, rewritten or cut shorter while the program works or waits at the
question, a FIFO or directory in its place, too little memory, and the paths
and reports that the user then reads. (Faults of the subfiles' side are in
test_faults.py.)"""

import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
from multiprocessing import Pool

sys.path.insert(0, os.path.dirname(__file__))
import clitest  # noqa: E402
from clitest import ABNORMAL, FAIL_READ, HOLD_LIBRARY, preload, read, report  # noqa: E402

SANITIZED = os.environ.get("ARCUT_SANITIZED", "0") in ("1", "ON", "TRUE", "true")
PROMPT = 20  # seconds; a run that waits for a writer would take for ever
READ_REPORT = re.compile(r"\nError ->  (!ferror\(fp\)|fread\([^\n]*)\nRead error\n"
                         r"error: Input/output error\n" + re.escape(ABNORMAL) + r"\Z")
ANY_REPORT = re.compile(r"\nError ->  [^\n]+\n[^\n]+\nerror: [^\n]+\n" + re.escape(ABNORMAL)
                        + r"\Z")


def small_members(folder, seed, sizes):
    rng = random.Random(seed)
    names = []
    for i, size in enumerate(sizes):
        name = f"m{i}.txt"
        with open(os.path.join(folder, name), "wb") as f:
            f.write(bytes(rng.choice(b"abcdefgh \n") for _ in range(size)))
        names.append(name)
    return names


def make_source(kind, folder):
    """A small source of each kind, its name, and a limit that cuts it in three
    or more."""
    if kind == "lzh":
        shutil.copyfile(clitest.fixture("lzh", "small.lzh"), os.path.join(folder, "SRC.LZH"))
        return "SRC.LZH", 300
    names = small_members(folder, kind, [180, 150, 120, 90])
    if kind == "arj":
        clitest.tool(["arj", "a", "-y", "-m0", "SRC.ARJ"] + names, cwd=folder)
        limit = 400
    else:
        clitest.tool(["zip", "-q", "-0", "SRC.ZIP"] + names, cwd=folder)
        subprocess.run(["zip", "-q", "-z", "SRC.ZIP"], cwd=folder, check=True,
                       input=b"An archive comment.\n", stdout=subprocess.DEVNULL)
        limit = 500
    for name in names:
        os.remove(os.path.join(folder, name))
    return "SRC." + kind.upper(), limit


def subfiles(folder, source):
    return {n: read(os.path.join(folder, n)) for n in sorted(os.listdir(folder)) if n != source}


def preload_env(path, **settings):
    return preload(FAIL_READ, FAIL_READ_PATH=path, **settings)


def run_with_fault(job):
    """One run of the program whose reads of the source fail at one byte."""
    source_bytes, source, limit, offset = job
    folder = tempfile.mkdtemp(prefix="arcut-fault-")
    try:
        with open(os.path.join(folder, source), "wb") as f:
            f.write(source_bytes)
        r = clitest.run([source, limit], cwd=folder, timeout=60,
                        env=preload_env(source, FAIL_READ_OFFSET=offset))
        return offset, r.code, r.err, subfiles(folder, source)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


@unittest.skipUnless(FAIL_READ, "ARCUT_FAIL_READ names no preload library")
class WriterReadFaults(clitest.WorkDirTest):
    """The writer's reads fail at every byte of small sources in turn; the
    scan's stdio reads are not seen by the library, and the scanners' own
    sweep covers them in-process."""

    def test_every_byte_of_small_sources(self):
        with Pool(clitest.workers()) as pool:
            for kind in ("lzh", "arj", "zip"):
                with self.subTest(kind=kind):
                    self.sweep(kind, pool)

    def sweep(self, kind, pool):
        folder = os.path.join(self.work, kind)
        os.mkdir(folder)
        source, limit = make_source(kind, folder)
        data = read(os.path.join(folder, source))
        clean = clitest.run([source, limit], cwd=folder)
        self.assertEqual(clean.code, 0, clean.out + clean.err)
        whole = subfiles(folder, source)
        self.assertGreaterEqual(len(whole), 3)
        failed = 0
        jobs = [(data, source, limit, offset) for offset in range(len(data))]
        for offset, code, err, made in pool.imap_unordered(run_with_fault, jobs, chunksize=16):
            where = f"{kind} fault at {offset}"
            if code == 0:
                self.assertEqual(made, whole, where)
                continue
            failed += 1
            self.assertEqual(code, 3, f"{where}: {err}")
            self.assertRegex(err, READ_REPORT, where)
            # Finished subfiles are whole; the one being written is a prefix.
            names = sorted(made)
            for name in names[:-1]:
                self.assertEqual(made[name], whole[name], where)
            self.assertTrue(whole[names[-1]].startswith(made[names[-1]]), where)
        self.assertGreater(failed, len(data) // 2, kind)


class Replaced(clitest.WorkDirTest):
    """Between the scan and the reopen, something else takes the source's name."""

    def run_replaced(self, make_other, **kw):
        shutil.copyfile(clitest.fixture("lzh", "small.lzh"), os.path.join(self.work, "SRC.LZH"))
        make_other(os.path.join(self.work, "OTHER"))
        return self.arcut("SRC.LZH", 400, timeout=PROMPT, **kw,
                          env=preload_env("SRC.LZH", REPLACE_ON_OPEN=2, REPLACE_WITH="OTHER"))

    @unittest.skipUnless(FAIL_READ, "ARCUT_FAIL_READ names no preload library")
    def test_another_archive(self):
        r = self.run_replaced(lambda p: shutil.copyfile(clitest.fixture("lzh", "two.lzh"), p))
        self.assertEqual(r.code, 3, r.out + r.err)
        self.assertEqual(r.err, report("source unchanged",
                                       "Source file changed while it was being cut\n", "Error 0"))
        self.assertEqual(sorted(os.listdir(self.work)), ["SRC.LZH"])

    @unittest.skipUnless(FAIL_READ, "ARCUT_FAIL_READ names no preload library")
    def test_no_regular_file(self):
        for what, make, error in (("directory", os.mkdir, "Is a directory"),
                                  ("FIFO", os.mkfifo, "Illegal seek")):
            with self.subTest(what):
                for name in os.listdir(self.work):
                    path = os.path.join(self.work, name)
                    (shutil.rmtree if os.path.isdir(path) else os.remove)(path)
                r = self.run_replaced(make, preexec_fn=os.setsid)
                self.assertEqual(r.code, 3, r.out + r.err)
                self.assertEqual(r.err, report("fp!=NULL", '"Unable to open source file"\n',
                                               error))
                self.assertEqual(sorted(os.listdir(self.work)), ["SRC.LZH"])


class ChangedWhileAsking(clitest.WorkDirTest):
    """The source is rewritten in place, same size, while the question about
    an existing subfile waits: the subfile then written mixes two states."""

    def test_in_place_change(self):
        for kind in ("lzh", "arj", "zip"):
            with self.subTest(kind=kind):
                folder = os.path.join(self.work, kind)
                os.mkdir(folder)
                self.check_change(kind, folder)

    def check_change(self, kind, folder):
        source, limit = make_source(kind, folder)
        stem, ext = os.path.splitext(source)
        clean = clitest.run([source, limit], cwd=folder)
        self.assertEqual(clean.code, 0, clean.err)
        whole = subfiles(folder, source)
        self.assertGreaterEqual(len(whole), 3)
        # Subfiles 1 and 2 exist, 3 does not: the source guard's look-up of
        # subfile 3 fails, and must leave no error number behind it.
        for name in whole:
            os.remove(os.path.join(folder, name))
        for n in (1, 2):
            with open(os.path.join(folder, f"{stem}{n}{ext}"), "wb") as f:
                f.write(b"old")
        def change():
            clitest.wait_for_a_later_file_time(os.path.join(folder, source))
            with open(os.path.join(folder, source), "r+b") as f:
                f.seek(-40, os.SEEK_END)
                tail = f.read(30)
                f.seek(-40, os.SEEK_END)
                f.write(bytes(b ^ 0x55 for b in tail))

        code, _, err = clitest.answered_yes(
            [source, limit], folder,
            [f"File {stem}{n}{ext} exists".encode() for n in (1, 2)], change)
        self.assertEqual(code, 3, err)
        told = clitest.opened_during_cut(source) if clitest.leases_held(folder) else ""
        self.assertEqual(err.decode("latin-1"),
                         told + report("source unchanged",
                                       "Source file changed while it was being cut\n", "Error 0"))
        name1 = f"{stem}1{ext}"
        self.assertEqual(read(os.path.join(folder, name1)), whole[name1])
        self.assertFalse(os.path.exists(os.path.join(folder, f"{stem}3{ext}")))


class CutWhileAsking(clitest.WorkDirTest):
    """The scan has measured the source; while the question about the
    existing second subfile waits, the source loses its tail. The answer is
    checked against the source before anything is replaced."""

    # Stored members that a limit of 120 000 puts in two subfiles, the first
    # holding the largest alone.
    MEMBERS = {"a.bin": 70000, "b.bin": 50000, "c.bin": 50000}
    LIMIT = 120000

    def test_the_run_ends_at_the_answer(self):
        for kind in ("lzh", "arj", "zip"):
            with self.subTest(kind=kind):
                for name in os.listdir(self.work):
                    os.remove(os.path.join(self.work, name))
                self.check_cut_while_waiting(kind)

    def check_cut_while_waiting(self, kind):
        source = clitest.stored_archive(kind, self.work, self.MEMBERS, 6)
        stem, ext = os.path.splitext(source)
        self.write_bytes(stem + "2" + ext, b"old")
        code, out, err = clitest.answered_yes(
            [source, self.LIMIT], self.work, [b"overwrite(Y/N/G)?"],
            lambda: os.truncate(os.path.join(self.work, source), 1000))
        self.assertIn(f"File {stem}2{ext} exists".encode(), out)
        err = err.decode("latin-1")
        self.assertEqual(code, 3, err)
        # A truncation breaks the lease as an open for writing does.
        told = clitest.opened_during_cut(source) if clitest.leases_held(self.work) else ""
        self.assertRegex(err, r"\A" + re.escape(told) + r"\nError ->  source unchanged\n"
                         r"Source file changed while it was being cut\nerror: [^\n]+\n"
                         + re.escape(ABNORMAL) + r"\Z")
        clitest.tool(clitest.ARCHIVE_TEST[kind] + [stem + "1" + ext], cwd=self.work)
        self.assertEqual(read(os.path.join(self.work, stem + "2" + ext)), b"old")




@unittest.skipUnless(HOLD_LIBRARY, "ARCUT_HOLD_LIBRARY names no preload library")
class ChangedWhileCopying(clitest.WorkDirTest):
    """The source changes while the first subfile is held in its copy, in a
    way that its size and modification time do not show: only its status
    change time tells. The run must stop before the next subfile."""

    def test_same_size_rewrite_with_its_time_put_back(self):
        def rewrite(path, later):
            # Bytes that the last subfile copies, flipped in place; then the
            # modification time put back to the nanosecond.
            st = os.stat(path)
            data = read(path)
            chunk = later[len(later) // 2 - 8:len(later) // 2 + 8]
            self.assertEqual(data.count(chunk), 1)
            at = data.index(chunk)
            with open(path, "r+b") as f:
                f.seek(at)
                f.write(bytes(b ^ 0x55 for b in chunk))
            os.utime(path, ns=(st.st_atime_ns, st.st_mtime_ns))
            self.assertEqual(os.stat(path).st_mtime_ns, st.st_mtime_ns)
        self.for_each_kind(rewrite, opened=True)

    def test_chmod(self):
        # Nothing of the bytes changes; the run still ends with the check.
        self.for_each_kind(lambda path, later: os.chmod(path, 0o600), opened=False)

    def for_each_kind(self, change, opened):
        for kind in ("lzh", "arj", "zip"):
            with self.subTest(kind=kind):
                folder = os.path.join(self.work, kind)
                os.mkdir(folder)
                self.check_change(folder, kind, change, opened)

    def check_change(self, folder, kind, change, opened):
        source, limit = make_source(kind, folder)
        os.chmod(os.path.join(folder, source), 0o644)
        clean = clitest.run([source, limit], cwd=folder)
        self.assertEqual(clean.code, 0, clean.err)
        whole = subfiles(folder, source)
        names = sorted(whole)
        self.assertGreaterEqual(len(names), 3)
        for name in names:
            os.remove(os.path.join(folder, name))
        hold_dir = os.path.join(folder, "hold")
        os.mkdir(hold_dir)
        env = preload(HOLD_LIBRARY, ARCUT_HOLD_AT=1, ARCUT_HOLD_DIR=hold_dir)
        proc = subprocess.Popen([clitest.ARCUT, source, str(limit)], cwd=folder, env=env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, start_new_session=True)
        try:
            deadline = time.monotonic() + 60
            while not os.path.exists(os.path.join(hold_dir, "held")):
                self.assertIsNone(proc.poll(), "ended before the hold")
                self.assertLess(time.monotonic(), deadline, "the hold not reached")
                time.sleep(0.01)
            path = os.path.join(folder, source)
            clitest.wait_for_a_later_file_time(path)
            change(path, whole[names[-1]])
            open(os.path.join(hold_dir, "release"), "w").close()
            out, err = proc.communicate(timeout=60)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        self.assertEqual(proc.returncode, 3, out + err)
        # The held subfile was read whole before the change and is closed,
        # but from a source that changed meanwhile: it is named, its count is
        # not printed, and no later subfile is begun. The error text is
        # whatever the last failed call left. Only an open for writing breaks
        # the lease, and its line comes first, ending the progress line.
        told = ("\n" + clitest.opened_during_cut(source)
                if opened and clitest.leases_held(folder) else "")
        self.assertRegex(err.decode("latin-1"), r"\A" + re.escape(told)
                         + re.escape(clitest.incomplete(names[0]))
                         + r"\nError ->  source unchanged\n"
                         r"Source file changed while it was being cut\nerror: [^\n]+\n"
                         + re.escape(ABNORMAL) + r"\Z")
        self.assertEqual(read(os.path.join(folder, names[0])), whole[names[0]])
        self.assertEqual(clitest.byte_counts(clitest.strip_progress(out.decode("latin-1"))), {})
        self.assertEqual(sorted(os.listdir(folder)), sorted([source, names[0], "hold"]))


class NoRegularFile(clitest.WorkDirTest):
    def test_fifo_source_fails_promptly(self):
        os.mkfifo(os.path.join(self.work, "pipe.zip"))
        r = self.arcut("pipe.zip", "720K", timeout=PROMPT, preexec_fn=os.setsid)
        self.assertEqual((r.out, r.err, r.code),
                         ("", 'arcut: cannot open "pipe.zip"\n' +
                          report("fp!=NULL", "Could not open source file\n", "Illegal seek"), 3))

    def test_completion_passes_over_what_is_no_file(self):
        # The candidates are tried in the order .LZH .lzh .ARJ .arj .ZIP .zip.
        cases = [
            (lambda: os.mkdir(os.path.join(self.work, "month.LZH")), "MONTH.ZIP"),
            (lambda: os.mkfifo(os.path.join(self.work, "month.ARJ")), "MONTH.ZIP"),
        ]
        for make, used in cases:
            with self.subTest(used=used):
                for name in os.listdir(self.work):
                    path = os.path.join(self.work, name)
                    (shutil.rmtree if os.path.isdir(path) else os.remove)(path)
                make()
                self.copy_fixture("zip", "varied.zip", "month.zip")
                r = self.arcut("month", 15000, timeout=PROMPT, preexec_fn=os.setsid)
                self.assertEqual(r.code, 0, r.out + r.err)
                self.assertIn(f"\n...searching file {used}\n", r.out)
                clitest.tool(["unzip", "-tq", "MONTH1.ZIP"], cwd=self.work)

    def test_only_a_directory_of_the_last_name(self):
        os.mkdir(os.path.join(self.work, "month.ZIP"))
        r = self.arcut("month", 100000, timeout=PROMPT)
        tried = " ".join(f'"month{e}"' for e in (".LZH", ".lzh", ".ARJ", ".arj", ".ZIP", ".zip"))
        self.assertEqual((r.out, r.err, r.code),
                         ("", f"arcut: cannot open any of {tried}\n" +
                          report("fp!=NULL", "Could not open source file\n", "Is a directory"),
                          3))


@unittest.skipIf(SANITIZED, "the sanitizers' runtime needs more address space than any limit here")
def unstarted(proc):
    """Whether the loader failed before main: it exits with 127 (x86-64) or
    dies of a signal (i386's, SIGSEGV) before the program says a word."""
    return proc.returncode == 127 or (proc.returncode < 0 and not proc.stdout and not proc.stderr)


class AddressSpace(clitest.WorkDirTest):
    """From the lowest address-space limit at which the program starts up to
    where runs complete, every run ends whole or with the full report."""

    STEP = 8192

    def run_limited(self, folder, source, limit, max_as):
        for name in os.listdir(folder):
            if name != source:
                os.remove(os.path.join(folder, name))
        proc = subprocess.run(["prlimit", f"--as={max_as}", clitest.ARCUT, source, str(limit)],
                              cwd=folder, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=60)
        self.started = not unstarted(proc)
        return proc.returncode, proc.stderr.decode("latin-1")

    def lowest_start(self, folder, source, limit):
        low, high = 1 << 20, 256 << 20  # the loader fails at low, not at high
        self.run_limited(folder, source, limit, high)
        self.assertTrue(self.started, f"no start at {high} bytes")
        while high - low > self.STEP:
            mid = (low + high) // 2 // 4096 * 4096
            self.run_limited(folder, source, limit, mid)
            if not self.started:
                low = mid
            else:
                high = mid
        return high

    @unittest.skipUnless(shutil.which("prlimit"), "needs prlimit")
    def test_sweep(self):
        for kind in ("lzh", "arj", "zip"):
            with self.subTest(kind=kind):
                folder = os.path.join(self.work, kind)
                os.mkdir(folder)
                self.sweep(kind, folder)

    def sweep(self, kind, folder):
        source, limit = make_source(kind, folder)
        clean = clitest.run([source, limit], cwd=folder)
        self.assertEqual(clean.code, 0, clean.err)
        whole = subfiles(folder, source)
        start = self.lowest_start(folder, source, limit)
        max_as, completed, reports = start, 0, 0
        while completed < 4:
            code, err = self.run_limited(folder, source, limit, max_as)
            where = f"{kind} at {max_as} bytes"
            self.assertIn(code, (0, 3), f"{where}: {err}")
            if code == 0:
                self.assertEqual(subfiles(folder, source), whole, where)
                completed += 1
            else:
                self.assertRegex(err, ANY_REPORT, where)
                reports += 1
                completed = 0
            max_as += self.STEP
            self.assertLess(max_as, start + (64 << 20), f"{kind}: runs never complete")
        self.assertGreater(reports, 0, f"{kind}: no limit between start and completion")


class ShownPaths(clitest.WorkDirTest):
    """Control bytes of a path never reach the terminal; bytes of the user's
    own encoding do."""

    def test_paths_with_escape_sequences(self):
        name = b"X\x1b]0;T\x07\xc3\xa9\x1b[2J.zip"
        shutil.copyfile(clitest.fixture("zip", "varied.zip"), os.path.join(self.work.encode(), name))
        with open(os.path.join(self.work.encode(), b"X\x1b]0;T\x071.ZIP"), "wb") as f:
            f.write(b"old")
        proc = subprocess.run([clitest.ARCUT.encode(), name, b"15000"], cwd=self.work,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, start_new_session=True, timeout=60)
        self.assertEqual(proc.returncode, 1, proc.stderr)
        shown = b"X?]0;T?\xc3\xa9?[2J.ZIP"
        self.assertIn(b"\n...searching file " + shown + b"\n", proc.stdout)
        self.assertIn(b"\nFile X?]0;T?1.ZIP exists, overwrite(Y/N/G)?", proc.stdout)
        self.assertEqual(proc.stderr,
                         b'arcut: no answer to the question; "X?]0;T?1.ZIP" left as it is\n')
        for stream in (proc.stdout, proc.stderr):
            self.assertFalse(set(stream) & (set(range(0x20)) - {0x0A, 0x08}) | {0x7F} & set(stream),
                             stream)

    def test_paths_are_read_as_utf8_without_c1_controls(self):
        # Whatever the locale: names are UTF-8 under cron and in containers too.
        env = {k: v for k, v in os.environ.items() if not k.startswith("LC_") and k != "LANG"}
        cases = [
            (b"\xc4\x9b\xc4\x9f\xd1\x80\xe4\xb8\x80.lzh", b"\xc4\x9b\xc4\x9f\xd1\x80\xe4\xb8\x80.LZH"),
            (b"a\xc2\x9b2J.lzh", b"A?2J.LZH"),  # CSI in UTF-8
            (b"b\x9b2J.lzh", b"B?2J.LZH"),  # CSI as a raw byte
            (b"c\xe4\xb8.lzh", b"C\xe4\xb8.LZH"),  # a character cut short
        ]
        for name, shown in cases:
            with self.subTest(name=name):
                shutil.copyfile(clitest.fixture("lzh", "two.lzh"),
                                os.path.join(self.work.encode(), name))
                proc = subprocess.run([clitest.ARCUT.encode(), name, b"9999999"], cwd=self.work,
                                      stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE, env=env, timeout=60)
                self.assertEqual((proc.stdout, proc.stderr, proc.returncode),
                                 (b"\n...searching file " + shown + b"\n...sizing to 9999999"
                                  b" bytes\nNothing to do!\n", b"", 0))

    def test_guard_that_cannot_tell_refuses(self):
        src = self.copy_fixture("lzh", "two.lzh")
        os.symlink("loop\x1b", os.path.join(self.work, "loop\x1b"))
        r = self.arcut("two.lzh", "loop\x1b/DAY", 3000)
        self.assertEqual(r.code, 1, r.out + r.err)
        self.assertTrue(r.out.endswith(
            "Error: Cannot tell whether subfile loop?/DAY1.LZH would be the source file: "
            "Too many levels of symbolic links\n"), r.out)
        self.assertEqual(r.err, 'arcut: nothing written: cannot tell whether subfile '
                         '"loop?/DAY1.LZH" would be the source\n')
        self.assertEqual(sorted(os.listdir(self.work)), ["loop\x1b", "two.lzh"])
        self.assertTrue(os.path.exists(src))


if __name__ == "__main__":
    unittest.main()
