"""The console as a person at a terminal meets it, in time: the program runs
on a pseudo-terminal and is held in the middle of a member's copy by the
preloaded hold library, then looked at, interrupted, stopped and continued
by job control, or left running with signals ignored; the terminal's width,
TERM and a file-size limit at the default SIGXFSZ; a stop and continue at
the overwrite question."""

import fcntl
import os
import random
import shutil
import signal
import sys
import tempfile
import termios
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from clitest import WorkDirTest, fixture, question, run, tool, tree_contents  # noqa: E402
from terminal import CLEAR, HIDE, SHOW, Session, open_pty, read_to_the_end  # noqa: E402

# Stored members: at MAX_SIZE the first subfile holds BIG and SMALL, the
# second NEXT. The copy of BIG is held at HOLD_AT bytes into DAY1.LZH.
BIG = "big_member_with_a_name_that_runs_long.bin"
SMALL = "small_member_whose_name_is_long_too.txt"
NEXT = "next.bin"
MEMBERS = {BIG: 3 << 20, NEXT: 2 << 20, SMALL: 50000}
MAX_SIZE = 4 << 20
HOLD_AT = 1 << 20
F_SETPIPE_SZ, F_GETPIPE_SZ = 1031, 1032
ARGS = ["SRC.LZH", "DAY", MAX_SIZE]
LEAD1, LEAD2 = "...writing file DAY1.LZH - ", "...writing file DAY2.LZH - "


class ConsoleTest(WorkDirTest):
    @classmethod
    def setUpClass(cls):
        cls.made = tempfile.mkdtemp(prefix="arcut-console-")
        members = os.path.join(cls.made, "members")
        os.mkdir(members)
        rng = random.Random(11)
        for name, size in MEMBERS.items():
            with open(os.path.join(members, name), "wb") as f:
                f.write(rng.randbytes(size))
        tool(["jlha", "a1zq", os.path.join(cls.made, "SRC.LZH")] + sorted(MEMBERS), members)
        cls.members = tree_contents(members)
        whole = os.path.join(cls.made, "whole")
        os.mkdir(whole)
        shutil.copyfile(os.path.join(cls.made, "SRC.LZH"), os.path.join(whole, "SRC.LZH"))
        run(ARGS, whole)
        with open(os.path.join(whole, "DAY1.LZH"), "rb") as f:
            cls.planned = f.read()  # DAY1.LZH as an uninterrupted run writes it

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.made, ignore_errors=True)

    def setUp(self):
        super().setUp()
        shutil.copyfile(os.path.join(self.made, "SRC.LZH"), self.path("SRC.LZH"))

    def session(self, args=ARGS, **kw):
        s = Session(args, self.work, **kw)
        self.addCleanup(s.close)
        return s

    def assertCutWhole(self):
        got = {}
        for n in (1, 2):
            dest = self.path(f"x{n}")
            os.mkdir(dest)
            tool(["lhasa", "xqw=" + dest, self.path(f"DAY{n}.LZH")], self.work)
            got.update(tree_contents(dest))
            shutil.rmtree(dest)
        self.assertEqual(got, self.members)

    def assertNoBlockPastTheEnd(self, name):
        st = os.stat(self.path(name))
        self.assertLessEqual(st.st_blocks * 512, -(-st.st_size // st.st_blksize) * st.st_blksize,
                             f"{name} keeps blocks reserved past its end")


class WhileCopying(ConsoleTest):
    def test_the_member_is_named_while_it_is_copied(self):
        s = self.session(hold_at=HOLD_AT)
        s.wait_held()
        s.wait_for(lambda: s.screen.line == LEAD1 + BIG, "the member's name")
        self.assertEqual(s.screen.col, len(LEAD1), "the cursor is back at the name's start")
        self.assertFalse(s.screen.cursor_shown)
        s.release()
        self.assertEqual(s.finish(), 0, s.raw)
        lines = ["".join(line) for line in s.screen.lines]
        self.assertIn(LEAD1 + "%7d bytes" % os.path.getsize(self.path("DAY1.LZH")), lines)
        self.assertTrue(s.screen.cursor_shown)
        self.assertCutWhole()

    def test_an_interruption_ends_by_its_signal_with_the_cursor_shown(self):
        cases = [(signal.SIGINT, b"\x03"), (signal.SIGQUIT, b"\x1c"),
                 (signal.SIGTERM, None), (signal.SIGHUP, None)]
        # Held in the copy of the first member, and in the write-out of the
        # last, gathered behind it: what reached the disk is the start of the
        # subfile, whatever the stream's buffer held that no handler flushes.
        for hold_at in (HOLD_AT, len(self.planned) - 20000):
            for sig, key in cases:
                with self.subTest(signal=sig.name, hold_at=hold_at):
                    self.interrupt(sig, key, hold_at)

    def interrupt(self, sig, key, hold_at):
        for name in ("DAY1.LZH", "DAY2.LZH"):
            if os.path.exists(self.path(name)):
                os.remove(self.path(name))
        s = self.session(hold_at=hold_at)
        s.wait_held()
        s.wait_text(HIDE)
        s.interrupt(sig, key)
        self.assertEqual(s.finish(), -sig, s.raw)
        self.assertTrue(s.screen.cursor_shown, s.raw)
        with open(self.path("DAY1.LZH"), "rb") as f:
            left = f.read()
        self.assertGreaterEqual(len(left), hold_at)
        self.assertLess(len(left), len(self.planned))
        self.assertTrue(self.planned.startswith(left), "DAY1.LZH is no prefix of the planned subfile")
        self.assertNoBlockPastTheEnd("DAY1.LZH")
        self.assertFalse(os.path.exists(self.path("DAY2.LZH")))

    def test_a_stop_shows_the_cursor_and_a_continue_in_the_foreground_hides_it(self):
        s = self.session(hold_at=HOLD_AT, job_control=True)
        s.wait_held()
        s.wait_text(HIDE)
        s.type(b"\x1a")  # the terminal's suspend character
        self.assertEqual(s.wait_stopped(), signal.SIGTSTP)
        s.wait_for(lambda: s.screen.cursor_shown, "the cursor shown for the stop")
        s.resume("fg")
        s.wait_for(lambda: not s.screen.cursor_shown, "the cursor hidden again")
        s.release()
        self.assertEqual(s.finish(), 0, s.raw)
        self.assertTrue(s.screen.cursor_shown)
        self.assertCutWhole()

    def test_a_continue_in_the_background_leaves_the_cursor_shown(self):
        s = self.session(hold_at=HOLD_AT, job_control=True)
        s.wait_held()
        s.wait_text(HIDE)
        s.type(b"\x1a")
        self.assertEqual(s.wait_stopped(), signal.SIGTSTP)
        s.wait_for(lambda: s.screen.cursor_shown, "the cursor shown for the stop")
        s.resume("bg")
        s.release()
        self.assertEqual(s.finish(), 0, s.raw)
        # Between the stop and the first subfile's byte count the cursor is
        # shown once and not hidden again.
        after_name = s.raw.split(BIG.encode(), 1)[1]
        until_count = after_name.split(b" bytes\n", 1)[0]
        self.assertEqual(until_count.count(SHOW), 1, s.raw)
        self.assertNotIn(HIDE, until_count, s.raw)
        # Nor is it hidden for the next subfile, written in the background.
        self.assertNotIn(HIDE, after_name.split(b" bytes\n", 1)[1], s.raw)
        self.assertCutWhole()

    def test_signals_ignored_at_the_start_stay_ignored(self):
        ignored = (signal.SIGINT, signal.SIGQUIT, signal.SIGHUP, signal.SIGTERM)
        with open(self.path("DAY2.LZH"), "wb") as f:
            f.write(b"old")
        s = self.session(hold_at=HOLD_AT, ignored=ignored)
        s.wait_held()
        for sig in ignored:
            s.proc.send_signal(sig)
        s.release()
        s.wait_text(question("DAY2.LZH"))
        for sig in ignored:
            s.proc.send_signal(sig)
        s.type(b"y")
        self.assertEqual(s.finish(), 0, s.raw)
        self.assertCutWhole()


class StopWhileWritingOut(WorkDirTest):
    """A stop and continue while the program waits to write its standard
    output to a full pipe: the write goes on afterwards and nothing of the
    output is lost (the handlers restart the call)."""

    def test_no_output_is_lost(self):
        members = os.path.join(self.work, "members")
        os.mkdir(members)
        names = [f"{i:03d}_member_with_a_name_long_enough_to_fill_the_buffer.txt"
                 for i in range(150)]
        for i, name in enumerate(names):
            with open(os.path.join(members, name), "wb") as f:
                f.write(bytes([i]) * 100)
        tool(["jlha", "a1zq", os.path.join(self.work, "SRC.LZH")] + names, members)
        args = ["SRC.LZH", "DAY", 20000]
        reference = self.arcut(*args)
        self.assertEqual(reference.code, 0, reference.err)
        for name in os.listdir(self.work):
            if name.startswith("DAY"):
                os.remove(os.path.join(self.work, name))
        # More than one stdout buffer of names goes out while the first
        # subfile is written, into a pipe that is full from the start.
        first = reference.out.index("...writing file DAY1")
        self.assertGreater(reference.out.index(" bytes\n", first), 8192)
        r, w = os.pipe()
        fcntl.fcntl(w, F_SETPIPE_SZ, 4096)
        filler = b"f" * fcntl.fcntl(w, F_GETPIPE_SZ)
        os.write(w, filler)
        s = Session(args, self.work, job_control=True, stdout=w)
        self.addCleanup(s.close)
        os.close(w)
        job = s.job_pid()

        def blocked_in_write():
            with open(f"/proc/{job}/wchan") as f:
                return f.read().endswith("pipe_write")

        s.wait_for(blocked_in_write, "the write to the full pipe")
        s.type(b"\x1a")
        self.assertEqual(s.wait_stopped(), signal.SIGTSTP)
        s.resume("fg")
        out = b""
        while chunk := os.read(r, 65536):
            out += chunk
        os.close(r)
        self.assertEqual(s.finish(), 0, s.raw)
        self.assertEqual(out, filler + reference.raw)


class Terminal(ConsoleTest):
    def test_a_progress_line_keeps_to_the_terminal_width(self):
        # LEAD1 and LEAD2 take 27 columns; a name gets what is left of
        # width - 1. The width is asked for each member: it changes while
        # the big member is copied.
        s = self.session(hold_at=HOLD_AT, columns=60)
        s.wait_held()
        s.wait_text(CLEAR + BIG[:32].encode() + b"\b" * 32)
        s.resize(30)
        s.release()
        self.assertEqual(s.finish(), 0, s.raw)
        self.assertNotIn(BIG[:33].encode(), s.raw)
        self.assertIn(CLEAR + SMALL[:2].encode() + b"\b\b" + CLEAR, s.raw)
        self.assertIn(CLEAR + NEXT[:2].encode() + b"\b\b" + CLEAR, s.raw)
        self.assertCutWhole()

    def test_width_cases(self):
        # columns, how much of each name shows
        for columns, shown in [(20, 0), (28, 0), (29, 1), (0, None), (200, None)]:
            with self.subTest(columns=columns):
                for name in ("DAY1.LZH", "DAY2.LZH"):
                    if os.path.exists(self.path(name)):
                        os.remove(self.path(name))
                s = self.session(columns=columns)
                self.assertEqual(s.finish(), 0, s.raw)
                for name in (BIG, SMALL, NEXT):
                    part = name[:shown].encode() if shown is not None else name.encode()
                    self.assertIn(CLEAR + part + b"\b" * len(part) + CLEAR, s.raw)

    def test_piped_output_is_never_cut(self):
        s = self.session(columns=20, stdout_pipe=True)
        self.assertEqual(s.finish(), 0, s.raw)
        for name in (BIG, SMALL, NEXT):
            self.assertIn(name.encode() + b"\b" * len(name), s.out)
        self.assertEqual(s.raw, b"")

    def test_term_unset_empty_or_dumb_gets_no_control_sequence(self):
        for term in (None, "", "dumb", "xterm"):
            with self.subTest(term=term):
                for name in ("DAY1.LZH", "DAY2.LZH"):
                    if os.path.exists(self.path(name)):
                        os.remove(self.path(name))
                s = self.session(term=term)
                self.assertEqual(s.finish(), 0, s.raw)
                self.assertIn(BIG.encode() + b"\b" * len(BIG), s.raw)
                if term == "xterm":
                    self.assertIn(HIDE, s.raw)
                    self.assertIn(CLEAR, s.raw)
                    self.assertIn(SHOW, s.raw)
                else:
                    self.assertNotIn(b"\x1b", s.raw)

    def test_a_terminal_that_cannot_clear_gets_spaces_over_the_last_name(self):
        # Each name is blanked, as far as it was shown, before the next name
        # and before the byte count, so that no tail of a longer one stays.
        for term, columns in [(None, None), ("", None), ("dumb", None), ("dumb", 60)]:
            with self.subTest(term=term, columns=columns):
                for name in ("DAY1.LZH", "DAY2.LZH"):
                    if os.path.exists(self.path(name)):
                        os.remove(self.path(name))
                s = self.session(term=term, columns=columns)
                self.assertEqual(s.finish(), 0, s.raw)
                room = columns - 1 - len(LEAD1) if columns else None

                def shown_then_blanked(name):
                    part = name[:room].encode()
                    back = b"\b" * len(part)
                    return part + back + b" " * len(part) + back

                lines = ["".join(line).rstrip() for line in s.screen.lines]
                for lead, names, sub in [(LEAD1, (BIG, SMALL), "DAY1.LZH"),
                                         (LEAD2, (NEXT,), "DAY2.LZH")]:
                    count = "%7d bytes" % os.path.getsize(self.path(sub))
                    self.assertIn(lead + count, lines)
                    self.assertIn(lead.encode() + b"".join(map(shown_then_blanked, names))
                                  + count.encode() + b"\n", s.raw)
                self.assertNotIn(b"\x1b", s.raw)
                self.assertCutWhole()

    def test_a_terminal_that_is_not_the_controlling_one_gets_the_cursor_too(self):
        master, slave = open_pty()
        self.addCleanup(os.close, master)
        try:
            s = self.session(stdout=slave)
        finally:
            os.close(slave)
        shown = read_to_the_end(master)
        self.assertEqual(s.finish(), 0, s.raw)
        self.assertEqual(shown.count(HIDE), 2, shown)
        self.assertGreater(shown.rfind(SHOW), shown.rfind(HIDE), shown)
        self.assertCutWhole()

    def test_file_size_limit_ends_in_the_write_check(self):
        # SIGXFSZ at its default, as a shell gives it under ulimit -f.
        s = self.session(file_size=HOLD_AT)
        self.assertEqual(s.finish(), 3, s.raw)
        self.assertIn(b"\nError ->  ", s.raw)
        self.assertIn(b"\nWrite error\nerror: File too large\n", s.raw)
        self.assertTrue(s.raw.endswith(SHOW + b"Abnormal program termination\r\n"), s.raw)
        self.assertEqual(os.path.getsize(self.path("DAY1.LZH")), HOLD_AT)
        self.assertNoBlockPastTheEnd("DAY1.LZH")


class AtTheQuestion(ConsoleTest):
    def setUp(self):
        super().setUp()
        shutil.copyfile(fixture("lzh", "two.lzh"), self.path("month.lzh"))

    def test_a_stop_and_continue_is_no_end_of_input(self):
        q = question("DAY2.LZH")
        for piped in (False, True):
            with self.subTest(stdout_piped=piped):
                for name in os.listdir(self.work):
                    if name.startswith("DAY"):
                        os.remove(self.path(name))
                with open(self.path("DAY2.LZH"), "wb") as f:
                    f.write(b"old")
                s = self.session(["month", "DAY", "3000"], job_control=True, stdout_pipe=piped)
                s.wait_text(q)
                # The key mode is set once the handlers are in place.
                s.wait_for(lambda: not termios.tcgetattr(s.slave)[3] & termios.ICANON,
                           "the terminal in its key mode")
                s.type(b"\x1a")
                self.assertEqual(s.wait_stopped(), signal.SIGTSTP)
                self.assertEqual(termios.tcgetattr(s.slave), s.mode, "terminal mode not put back")
                s.resume("fg")
                s.wait_for(lambda: s.raw.count(q) == 2, "the question shown again")
                s.type(b"y")
                self.assertEqual(s.finish(), 0, s.raw)
                self.assertEqual(s.raw.count(q), 2, s.raw)
                self.assertTrue(s.raw.endswith(q + b"y\n\n" if piped else b" bytes\n" + SHOW))
                if piped:
                    self.assertEqual(s.out.count(q), 1, s.out)
                    self.assertNotIn(b"\x1b", s.out)
                self.assertEqual(termios.tcgetattr(s.slave), s.mode)
                with open(self.path("DAY2.LZH"), "rb") as f:
                    self.assertNotEqual(f.read(), b"old")


if __name__ == "__main__":
    unittest.main()
