"""A source that changes while the program works never gives a false
success: another file takes its name between the scan and the reopen; it is
rewritten in place, or loses its tail, while the question about an existing
subfile waits; it is rewritten, or only its mode changed, while a subfile is
copied. (A source changed while a stop holds the program is in
test_source_lease.py.)"""

import os
import re
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import clitest  # noqa: E402
from clitest import (ABNORMAL, FAIL_READ, HOLD_LIBRARY, files_beside, preload, read,  # noqa: E402
                     report, small_source)

PROMPT = 20  # seconds; a run that waits for a writer would take for ever


class Replaced(clitest.WorkDirTest):
    """Between the scan and the reopen, something else takes the source's name."""

    def run_replaced(self, make_other, **kw):
        shutil.copyfile(clitest.fixture("lzh", "small.lzh"), os.path.join(self.work, "SRC.LZH"))
        make_other(os.path.join(self.work, "OTHER"))
        return self.arcut("SRC.LZH", 400, timeout=PROMPT, **kw,
                          env=preload(FAIL_READ, FAIL_READ_PATH="SRC.LZH", REPLACE_ON_OPEN=2,
                                      REPLACE_WITH="OTHER"))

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
        source, limit = small_source(kind, folder)
        stem, ext = os.path.splitext(source)
        clean = clitest.run([source, limit], cwd=folder)
        self.assertEqual(clean.code, 0, clean.err)
        whole = files_beside(folder, source)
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
        source, limit = small_source(kind, folder)
        os.chmod(os.path.join(folder, source), 0o644)
        clean = clitest.run([source, limit], cwd=folder)
        self.assertEqual(clean.code, 0, clean.err)
        whole = files_beside(folder, source)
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


if __name__ == "__main__":
    unittest.main()
