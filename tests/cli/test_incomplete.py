"""A subfile cut short says so: a signal that ends the run while it is
written, on a terminal and piped, and a check that fires while it is open,
each put 'arcut: "PATH" is incomplete; remove it' on the standard error (a
check's just before its report), and so does a check that finds the source
changed once the subfile is closed; a check or signal when no subfile is
unfinished (a damaged source, a subfile that cannot be created or replaced,
the question about the next one) puts none."""

import fcntl
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import clitest  # noqa: E402
from clitest import (FAIL_READ, HOLD_LIBRARY, file_size_limit, incomplete, preload,  # noqa: E402
                     question)
from test_console import ARGS, BIG, HOLD_AT, LEAD1, MAX_SIZE, ConsoleTest  # noqa: E402
from terminal import HIDE  # noqa: E402

ABNORMAL = "Abnormal program termination\r\n"
WAIT = 60


def report(exprs, msg, error=None):
    """A check report whose expression is one of exprs, as a pattern; any
    system text where error is None."""
    text = re.escape(error) if error is not None else r"[^\n]+"
    return (r"\nError ->  (" + "|".join(map(re.escape, exprs)) + r")\n" + re.escape(msg)
            + r"error: " + text + r"\n" + re.escape(ABNORMAL))


def fill_pipe(fd):
    """Writes into the pipe until it takes no byte more; what was written."""
    flags = fcntl.fcntl(fd, fcntl.F_GETFL)
    fcntl.fcntl(fd, fcntl.F_SETFL, flags | os.O_NONBLOCK)
    written = b""
    try:
        for size in (4096, 1):
            while True:
                written += b"f" * os.write(fd, b"f" * size)
    except BlockingIOError:
        pass
    finally:
        fcntl.fcntl(fd, fcntl.F_SETFL, flags)
    return written


def signal_set(pid, *fields):
    """The signals in the named sets of /proc/PID/status (SigBlk, SigPnd...)."""
    with open(f"/proc/{pid}/status") as f:
        masks = dict(line.split(":\t", 1) for line in f if ":\t" in line)
    bits = 0
    for field in fields:
        bits |= int(masks[field], 16)
    return {sig for sig in range(1, 65) if bits >> (sig - 1) & 1}


def waits_in_a_pipe_write(pid):
    """Whether the process sleeps in a write to a pipe; where the kernel keeps
    the wait channel to itself, whether it sleeps."""
    with open(f"/proc/{pid}/wchan") as f:
        channel = f.read()
    with open(f"/proc/{pid}/stat") as f:
        state = f.read().rsplit(")", 1)[1].split()[0]
    return state == "S" and ("pipe_write" in channel or channel in ("", "0"))


WRITE_EXPRS = ("fwrite(buffer,1,BUF_SIZ,sfp)==BUF_SIZ", "!ferror(sfp)")
READ_EXPRS = ("fread(buffer,1,BUF_SIZ,fp)==BUF_SIZ", "fread(buffer,1,bcount,fp)==bcount")


class IncompleteTest(ConsoleTest):
    def fresh(self):
        for name in os.listdir(self.work):
            if name != "SRC.LZH":
                path = self.path(name)
                (shutil.rmtree if os.path.isdir(path) else os.remove)(path)

    def assertPrefixOfPlanned(self, name, at_least):
        left = self.read(name)
        self.assertGreaterEqual(len(left), at_least)
        self.assertLess(len(left), len(self.planned))
        self.assertTrue(self.planned.startswith(left), f"{name} is no prefix of the planned one")

    def piped(self, args, env=None, stderr=subprocess.PIPE, **kw):
        """The program with its standard output and error piped (or error to
        stderr), in a session of its own, every signal as the shell leaves it."""
        proc = subprocess.Popen([clitest.ARCUT] + [str(a) for a in args], cwd=self.work,
                                env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=stderr, start_new_session=True, **kw)
        self.addCleanup(lambda: proc.poll() is None and (proc.kill(), proc.wait()))
        return proc

    def held(self, args, hold_at, **kw):
        """piped(), held in its copy at the subfile offset hold_at."""
        hold_dir = tempfile.mkdtemp(prefix="arcut-hold-")
        self.addCleanup(shutil.rmtree, hold_dir, ignore_errors=True)
        env = preload(HOLD_LIBRARY, ARCUT_HOLD_AT=hold_at, ARCUT_HOLD_DIR=hold_dir)
        proc = self.piped(args, env=env, **kw)
        deadline = time.monotonic() + WAIT
        while not os.path.exists(os.path.join(hold_dir, "held")):
            self.assertIsNone(proc.poll(), "ended before the hold")
            self.assertLess(time.monotonic(), deadline, "the hold not reached")
            time.sleep(0.01)
        return proc, os.path.join(hold_dir, "release")


@unittest.skipUnless(HOLD_LIBRARY, "ARCUT_HOLD_LIBRARY names no preload library")
class Interrupted(IncompleteTest):
    def test_on_a_terminal_the_line_follows_the_members_name(self):
        for sig, key in [(signal.SIGINT, b"\x03"), (signal.SIGTERM, None)]:
            with self.subTest(signal=sig.name):
                self.fresh()
                s = self.session(hold_at=HOLD_AT)
                s.wait_held()
                s.wait_text(HIDE)
                s.interrupt(sig, key)
                self.assertEqual(s.finish(), -sig, s.raw)
                self.assertTrue(s.raw.endswith(incomplete("DAY1.LZH").encode()), s.raw)
                lines = ["".join(line) for line in s.screen.lines]
                self.assertEqual(lines[-3:], [LEAD1 + BIG, incomplete("DAY1.LZH").strip("\n"), ""])
                self.assertPrefixOfPlanned("DAY1.LZH", HOLD_AT)
                self.assertFalse(os.path.exists(self.path("DAY2.LZH")))

    def test_piped_the_line_names_the_path_as_paths_are_shown(self):
        # Held in the first member's copy, and in the last write-out of the
        # gathered blocks behind it (None: 20000 bytes before the end).
        cases = [(signal.SIGTERM, "DAY", HOLD_AT, "DAY1.LZH"),
                 (signal.SIGINT, "o\x1bt/DAY", HOLD_AT, "o?t/DAY1.LZH"),
                 (signal.SIGHUP, "DAY", None, "DAY1.LZH")]
        for sig, prefix, hold_at, shown in cases:
            with self.subTest(signal=sig.name, name=shown):
                self.fresh()
                name = prefix + "1.LZH"
                os.makedirs(self.path(os.path.dirname(name)), exist_ok=True)
                hold_at = hold_at or len(self.planned) - 20000
                proc, _ = self.held(["SRC.LZH", prefix, MAX_SIZE], hold_at)
                proc.send_signal(sig)
                _, err = proc.communicate(timeout=WAIT)
                self.assertEqual(proc.returncode, -sig, err)
                self.assertEqual(err, incomplete(shown).encode())
                self.assertPrefixOfPlanned(name, hold_at)
                self.assertFalse(os.path.exists(self.path(prefix + "2.LZH")))

    def test_a_second_signal_waits_for_the_first_ones_line(self):
        # The first signal's line waits on a standard error whose pipe is
        # full; a second ending signal meanwhile must neither end the run
        # itself nor write the line again.
        self.fresh()
        read_end, write_end = os.pipe()
        self.addCleanup(os.close, read_end)
        filler = fill_pipe(write_end)
        proc, _ = self.held(ARGS, HOLD_AT, stderr=write_end)
        os.close(write_end)
        proc.send_signal(signal.SIGTERM)
        self.wait_until(lambda: signal.SIGTERM in signal_set(proc.pid, "SigBlk")
                        and waits_in_a_pipe_write(proc.pid), "the line waiting on the pipe")
        proc.send_signal(signal.SIGINT)
        # Held back (pending), or, where it got through, in a handler of its own.
        self.wait_until(lambda: signal.SIGINT in signal_set(proc.pid, "ShdPnd", "SigPnd",
                                                            "SigBlk"), "the second signal")
        err = b""
        while chunk := os.read(read_end, 65536):
            err += chunk
            self.wait_until(lambda: select.select([read_end], [], [], 0.1)[0], "the run's end")
        proc.wait(timeout=WAIT)
        proc.stdout.close()
        self.assertEqual(proc.returncode, -signal.SIGTERM, err[len(filler):])
        self.assertEqual(err[:len(filler)], filler)
        self.assertEqual(err[len(filler):], incomplete("DAY1.LZH").encode())
        self.assertPrefixOfPlanned("DAY1.LZH", HOLD_AT)

    def wait_until(self, cond, what):
        deadline = time.monotonic() + WAIT
        while not cond():
            self.assertLess(time.monotonic(), deadline, f"{what} not seen")
            time.sleep(0.01)

    def test_none_at_the_question_after_a_whole_subfile(self):
        self.fresh()
        with open(self.path("DAY2.LZH"), "wb") as f:
            f.write(b"old")
        s = self.session()
        s.wait_text(question("DAY2.LZH"))
        s.proc.send_signal(signal.SIGTERM)
        self.assertEqual(s.finish(), -signal.SIGTERM, s.raw)
        self.assertNotIn(b"incomplete", s.raw)
        self.assertEqual(self.read("DAY1.LZH"), self.planned)


class FailedCheck(IncompleteTest):
    def test_file_size_limit_piped_and_on_a_terminal(self):
        self.fresh()
        proc = self.piped(ARGS, preexec_fn=file_size_limit(HOLD_AT))
        _, err = proc.communicate(timeout=WAIT)
        self.assertEqual(proc.returncode, 3, err)
        self.assertRegex(err.decode("latin-1"), r"\A" + re.escape(incomplete("DAY1.LZH"))
                         + report(WRITE_EXPRS, "Write error\n", "File too large") + r"\Z")
        self.assertEqual(self.read("DAY1.LZH"), self.planned[:HOLD_AT])
        self.fresh()
        s = self.session(file_size=HOLD_AT)
        self.assertEqual(s.finish(), 3, s.raw)
        lines = ["".join(line) for line in s.screen.lines]
        at = lines.index(incomplete("DAY1.LZH").strip("\n"))
        self.assertEqual(lines[at - 1], LEAD1 + BIG)
        self.assertEqual(lines[at + 1], "")
        self.assertIn(lines[at + 2], ["Error ->  " + expr for expr in WRITE_EXPRS])

    @unittest.skipUnless(FAIL_READ, "ARCUT_FAIL_READ names no preload library")
    def test_read_fault_in_the_second_subfile(self):
        self.fresh()
        data = self.read("SRC.LZH")
        member = self.members["next.bin"]
        bad = data.find(member) + len(member) // 2
        env = preload(FAIL_READ, FAIL_READ_PATH="SRC.LZH", FAIL_READ_OFFSET=bad)
        os.mkdir(self.path("o"))
        proc = self.piped(["SRC.LZH", "o/DAY", MAX_SIZE], env=env)
        _, err = proc.communicate(timeout=WAIT)
        self.assertEqual(proc.returncode, 3, err)
        self.assertRegex(err.decode("latin-1"), r"\A" + re.escape(incomplete("o/DAY2.LZH"))
                         + report(READ_EXPRS, "Read error\n", "Input/output error") + r"\Z")
        self.assertEqual(self.read("o/DAY1.LZH"), self.planned)
        clitest.tool(["lhasa", "t", "o/DAY1.LZH"], self.work)
        # Reserved to its planned length, the cut one gave back the rest.
        self.assertNoBlockPastTheEnd("o/DAY2.LZH")

    @unittest.skipUnless(shutil.which("strace"), "needs strace")
    def test_a_failed_close_still_names_the_subfile(self):
        # The close of DAY1.LZH's descriptor fails; the stream is gone, its
        # line is not. An ending signal at each write of the report (as one
        # that comes while it waits on a full pipe) neither ends the run nor
        # writes the line again.
        self.fresh()
        env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")  # no leak check under ptrace
        traced = subprocess.run(["strace", "-o", "trace", "-e", "trace=openat,close,write",
                                 clitest.ARCUT] + [str(a) for a in ARGS], cwd=self.work,
                                env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                timeout=WAIT)
        if traced.returncode != 0:
            self.skipTest("strace may not trace here: " + traced.stderr.decode("latin-1"))
        with open(self.path("trace")) as f:
            calls = [line for line in f if line.startswith(("openat", "close", "write"))]
        opened = next(i for i, c in enumerate(calls) if '"DAY1.LZH"' in c)
        fd = re.search(r"= (\d+)$", calls[opened].strip()).group(1)
        closing = next(i for i in range(opened, len(calls))
                       if calls[i].startswith(f"close({fd})"))
        nth = sum(1 for c in calls[:closing + 1] if c.startswith("close("))
        writes = sum(1 for c in calls[:closing] if c.startswith("write("))
        for signals in ([], ["-e", f"inject=write:signal=TERM:when={writes + 1}+"]):
            with self.subTest(signals=signals):
                self.fresh()
                proc = subprocess.run(["strace", "-o", "/dev/null", "-e", "trace=close,write",
                                       "-e", f"inject=close:error=EIO:when={nth}"] + signals
                                      + [clitest.ARCUT] + [str(a) for a in ARGS], cwd=self.work,
                                      env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                      timeout=WAIT)
                self.assertEqual(proc.returncode, 3, proc.stderr)
                self.assertEqual(proc.stderr.decode("latin-1"),
                                 incomplete("DAY1.LZH") + "\nError ->  fclose(sfp)==0\n"
                                 "Write error\nerror: Input/output error\n" + ABNORMAL)
                self.assertEqual(self.read("DAY1.LZH"), self.planned)
                out = clitest.strip_progress(proc.stdout.decode("latin-1"))
                self.assertEqual(clitest.byte_counts(out), {})

    @unittest.skipUnless(HOLD_LIBRARY, "ARCUT_HOLD_LIBRARY names no preload library")
    def test_source_changed_while_the_subfile_was_copied(self):
        # Its check fires after the subfile's whole close: the subfile may
        # hold bytes of both states and is named all the same.
        self.fresh()
        proc, release = self.held(ARGS, HOLD_AT)
        source = self.path("SRC.LZH")
        clitest.wait_for_a_later_file_time(source)
        os.chmod(source, 0o600)
        open(release, "w").close()
        out, err = proc.communicate(timeout=WAIT)
        self.assertEqual(proc.returncode, 3, err)
        self.assertRegex(err.decode("latin-1"), r"\A" + re.escape(incomplete("DAY1.LZH"))
                         + report(("source unchanged",),
                                  "Source file changed while it was being cut\n") + r"\Z")
        self.assertEqual(self.read("DAY1.LZH"), self.planned)
        self.assertEqual(clitest.byte_counts(clitest.strip_progress(out.decode("latin-1"))), {})


class NoneUnfinished(IncompleteTest):
    """Reports that come with no subfile unfinished have no such line."""

    def assertNoLine(self, err, expr, msg):
        err = err.decode("latin-1") if isinstance(err, bytes) else err
        self.assertNotIn("incomplete", err)
        self.assertRegex(err, report((expr,), msg) + r"\Z")

    def test_damaged_source(self):
        bad = bytearray(self.read("SRC.LZH"))
        bad[2:5] = b"-lx"  # the first member's method text
        self.write_bytes("BAD.LZH", bytes(bad))
        r = self.arcut("BAD.LZH", MAX_SIZE)
        self.assertEqual(r.code, 3, r.err)
        self.assertNoLine(r.err, '!strncmp(temp,"-lh",3)', "LZH file has problems\n")

    def test_subfile_that_cannot_be_created(self):
        self.write_bytes("notadir", b"a regular file")
        r = self.arcut("SRC.LZH", "notadir/DAY", MAX_SIZE)
        self.assertEqual(r.code, 3, r.err)
        self.assertNoLine(r.err, "sfp!=NULL", "Unable to open output file\n")

    def test_second_subfile_that_cannot_be_replaced(self):
        # DAY1.LZH is closed whole before DAY2.LZH, a full directory, is asked about.
        os.mkdir(self.path("DAY2.LZH"))
        self.write_bytes("DAY2.LZH/keep", b"kept")
        proc = subprocess.run([clitest.ARCUT] + [str(a) for a in ARGS], cwd=self.work,
                              input=b"y", stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              start_new_session=True, timeout=WAIT)
        self.assertEqual(proc.returncode, 3, proc.stderr)
        self.assertNoLine(proc.stderr, "!remove(temp)", "Unable to overwrite file\n")
        self.assertEqual(self.read("DAY1.LZH"), self.planned)


if __name__ == "__main__":
    unittest.main()
