"""A writer of the source that its times cannot show is still seen, where the
host gives read leases: one that opens the source during the copy ends the
run as a changed source does, one that has it open for writing at the start
is told, and a stop at any moment gives the lease up so that no writer waits
on a stopped program, nor on one started with the lease's signal blocked.
The sources are made by the real archivers; the times are frozen at
their first values by a preload library, so that only the lease can tell."""

import fcntl
import mmap
import os
import re
import shutil
import signal
import subprocess
import sys
import termios
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import clitest  # noqa: E402
from clitest import ABNORMAL, FROZEN_SOURCE, HOLD_LIBRARY, read, report  # noqa: E402
from terminal import Session  # noqa: E402

MEMBERS = {"a.bin": 70000, "b.bin": 50000, "c.bin": 50000}
F_SETPIPE_SZ = 1031
LIMIT = 120000  # two subfiles, the first holding a.bin alone
# A check of the program's own: no error of a call is named.
CHANGED = re.escape(report("source unchanged", "Source file changed while it was being cut\n",
                           "Error 0")) + r"\Z"
CURSOR = re.compile(rb"\x1b\[\?25[lh]")


def lease_break_time():
    """How long the kernel lets a writer's open wait for a lease's holder."""
    with open("/proc/sys/fs/lease-break-time") as f:
        return int(f.read())


@unittest.skipUnless(HOLD_LIBRARY and FROZEN_SOURCE,
                     "ARCUT_HOLD_LIBRARY or ARCUT_FROZEN_SOURCE names no preload library")
class Lease(clitest.WorkDirTest):
    def setUp(self):
        super().setUp()
        if not clitest.leases_held(self.work):
            self.skipTest("no read leases in " + self.work)
        self.hold = self.path("hold")

    def fresh(self, kind):
        """The source, and the subfiles a clean run cuts from it."""
        shutil.rmtree(self.work)
        os.makedirs(self.hold)
        source = clitest.stored_archive(kind, self.work, MEMBERS, 3)
        clean = clitest.run([source, LIMIT], cwd=self.work)
        self.assertEqual(clean.code, 0, clean.err)
        whole = {n: self.read(n) for n in os.listdir(self.work) if n not in (source, "hold")}
        self.assertEqual(len(whole), 2)
        for name in whole:
            os.remove(self.path(name))
        return source, whole

    def start_held(self, source, env=None, **popen):
        """The run, held in the copy of its first subfile."""
        settings = dict(ARCUT_HOLD_AT=1, ARCUT_HOLD_DIR=self.hold, FROZEN_PATH=self.path(source))
        settings.update(env or {})
        env = clitest.preload(HOLD_LIBRARY + " " + FROZEN_SOURCE, **settings)
        proc = subprocess.Popen([clitest.ARCUT, source, str(LIMIT)], cwd=self.work, env=env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, **popen)
        self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait()))
        deadline = time.monotonic() + 60
        while not os.path.exists(os.path.join(self.hold, "held")):
            self.assertIsNone(proc.poll(), "ended before the hold")
            self.assertLess(time.monotonic(), deadline, "the hold not reached")
            time.sleep(0.01)
        return proc

    def finish(self, proc):
        open(os.path.join(self.hold, "release"), "w").close()
        out, err = proc.communicate(timeout=60)
        return proc.returncode, out.decode("latin-1"), err.decode("latin-1")

    def rewrite(self, source, later):
        """Bytes of the source that the later subfile copies, written over
        with as many others, by a writer whose open must not wait for the
        kernel to break the lease by itself."""
        data = read(self.path(source))
        chunk = later[len(later) // 2 - 8:len(later) // 2 + 8]
        self.assertEqual(data.count(chunk), 1)
        started = time.monotonic()
        with open(self.path(source), "r+b") as f:
            self.assertLess(time.monotonic() - started, lease_break_time() / 5,
                            "the writer's open waited for the lease to time out")
            f.seek(data.index(chunk))
            f.write(bytes(b ^ 0x55 for b in chunk))

    def test_a_writer_during_the_copy(self):
        """Held: the run ends at the check after the first subfile, which was
        read before the change. Refused (the host's answer where leases are
        not given): the run sees nothing and ends in 0, its later subfile
        of two states, which is what the times alone cannot prevent here."""
        for kind in ("lzh", "arj", "zip"):
            for refused in (False, True):
                with self.subTest(kind=kind, lease_refused=refused):
                    source, whole = self.fresh(kind)
                    first, later = sorted(whole)
                    env = {"FROZEN_LEASE_FAILS": "13"} if refused else {}  # EACCES
                    proc = self.start_held(source, env)
                    self.rewrite(source, whole[later])
                    code, out, err = self.finish(proc)
                    if refused:
                        self.assertEqual((code, err), (0, ""), out)
                        self.assertNotEqual(self.read(later), whole[later])
                        continue
                    self.assertEqual(code, 3, out + err)
                    # The line ends the progress line first, and the subfile
                    # closed from the changed source is named.
                    self.assertRegex(err, r"\A" + re.escape("\n" + clitest.opened_during_cut(source)
                                                             + clitest.incomplete(first)) + CHANGED)
                    self.assertEqual(self.read(first), whole[first])
                    clitest.tool(clitest.ARCHIVE_TEST[kind] + [first], cwd=self.work)
                    self.assertFalse(os.path.exists(self.path(later)))

    def test_a_writer_at_the_start_is_told(self):
        """No lease while the source is open for writing, by a descriptor or
        by a shared mapping alone: the line says so, and the cut goes on by
        the times, whole."""
        def by_descriptor(path):
            return open(path, "r+b")

        def by_mapping(path):
            with open(path, "r+b") as f:
                return mmap.mmap(f.fileno(), 0, mmap.MAP_SHARED, mmap.PROT_WRITE)

        for kind in ("lzh", "zip"):
            for how in (by_descriptor, by_mapping):
                with self.subTest(kind=kind, writer=how.__name__):
                    source, whole = self.fresh(kind)
                    writer = how(self.path(source))
                    try:
                        r = clitest.run([source, LIMIT], cwd=self.work)
                    finally:
                        writer.close()
                    self.assertEqual((r.code, r.err), (0, clitest.open_for_writing(source)),
                                     r.out)
                    for name, data in whole.items():
                        self.assertEqual(self.read(name), data, name)
                        clitest.tool(clitest.ARCHIVE_TEST[kind] + [name], cwd=self.work)

    def test_a_stop_gives_the_lease_up(self):
        """Stopped, the run holds no lease: a writer's open goes on at once.
        Still open for writing at the continue, the writer keeps the lease
        from being taken again: the line says so, and the times judge, here
        the real ones, which show the change."""
        source, whole = self.fresh("zip")
        later = sorted(whole)[1]
        # A group of its own in this session, not orphaned, so that the stop
        # is not discarded.
        proc = self.start_held(source, {"FROZEN_PATH": ""}, process_group=0)
        os.kill(proc.pid, signal.SIGTSTP)
        self.wait_state(proc, "T")
        data = read(self.path(source))
        chunk = whole[later][len(whole[later]) // 2:][:16]
        started = time.monotonic()
        with open(self.path(source), "r+b") as writer:
            self.assertLess(time.monotonic() - started, lease_break_time() / 5,
                            "the writer's open waited for a stopped program")
            writer.seek(data.index(chunk))
            writer.write(bytes(b ^ 0x55 for b in chunk))
            writer.flush()
            os.kill(proc.pid, signal.SIGCONT)
            self.wait_state(proc, "S")
            code, out, err = self.finish(proc)
        self.assertEqual(code, 3, out + err)
        self.assertRegex(err, r"\A" + re.escape("\n" + clitest.open_for_writing(source)
                                                 + clitest.incomplete(sorted(whole)[0])) + CHANGED)

    def test_a_background_question_gives_the_lease_up(self):
        """Started in the background, the run stops by TTOU when it sets the
        terminal's mode for the question, before it shows it, or, with TTOU
        ignored from the start, by TTIN when it reads the key typed: stopped,
        it holds no lease, so a writer's open goes on at once; in front again
        it goes on, the question shown once, and the cut is whole, the
        terminal's mode put back at the end."""
        for sig in (signal.SIGTTOU, signal.SIGTTIN):
            with self.subTest(signal=sig):
                self.background_question(sig)

    def background_question(self, sig):
        source, whole = self.fresh("zip")
        first = min(whole)
        self.write_bytes(first, b"old")
        ignored = (signal.SIGTTOU,) if sig == signal.SIGTTIN else ()
        with Session([source, LIMIT], self.work, job_control=True, background=True,
                     ignored=ignored) as s:
            if sig == signal.SIGTTIN:
                s.wait_text(clitest.question(first))
                s.wait_key_mode()
                s.type(b"y")
            self.assertEqual(s.wait_stopped(), sig)
            if sig == signal.SIGTTOU:
                while s.pump(0.1):
                    pass
                # What was typed ahead is discarded, in front, before the question.
                self.assertNotIn(clitest.question(first), s.raw)
                self.assertEqual(termios.tcgetattr(s.slave), s.mode, "terminal mode changed")
            started = time.monotonic()
            os.close(os.open(self.path(source), os.O_WRONLY))
            self.assertLess(time.monotonic() - started, lease_break_time() / 5,
                            "the writer's open waited for a program stopped at the question")
            s.resume("fg")
            if sig == signal.SIGTTOU:
                s.wait_text(clitest.question(first))
                s.wait_key_mode()
                s.type(b"y")
            self.assertEqual(s.finish(), 0, s.raw)
            self.assertEqual(s.raw.count(clitest.question(first)), 1, s.raw)
            self.assertEqual(termios.tcgetattr(s.slave), s.mode, "terminal mode not put back")
        for name, data in whole.items():
            self.assertEqual(self.read(name), data, name)
            clitest.tool(clitest.ARCHIVE_TEST["zip"] + [name], cwd=self.work)

    def open_at_once(self, source, what):
        """A writer's open and close of the source, which must not wait for
        the kernel to break the lease by itself."""
        started = time.monotonic()
        os.close(os.open(self.path(source), os.O_WRONLY))
        self.assertLess(time.monotonic() - started, lease_break_time() / 5,
                        "the writer's open waited for " + what)

    def assert_ended_by_the_writer(self, s, source, first):
        """The terminal's end: the line of the writer during the cut, the
        held subfile named, the report."""
        shown = CURSOR.sub(b"", s.raw).decode("latin-1")
        self.assertRegex(shown, re.escape("\n" + clitest.opened_during_cut(source)
                                          + clitest.incomplete(first)) + CHANGED)

    def test_a_stop_before_the_copy_gives_the_lease_up(self):
        """Stopped before any subfile, the run holds no lease: a background
        job stopped (TTOU, under tostop) by its first line, and one stopped
        by Ctrl-Z in the middle of its scan. A writer's open goes on at once;
        in front again the run takes the lease again, the first line shown
        once and whole, and a writer during the copy ends it (3)."""
        for where in ("first line", "scan"):
            with self.subTest(stopped_at=where):
                source, whole = self.fresh("zip")
                first = min(whole)
                searching = f"\n...searching file {source}\n".encode()
                if where == "first line":
                    session = Session([source, LIMIT], self.work, job_control=True,
                                      background=True, tostop=True, hold_at=1)
                else:
                    session = Session([source, LIMIT], self.work, job_control=True,
                                      hold_seek=1, hold_at=1)
                with session as s:
                    if where == "first line":
                        self.assertEqual(s.wait_stopped(), signal.SIGTTOU)
                        self.assertNotIn(b"searching", s.raw)
                    else:
                        s.wait_held("seek-")
                        self.assertIn(searching, s.raw)
                        s.type(b"\x1a")
                        self.assertEqual(s.wait_stopped(), signal.SIGTSTP)
                    self.open_at_once(source, "a program stopped at its " + where)
                    s.resume("fg")
                    s.release("seek-")
                    s.wait_held()
                    self.assertEqual(s.raw.count(searching), 1, s.raw)
                    self.open_at_once(source, "the retaken lease's break")
                    s.release()
                    self.assertEqual(s.finish(), 3, s.raw)
                    self.assert_ended_by_the_writer(s, source, first)

    def test_the_leases_signal_blocked_from_the_start(self):
        """A mask inherited with the lease's signal blocked would leave every
        break unheard: a writer at the question would wait for the kernel's
        break time, and the cut would go on as if nothing had opened it. The
        signal is let in: the writer's open goes on at once and the answer
        ends the run (3). Named without its extension, the source leaves the
        trial opens' error behind, which the report does not name."""
        source, whole = self.fresh("zip")
        first = min(whole)
        self.write_bytes(first, b"old")

        def blocked():
            signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGRTMAX})

        proc = subprocess.Popen([clitest.ARCUT, os.path.splitext(source)[0], str(LIMIT)],
                                cwd=self.work, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, start_new_session=True,
                                preexec_fn=blocked)
        self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait()))
        clitest.read_until(proc, clitest.question(first))
        self.open_at_once(source, "a program whose mask blocked the lease's signal")
        _, err = proc.communicate(b"y", timeout=60)
        self.assertEqual(proc.returncode, 3, err)
        self.assertRegex(err.decode("latin-1"),
                         r"\A" + re.escape(clitest.opened_during_cut(source)) + CHANGED)
        self.assertEqual(self.read(first), b"old")

    def test_a_report_held_by_a_full_pipe_holds_no_writer(self):
        """The fatal path and an ending signal give the lease up before they
        write: with the standard error a full pipe, a writer's open goes on at
        once, and the report, drained, is whole."""
        def damaged():
            source, _ = self.fresh("zip")
            data = bytearray(read(self.path(source)))
            end = data.rindex(b"PK\x05\x06")
            data[end:end + 4] = b"XXXX"  # no directory's end: the scan fails
            self.write_bytes(source, bytes(data))
            report = (r"\A\nError ->  [^\n]+\n[^\n]+\n" r"error: [^\n]+\n" + re.escape(ABNORMAL)
                      + r"\Z")
            return source, None, 3, report

        def held():
            source, whole = self.fresh("zip")
            env = clitest.preload(HOLD_LIBRARY, ARCUT_HOLD_AT=1, ARCUT_HOLD_DIR=self.hold)
            line = r"\A" + re.escape(clitest.incomplete(min(whole))) + r"\Z"
            return source, env, -signal.SIGTERM, line

        for case in (damaged, held):
            with self.subTest(case=case.__name__):
                source, env, code, report = case()
                r, w = os.pipe()
                fcntl.fcntl(w, F_SETPIPE_SZ, 4096)
                os.set_blocking(w, False)
                filled = 0
                try:
                    while True:
                        filled += os.write(w, b"x" * 512)
                except BlockingIOError:
                    pass
                os.set_blocking(w, True)
                proc = subprocess.Popen([clitest.ARCUT, source, str(LIMIT)], cwd=self.work,
                                        env=env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=w)
                os.close(w)
                self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait()))
                if env is None:
                    self.wait_blocked_in_write(proc)
                else:
                    while not os.path.exists(os.path.join(self.hold, "held")):
                        self.assertIsNone(proc.poll(), "ended before the hold")
                        time.sleep(0.01)
                    os.kill(proc.pid, signal.SIGTERM)
                    self.wait_blocked_in_write(proc)
                started = time.monotonic()
                os.close(os.open(self.path(source), os.O_WRONLY))
                self.assertLess(time.monotonic() - started, lease_break_time() / 5,
                                "the writer's open waited for a report held by a full pipe")
                with os.fdopen(r, "rb") as drain:
                    err = drain.read()[filled:].decode("latin-1")
                self.assertEqual(proc.wait(timeout=60), code, err)
                self.assertRegex(err, report)

    def wait_blocked_in_write(self, proc):
        """Until the run waits in a write to its standard error."""
        deadline = time.monotonic() + 30
        while True:
            self.assertIsNone(proc.poll(), "ended before its report was written")
            with open(f"/proc/{proc.pid}/wchan") as f:
                if "pipe" in f.read():
                    return
            self.assertLess(time.monotonic(), deadline, "the run never waited on its pipe")
            time.sleep(0.01)

    def wait_state(self, proc, state):
        deadline = time.monotonic() + 30
        while True:
            with open(f"/proc/{proc.pid}/stat") as f:
                stat = f.read()
            if stat[stat.rindex(")") + 2] == state:
                return
            self.assertLess(time.monotonic(), deadline, f"the run never in state {state}")
            time.sleep(0.01)


if __name__ == "__main__":
    unittest.main()
