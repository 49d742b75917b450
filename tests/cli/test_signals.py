"""Signals as they reach a person's run on a terminal: every signal whose
default action ends the program, while a subfile is written and at the
overwrite question; a second stop; a stop before a question; signals after
an answered question; and a signal that comes while the cursor's own
sequence is being written (the preloaded hold library holds that write once
its bytes are out, as a slow terminal would; a terminal whose output is
stopped, as by Ctrl-S, holds it before); and a signal at every file open of
a run, piped and on a terminal, and at every write of a piped one, injected
by strace."""

import itertools
import os
import re
import shutil
import signal
import subprocess
import sys
import termios
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import clitest  # noqa: E402
from clitest import question  # noqa: E402
from test_console import HOLD_AT, ConsoleTest  # noqa: E402
from terminal import HIDE, SHOW, Session  # noqa: E402

OLD = b"old"


class SignalTest(ConsoleTest):
    def fresh(self, *existing):
        """No subfile left from an earlier case; the named ones exist."""
        for name in ("DAY1.LZH", "DAY2.LZH"):
            if os.path.exists(self.path(name)):
                os.remove(self.path(name))
        for name in existing:
            with open(self.path(name), "wb") as f:
                f.write(OLD)

    def wait_key_mode(self, s):
        s.wait_for(lambda: not termios.tcgetattr(s.slave)[3] & termios.ICANON,
                   "the terminal in its key mode")

    def stop_and_continue(self, s):
        """Ctrl-Z, then fg; the cursor is shown while the job is stopped."""
        s.type(b"\x1a")
        self.assertEqual(s.wait_stopped(), signal.SIGTSTP)
        s.wait_for(lambda: s.screen.cursor_shown, "the cursor shown for the stop")
        s.resume("fg")


class EveryEndingSignal(SignalTest):
    """Not only INT, TERM, HUP and QUIT: each signal that would end the
    program by default ends it the same way."""

    # Built without SIGRTMIN, the real-time signals are left unhandled.
    REALTIME = [] if clitest.fallback("SIGRTMIN") else [signal.SIGRTMIN, signal.SIGRTMIN + 7,
                                                        signal.SIGRTMAX]
    SIGNALS = [signal.SIGUSR1, signal.SIGUSR2, signal.SIGALRM, signal.SIGVTALRM,
               signal.SIGPROF, signal.SIGXCPU] + REALTIME

    def test_while_writing_the_blocks_are_given_back_and_the_cursor_shown(self):
        for sig in self.SIGNALS:
            with self.subTest(signal=sig):
                self.fresh()
                s = self.session(hold_at=HOLD_AT)
                s.wait_held()
                s.wait_text(HIDE)
                os.kill(s.proc.pid, sig)
                self.assertEqual(s.finish(), -sig, s.raw)
                self.assertTrue(s.screen.cursor_shown, s.raw)
                self.assertGreaterEqual(os.path.getsize(self.path("DAY1.LZH")), HOLD_AT)
                self.assertNoBlockPastTheEnd("DAY1.LZH")
                self.assertFalse(os.path.exists(self.path("DAY2.LZH")))

    def test_at_the_question_the_terminal_mode_is_put_back(self):
        for sig in [signal.SIGUSR1, signal.SIGALRM] + self.REALTIME[1:]:
            with self.subTest(signal=sig):
                self.fresh("DAY1.LZH")
                s = self.session()
                s.wait_text(question("DAY1.LZH"))
                self.wait_key_mode(s)
                os.kill(s.proc.pid, sig)
                self.assertEqual(s.finish(), -sig, s.raw)
                self.assertEqual(termios.tcgetattr(s.slave), s.mode, "terminal mode not put back")
                self.assertEqual(self.read("DAY1.LZH"), OLD)

    def test_those_ignored_at_the_start_stay_ignored(self):
        ignored = (signal.SIGUSR1, signal.SIGALRM, signal.SIGRTMIN)
        self.fresh("DAY2.LZH")
        s = self.session(hold_at=HOLD_AT, ignored=ignored)
        s.wait_held()
        for sig in ignored:
            os.kill(s.proc.pid, sig)
        s.release()
        s.wait_text(question("DAY2.LZH"))
        self.wait_key_mode(s)
        for sig in ignored:
            os.kill(s.proc.pid, sig)
        s.type(b"y")
        self.assertEqual(s.finish(), 0, s.raw)
        self.assertCutWhole()


class Stops(SignalTest):
    def test_a_second_stop_while_the_same_subfile_is_written(self):
        s = self.session(hold_at=HOLD_AT, job_control=True)
        s.wait_held()
        s.wait_text(HIDE)
        for _ in range(2):
            self.stop_and_continue(s)
            s.wait_for(lambda: not s.screen.cursor_shown, "the cursor hidden again")
        s.release()
        self.assertEqual(s.finish(), 0, s.raw)
        self.assertTrue(s.screen.cursor_shown)
        self.assertCutWhole()

    def test_a_second_stop_at_the_same_question(self):
        self.fresh("DAY1.LZH")
        q = question("DAY1.LZH")
        s = self.session(job_control=True)
        for times in (2, 3):
            s.wait_text(q)
            self.wait_key_mode(s)
            s.type(b"\x1a")
            self.assertEqual(s.wait_stopped(), signal.SIGTSTP)
            self.assertEqual(termios.tcgetattr(s.slave), s.mode, "terminal mode not put back")
            s.resume("fg")
            s.wait_for(lambda: s.raw.count(q) == times, "the question shown again")
        self.wait_key_mode(s)
        s.type(b"y")
        self.assertEqual(s.finish(), 0, s.raw)
        self.assertEqual(s.raw.count(q), 3, s.raw)
        self.assertCutWhole()

    def test_a_stop_while_writing_shows_the_next_question_once(self):
        self.fresh("DAY2.LZH")
        q = question("DAY2.LZH")
        s = self.session(hold_at=HOLD_AT, job_control=True)
        s.wait_held()
        s.wait_text(HIDE)
        self.stop_and_continue(s)
        s.release()
        s.wait_text(q)
        self.wait_key_mode(s)
        s.type(b"y")
        self.assertEqual(s.finish(), 0, s.raw)
        self.assertEqual(s.raw.count(q), 1, s.raw)
        self.assertCutWhole()


class AfterAnAnsweredQuestion(SignalTest):
    """The question's wait lets the signals in only while it waits; once it is
    answered they reach the run as before."""

    def test_an_interrupt_or_a_stop_still_reaches_the_run(self):
        # the key or signal, whether it stops (under job control) or ends
        cases = [(b"\x03", None, False), (None, signal.SIGTERM, False), (b"\x1a", None, True)]
        for key, sig, stops in cases:
            with self.subTest(key=key, signal=sig):
                self.fresh("DAY1.LZH")
                s = self.session(hold_at=HOLD_AT, job_control=stops)
                s.wait_text(question("DAY1.LZH"))
                self.wait_key_mode(s)
                s.type(b"y")
                s.wait_held()
                s.wait_text(HIDE)
                if stops:
                    self.stop_and_continue(s)
                    s.release()
                    self.assertEqual(s.finish(), 0, s.raw)
                    self.assertCutWhole()
                    continue
                s.interrupt(sig, key)
                self.assertEqual(s.finish(), -(sig or signal.SIGINT), s.raw)
                self.assertTrue(s.screen.cursor_shown, s.raw)
                self.assertNoBlockPastTheEnd("DAY1.LZH")


class DuringTheCursorsWrite(SignalTest):
    """A signal handled while the cursor's sequence is written: its state
    must already say what the terminal may have been sent."""

    def test_an_end_while_the_cursor_is_hidden_shows_it(self):
        for key, sig in [(b"\x03", signal.SIGINT), (None, signal.SIGTERM)]:
            with self.subTest(signal=sig.name):
                self.fresh()
                s = self.session(hold_write=HIDE)
                s.wait_held()
                s.wait_text(HIDE)
                s.interrupt(sig, key)
                self.assertEqual(s.finish(), -sig, s.raw)
                self.assertTrue(s.screen.cursor_shown, s.raw)

    def test_a_stop_while_the_cursor_is_hidden_shows_it_until_the_continue(self):
        s = self.session(hold_write=HIDE, job_control=True)
        s.wait_held()
        self.stop_and_continue(s)
        s.wait_for(lambda: not s.screen.cursor_shown, "the cursor hidden again")
        s.release()
        self.assertEqual(s.finish(), 0, s.raw)
        self.assertTrue(s.screen.cursor_shown, s.raw)
        self.assertCutWhole()

    def test_an_end_before_the_show_is_out_shows_it(self):
        # The first subfile's show, held before the terminal takes it.
        for key, sig in [(b"\x03", signal.SIGINT), (None, signal.SIGTERM)]:
            with self.subTest(signal=sig.name):
                self.fresh()
                s = self.session(hold_write=SHOW, hold_before=True)
                s.wait_held()
                # What came before the hold may still be on its way.
                s.wait_for(lambda: s.raw.count(HIDE) == 1, "the hide")
                self.assertFalse(s.screen.cursor_shown, s.raw)
                s.interrupt(sig, key)
                self.assertEqual(s.finish(), -sig, s.raw)
                self.assertTrue(s.screen.cursor_shown, s.raw)

    def test_a_stop_before_the_show_is_out_shows_it_for_good(self):
        # The last subfile's show, held before the terminal takes it: the
        # continue must not hide the cursor again.
        s = self.session(hold_write=SHOW, hold_nth=2, hold_before=True, job_control=True)
        s.wait_held()
        # What came before the hold may still be on its way.
        s.wait_for(lambda: s.raw.count(HIDE) == 2, "the second subfile's hide")
        self.assertFalse(s.screen.cursor_shown, s.raw)
        self.stop_and_continue(s)
        s.release()
        self.assertEqual(s.finish(), 0, s.raw)
        self.assertTrue(s.screen.cursor_shown, s.raw)
        self.assertCutWhole()

    def test_a_stop_while_the_last_cursor_is_shown_leaves_it_shown(self):
        # The second show is the last subfile's, after its byte count.
        s = self.session(hold_write=SHOW, hold_nth=2, job_control=True)
        s.wait_held()
        self.stop_and_continue(s)
        s.release()
        self.assertEqual(s.finish(), 0, s.raw)
        self.assertTrue(s.screen.cursor_shown, s.raw)
        self.assertCutWhole()


# At this limit each fixture makes three subfiles.
SWEPT = {"lzh": ("varied.lzh", 13000), "arj": ("varied.arj", 13000), "zip": ("varied.zip", 13000)}
NAMED = re.compile(r'arcut: "([^"]*)" is incomplete; remove it')


def injected(call, n, sig):
    """The command that runs the program with sig at its n'th call of call."""
    return ["env", "ASAN_OPTIONS=" + os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0",
            "strace", "-f", "-o", "/dev/null", "-e", f"trace={call}",
            "-e", f"inject={call}:signal={sig}:when={n}"]


@unittest.skipUnless(shutil.which("strace"), "needs strace")
class AtEveryCall(clitest.WorkDirTest):
    """A signal at each call of a kind, one run for each, until a run ends
    by itself: every subfile left is the clean run's, byte for byte, or is
    named by the line that says it is incomplete; piped to a log, the log
    holds the searching and sizing lines and the byte count of each whole
    subfile."""

    def test_at_every_open_piped_and_on_a_terminal(self):
        for kind in SWEPT:
            with self.subTest(kind=kind):
                self.sweep(kind, "openat", self.logged)
                self.sweep(kind, "openat", self.on_a_terminal)

    def test_at_every_write_piped(self):
        for kind in SWEPT:
            with self.subTest(kind=kind):
                self.sweep(kind, "write", self.logged)

    def logged(self, folder, args, call, n):
        """> log 2>&1: (exit code, the log, the log)."""
        path = os.path.join(folder, "log")
        with open(path, "wb") as log:
            code = subprocess.run(injected(call, n, "TERM") + [clitest.ARCUT] + args, cwd=folder,
                                  stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                  start_new_session=True, timeout=60).returncode
        told = clitest.read(path).decode("latin-1")
        os.remove(path)
        return code, told, told

    def on_a_terminal(self, folder, args, call, n):
        """(exit code, what the terminal shows, no log)."""
        with Session(args, folder, wrapper=injected(call, n, "INT")) as s:
            return s.finish(), s.raw.decode("latin-1"), None

    def sweep(self, kind, call, run_once):
        name, limit = SWEPT[kind]
        source, args = "SRC." + kind.upper(), ["SRC." + kind.upper(), str(limit)]
        clean = os.path.join(self.work, "clean")
        os.mkdir(clean)
        shutil.copyfile(clitest.fixture(kind, name), os.path.join(clean, source))
        self.assertEqual(clitest.run(args, clean).code, 0)
        whole = self.subfiles(clean, source)
        self.assertEqual(len(whole), 3)
        for n in itertools.count(1):
            folder = os.path.join(self.work, str(n))
            os.mkdir(folder)
            shutil.copyfile(os.path.join(clean, source), os.path.join(folder, source))
            code, told, log = run_once(folder, args, call, n)
            with self.subTest(call=call, n=n, code=code):
                self.assertLeftWholeOrNamed(folder, source, whole, told)
                if log is not None:
                    self.assertLogged(folder, source, whole, log)
            shutil.rmtree(folder)
            if code == 0:
                break
            self.assertLess(n, 1000, "no run ended by itself")
        shutil.rmtree(clean)

    def subfiles(self, folder, source):
        stem, ext = os.path.splitext(source)
        return {f: clitest.read(os.path.join(folder, f)) for f in os.listdir(folder)
                if f.startswith(stem) and f.endswith(ext) and f != source}

    def assertLeftWholeOrNamed(self, folder, source, whole, told):
        named = NAMED.findall(told)
        for name, data in self.subfiles(folder, source).items():
            if data != whole.get(name):
                self.assertIn(name, named, f"{name} differs from the clean run's, unnamed")

    def assertLogged(self, folder, source, whole, log):
        left = self.subfiles(folder, source)
        if not left:
            return
        self.assertTrue(log.startswith(f"\n...searching file {source}\n...sizing to "), log)
        counts = clitest.byte_counts(clitest.strip_progress(log))
        for name, data in left.items():
            if data == whole.get(name) and name not in NAMED.findall(log):
                self.assertEqual(counts.get(name), len(data), f"{name} is whole, its count lost")


if __name__ == "__main__":
    unittest.main()
