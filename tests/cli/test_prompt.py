"""The overwrite question as a user at a terminal meets it: the program runs on
a pseudo-terminal that is its controlling terminal, each key is typed only
once the question is on the screen, and what the screen and the disk hold
afterwards is checked. Also the same question without a terminal."""

import os
import shutil
import subprocess
import sys
import termios
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from clitest import ARCUT, WorkDirTest, digest, question, tool, tree_digests  # noqa: E402
from terminal import CLEAR, HIDE, SHOW, WAIT, Session  # noqa: E402

OLD = b"old bytes, not an archive\n"


def run_on_tty(args, cwd, keys, prompt, stdout_pipe=False):
    """Runs arcut on a terminal; types keys[i] once the prompt has appeared
    i+1 times. Returns (exit code, screen bytes, piped stdout, final mode,
    mode at the start)."""
    with Session(args, cwd, stdout_pipe=stdout_pipe) as s:
        for typed, key in enumerate(keys):
            s.wait_for(lambda: s.raw.count(prompt) > typed, f"{prompt!r} {typed + 1} times")
            s.type(key)
        code = s.finish()
        return code, s.raw, s.out, termios.tcgetattr(s.slave), s.mode


def lhasa_members(archive, dest):
    os.makedirs(dest)
    tool(["lhasa", "xqw=" + dest, archive], os.path.dirname(archive))
    return tree_digests(dest)


# What the answer N at DAY2.LZH leaves told: the old DAY2.LZH is no part of the cut.
STOPPED_AT_DAY2 = (b'arcut: stopped at "DAY2.LZH"; "DAY1.LZH" is of this cut\n'
                   b'arcut: 1 file of an earlier cut is no part of this one: "DAY2.LZH"\n')


class PromptTest(WorkDirTest):
    def setUp(self):
        super().setUp()
        # two.lzh at 3000 bytes gives DAY1.LZH and DAY2.LZH, one member each.
        self.source = self.copy_fixture("lzh", "two.lzh", "month.lzh")
        self.before = digest(self.source)

    def existing(self, *names):
        for name in names:
            with open(self.path(name), "wb") as f:
                f.write(OLD)

    def assertCutWhole(self, names):
        """The subfiles together hold the source's members, each once."""
        got = {}
        for name in names:
            part = lhasa_members(self.path(name), self.path("x/" + name))
            self.assertFalse(set(part) & set(got))
            got.update(part)
        self.assertEqual(got, lhasa_members(self.source, self.path("x/source")))
        shutil.rmtree(self.path("x"))



class Prompt(PromptTest):
    def assertTerminalLeftNormal(self, screen, final_mode, mode):
        self.assertEqual(final_mode, mode, "terminal mode not restored")
        cursor = [screen.rfind(HIDE), screen.rfind(SHOW)]
        self.assertGreater(cursor[1], cursor[0], "cursor left hidden")

    def test_answers(self):
        q = question("DAY2.LZH")
        # keys typed, questions seen, exit code, DAY2 replaced
        cases = [
            ([b"y"], 1, 0, True),
            ([b"Y"], 1, 0, True),
            ([b"g"], 1, 0, True),
            ([b"x", b"y"], 2, 0, True),        # no answer: asked again
            ([b"\x1b[A", b"y"], 2, 0, True),   # an arrow key is one key, no answer
            ([b"\x1bOP", b"5", b"Y"], 3, 0, True),
            ([b"x\x1b[G", b"", b"n"], 3, 0, False),  # keypad 5 after a key: no G
            ([b"n"], 1, 0, False),
            ([b"N"], 1, 0, False),
            ([b" ", b"\r", b"n"], 3, 0, False),
            # with the line end that expect and pexpect send after a key
            ([b"y\r"], 1, 0, True),
            ([b"g\n"], 1, 0, True),
            ([b"x\r\n", b"N\r\n"], 2, 0, False),
        ]
        for keys, asked, code, replaced in cases:
            with self.subTest(keys=keys):
                for name in os.listdir(self.work):
                    if name.startswith("DAY"):
                        os.remove(self.path(name))
                self.existing("DAY2.LZH")
                rc, screen, _, final, mode = run_on_tty(["month", "DAY", "3000"], self.work, keys, q)
                self.assertEqual(rc, code, screen)
                self.assertEqual(screen.count(q), asked, screen)
                answer = keys[-1][:1]
                # The answer is echoed behind the question, then an empty line.
                self.assertIn(q + answer + b"\n\n", screen)
                for key in keys[:-1]:
                    shown = key[:1] if key and 0x20 <= key[0] <= 0x7E else b""
                    self.assertIn(q + shown + q, screen)
                # The cursor is normal while the question waits.
                before_q = screen[:screen.find(q)]
                self.assertGreater(before_q.rfind(SHOW), before_q.rfind(HIDE))
                self.assertIn(CLEAR, screen)
                self.assertTerminalLeftNormal(screen, final, mode)
                self.assertTrue(os.path.exists(self.path("DAY1.LZH")))
                if replaced:
                    self.assertCutWhole(["DAY1.LZH", "DAY2.LZH"])
                    self.assertTrue(screen.endswith(b" bytes\n" + SHOW), screen[-80:])
                else:
                    self.assertEqual(self.read("DAY2.LZH"), OLD)
                    self.assertTrue(screen.endswith(q + answer + b"\n\n" + STOPPED_AT_DAY2),
                                    screen[-80:])
                self.assertSourceUnchanged(self.source, self.before)

    def test_keys_that_come_in_one_read_ask_again_but_answer_nothing(self):
        q = question("DAY2.LZH")
        # what one write brings, what the screen shows then; an n typed
        # alone answers after it
        cases = [
            (b"xn", q + b"x" + q + b"n" + q),
            (b"\x1b[An", q + q + b"n" + q),  # a key after a sequence is kept
            (b"x\x1b[1;5Cn", q + b"x" + q + q + b"n" + q),
            (b"\x1bOPx\x1b\x1b[Gn", q + q + b"x" + q + q + b"n" + q),  # ESC ESC [ G: one
            (b"gy", q + b"g" + q + b"y" + q),
        ]
        for keys, shown in cases:
            with self.subTest(keys=keys):
                for name in os.listdir(self.work):
                    if name.startswith("DAY"):
                        os.remove(self.path(name))
                self.existing("DAY2.LZH")
                rc, screen, _, final, mode = run_on_tty(["month", "DAY", "3000"], self.work,
                                                        [keys, b"n"], q)
                self.assertEqual(rc, 0, screen)
                self.assertTrue(screen.endswith(shown + b"n\n\n" + STOPPED_AT_DAY2), screen)
                self.assertEqual(screen.count(q), shown.count(q))
                self.assertEqual(self.read("DAY2.LZH"), OLD)
                self.assertEqual(final, mode)

    def test_g_replaces_every_later_subfile_unasked(self):
        self.source = self.copy_fixture("lzh", "many.lzh")
        self.existing("MANY2.LZH", "MANY3.LZH", "MANY5.LZH")
        prompt = b"exists, overwrite(Y/N/G)?"
        rc, screen, _, final, mode = run_on_tty(["many.lzh", "10000"], self.work, [b"g"], prompt)
        self.assertEqual(rc, 0, screen)
        self.assertEqual(screen.count(prompt), 1, screen)
        self.assertIn(question("MANY2.LZH") + b"g\n\n", screen)
        self.assertCutWhole([f"MANY{n}.LZH" for n in range(1, 8)])
        self.assertTerminalLeftNormal(screen, final, mode)

    def test_y_asks_again_for_the_next_existing_subfile(self):
        self.existing("MANY2.LZH", "MANY5.LZH")
        self.copy_fixture("lzh", "many.lzh")
        prompt = b"exists, overwrite(Y/N/G)?"
        rc, screen, _, _, _ = run_on_tty(["many.lzh", "10000"], self.work, [b"y", b"n"], prompt)
        self.assertEqual(rc, 0, screen)
        self.assertIn(question("MANY2.LZH") + b"y\n\n", screen)
        self.assertIn(question("MANY5.LZH") + b"n\n\n", screen)
        self.assertEqual(self.read("MANY5.LZH"), OLD)
        self.assertFalse(os.path.exists(self.path("MANY6.LZH")))
        self.assertEqual(screen.count(prompt), 2, screen)

    def test_interrupt_at_the_question_restores_the_terminal(self):
        self.existing("DAY2.LZH")
        rc, screen, _, final, mode = run_on_tty(
            ["month", "DAY", "3000"], self.work, [b"\x03"], question("DAY2.LZH"))
        self.assertEqual(rc, -2, screen)  # ended by SIGINT
        self.assertEqual(final, mode, "terminal mode not restored")
        self.assertEqual(self.read("DAY2.LZH"), OLD)

    def test_piped_output_is_plain_and_the_question_reaches_the_terminal(self):
        self.existing("DAY2.LZH")
        q = question("DAY2.LZH")
        rc, screen, out, final, mode = run_on_tty(
            ["month", "DAY", "3000"], self.work, [b"x", b"y"], q, stdout_pipe=True)
        self.assertEqual(rc, 0, screen)
        self.assertNotIn(b"\x1b", out)
        self.assertEqual(out.count(q), 2)
        self.assertNotIn(b"\x1b", screen)
        # The line ends after the answer reach the terminal too.
        self.assertEqual(screen, q + b"x" + q + b"y\n\n")
        self.assertEqual(final, mode)
        self.assertCutWhole(["DAY1.LZH", "DAY2.LZH"])

    def test_fatal_check_on_the_terminal(self):
        rc, screen, _, final, mode = run_on_tty(["nothere.lzh", "720K"], self.work, [], b"")
        self.assertEqual(rc, 3)
        self.assertEqual(screen, b'arcut: cannot open "nothere.lzh"\n'
                                 b"\nError ->  fp!=NULL\nCould not open source file\n"
                                 b"error: No such file or directory\n" + SHOW +
                                 b"Abnormal program termination\r\n")
        self.assertEqual(final, mode)


class KeysCutInTwo(PromptTest):
    """The bytes of one key split across reads of the terminal: a paste longer
    than one read, a slow line. What completes a sequence within a moment is
    part of it; what comes later is a key of its own."""

    def test_a_sequence_split_across_reads_is_still_one_key(self):
        q = question("DAY2.LZH")
        # (pause before, bytes) typed in turn, questions then shown, the key
        # typed after them or None, DAY2 replaced
        cases = [
            ([(0, b"x" * 62 + b"\x1b[G")], 64, b"n", False),  # the read takes 64
            ([(0, b"\x1b["), (0.001, b"G")], 2, b"n", False),  # keypad 5
            ([(0, b"\x1bO"), (0.15, b"y")], 2, b"n", False),  # application keypad 9
            # never completed: no key, and no question; a key a while after it answers
            ([(0, b"\x1b[1;5"), (2.5, b"y")], 1, None, True),
            ([(0, b"\x1bO"), (2.5, b"y")], 1, None, True),
        ]
        for chunks, asked, then, replaced in cases:
            with self.subTest(chunks=chunks):
                for name in os.listdir(self.work):
                    if name.startswith("DAY"):
                        os.remove(self.path(name))
                self.existing("DAY2.LZH")
                s = Session(["month", "DAY", "3000"], self.work)
                self.addCleanup(s.close)
                s.wait_text(q)
                s.wait_key_mode()
                for pause, data in chunks:
                    time.sleep(pause)
                    s.type(data)
                if then is not None:
                    s.wait_for(lambda: s.raw.count(q) == asked, f"{asked} questions")
                    s.type(then)
                self.assertEqual(s.finish(), 0, s.raw)
                self.assertEqual(s.raw.count(q), asked, s.raw)
                answer = then or chunks[-1][1]
                self.assertIn(q + answer + b"\n\n", s.raw)
                self.assertEqual(termios.tcgetattr(s.slave), s.mode)
                if replaced:
                    self.assertCutWhole(["DAY1.LZH", "DAY2.LZH"])
                else:
                    self.assertEqual(self.read("DAY2.LZH"), OLD)


class Replies(PromptTest):
    """What a key sends as one sequence, what a terminal sends as a reply or a
    mouse report (often after the program that asked has ended, with its
    modes left on) and a paste reach the question as they come: whole, in
    pieces, many at once. None of them answers, however many letters it
    holds; a key's sequence asks again, as a key does, and the others ask
    nothing."""

    def test_sequences_replies_reports_and_pastes_are_no_answer(self):
        q = question("MANY2.LZH")
        # what it is, pieces typed `gap` seconds apart, the questions they
        # ask again, whether they end cut short (and then a second's
        # bytes after them are no answer either)
        cases = [
            ("a colour reply", [b"\x1b]11;rgb:0/0/0\x07"], 0.1, 0, False),
            ("a held keypad 5: more than a read takes", [b"\x1b[G" * 43], 0.1, 43, False),
            ("Alt+keypad 5 on the console", [b"\x1b\x1b[G"], 0.1, 1, False),
            ("Alt+SS3 y", [b"\x1b\x1bOy"], 0.1, 1, False),
            ("an APC reply", [b"\x1b_Gi=31;OK\x1b\\"], 0.1, 0, False),
            ("a DCS reply holding a y", [b"\x1bP>|xterm(367)y\x1b\\"], 0.1, 0, False),
            ("a device attributes reply", [b"\x1b[?64;1;2c"], 0.1, 0, False),
            ("a DECRPM reply", [b"\x1b[?2004;2$y"], 0.1, 0, False),
            ("8-bit CSI", [b"\x9bG"], 0.1, 1, False),
            ("Ctrl+keypad 5 in six pieces, 500 ms in all", [b"\x1b", b"[", b"1", b";", b"5", b"G"],
             0.1, 1, False),
            ("a colour reply in six pieces", [b"\x1b]1", b"1;r", b"gb:", b"0/", b"0/0", b"\x07"],
             0.1, 0, False),
            ("O in Cyrillic (D0 9E) and s with cedilla (C5 9F): no PM, no APC",
             [b"\xd0\x9e\xc5\x9f"], 0.1, 2, False),
            # X10 mouse reports: button, column and row, each 32 more
            ("a click at column 39 (G)", [b"\x1b[M G%"], 0.1, 0, False),
            ("a release at column 71 (g)", [b"\x1b[M#g%"], 0.1, 0, False),
            ("a click whose row (G) comes in a read of its own", [b"\x1b[M %", b"G"], 0.1, 0, False),
            ("mode 1005: column 200 in UTF-8, row 39 (G)", [b"\x1b[M \xc3\xa8G"], 0.1, 0, False),
            ("mode 1005 in two pieces, row 71 (g)", [b"\x1b[M \xc3", b"\xa8g"], 0.1, 0, False),
            ("an SGR mouse report", [b"\x1b[<0;71;5M"], 0.1, 0, False),
            # bracketed pastes (mode 2004)
            ("a pasted g", [b"\x1b[200~g\x1b[201~"], 0.1, 0, False),
            ("a pasted y in three pieces", [b"\x1b[200~", b"y", b"\x1b[201~"], 0.1, 0, False),
            ("a paste holding ESC and an arrow", [b"\x1b[200~\x1b\x1b[Ay\x1b[201~"], 0.1, 0, False),
            ("a paste whose end is lost", [b"\x1b[200~y"], 0.1, 0, True),
            # replies split on a slow line, their rest 400 ms later
            ("a colour reply's rest", [b"\x1b]11;r", b"gb:0/0/0\x07"], 0.4, 0, True),
            ("a DECRPM reply's rest", [b"\x1b", b"[?2004;2$y"], 0.4, 0, True),
            ("a DECRPM reply's last byte", [b"\x1b[?2004;2$", b"y"], 0.4, 0, True),
        ]
        for what, pieces, gap, again, cut_short in cases:
            with self.subTest(what):
                for name in os.listdir(self.work):
                    if name.startswith("MANY"):
                        os.remove(self.path(name))
                self.existing("MANY2.LZH", "MANY5.LZH")
                self.copy_fixture("lzh", "many.lzh")
                s = Session(["many.lzh", "10000"], self.work)
                self.addCleanup(s.close)
                s.wait_text(q)
                s.wait_key_mode()
                for i, piece in enumerate(pieces):
                    if i:
                        time.sleep(gap)
                    s.type(piece)
                # Then a key alone, which asks again, once the pieces are
                # taken, or past the second after a sequence cut short.
                time.sleep(2 if cut_short else 0.1)
                s.type(b"x")
                asked = 1 + again + 1
                s.wait_for(lambda: s.raw.count(q) == asked, f"{asked} questions")
                s.wait_key_mode()
                s.type(b"n")
                self.assertEqual(s.finish(), 0, s.raw)
                self.assertEqual(s.raw.count(q), asked, s.raw)
                stopped = (b'arcut: stopped at "MANY2.LZH"; "MANY1.LZH" is of this cut\n'
                           b'arcut: 2 files of an earlier cut are no part of this one:'
                           b' "MANY2.LZH" "MANY5.LZH"\n')
                self.assertTrue(s.raw.endswith(q + b"x" + q + b"n\n\n" + stopped), s.raw[-200:])
                self.assertEqual(self.read("MANY2.LZH"), OLD)
                self.assertEqual(self.read("MANY5.LZH"), OLD)
                self.assertTrue(lhasa_members(self.path("MANY1.LZH"), self.path("x")))
                shutil.rmtree(self.path("x"))
                self.assertFalse(os.path.exists(self.path("MANY3.LZH")))


class OnlyKeysTypedAtTheQuestion(PromptTest):
    """What was typed before the question appeared, and a stream of bytes
    that goes on behind a key, do not answer it."""

    def test_a_key_typed_before_the_question_is_discarded(self):
        self.existing("DAY2.LZH")
        q = question("DAY2.LZH")
        with Session(["month", "DAY", "3000"], self.work, hold_at=1000) as s:
            s.wait_held()  # copying DAY1.LZH, the terminal in the shell's mode
            s.type(b"g\r")
            s.wait_for(lambda: s.pending_input() == 2, "the typed line in the terminal's queue")
            s.release()
            s.wait_text(q)
            s.wait_key_mode()
            s.type(b"x")
            s.wait_for(lambda: s.raw.count(q) == 2, "the question asked again")
            s.type(b"n")
            self.assertEqual(s.finish(), 0, s.raw)
            self.assertTrue(s.raw.endswith(q + b"x" + q + b"n\n\n" + STOPPED_AT_DAY2), s.raw)
        self.assertEqual(self.read("DAY2.LZH"), OLD)

    def test_a_key_before_an_endless_string_is_taken_at_once(self):
        """y ESC P, then 64 bytes every 20 ms for 3 s: the y came with other
        bytes and answers nothing, but it is taken (echoed, the question
        asked again) within a second, not when the stream stops."""
        self.existing("DAY2.LZH")
        q = question("DAY2.LZH")
        with Session(["month", "DAY", "3000"], self.work) as s:
            s.wait_text(q)
            s.wait_key_mode()
            started = time.monotonic()
            s.type(b"y\x1bP")
            taken = None
            while time.monotonic() - started < 3:
                s.type(b"g" * 64)
                s.pump(0.02)
                if taken is None and s.raw.count(q) == 2:
                    taken = time.monotonic() - started
            self.assertIsNotNone(taken, "the y not taken while the stream went on")
            self.assertLess(taken, 1, "the y taken only when the stream stopped")
            time.sleep(2)  # the string cut short by the silence, and the second after it
            s.type(b"n")
            self.assertEqual(s.finish(), 0, s.raw)
            self.assertTrue(s.raw.endswith(q + b"y" + q + b"n\n\n" + STOPPED_AT_DAY2), s.raw[-300:])
        self.assertEqual(self.read("DAY2.LZH"), OLD)


class LoginTerminal(PromptTest):
    """The terminal in the mode a login gives it, echo on, where the other
    tests' quiet terminals would hide a key shown twice: the program's echo
    is the only one."""

    def test_each_key_shows_once(self):
        self.existing("DAY2.LZH")
        q = question("DAY2.LZH")
        on_screen = q.replace(b"\n", b"\r\n")
        with Session(["month", "DAY", "3000"], self.work, login=True) as s:
            for flag in (termios.ECHO, termios.ICANON, termios.ISIG):
                self.assertTrue(s.mode[3] & flag)
            for asked, key in enumerate([b"x", b"\x1b[A", b"n"], 1):
                s.wait_for(lambda: s.raw.count(on_screen) == asked, f"{asked} questions")
                s.wait_key_mode()
                s.type(key)
            self.assertEqual(s.finish(), 0, s.raw)
            shown = q + b"x" + q + q + b"n\n\n" + STOPPED_AT_DAY2
            self.assertTrue(s.raw.endswith(shown.replace(b"\n", b"\r\n")), s.raw[-200:])
            self.assertEqual(termios.tcgetattr(s.slave), s.mode)
        self.assertEqual(self.read("DAY2.LZH"), OLD)


class NoTerminal(PromptTest):
    """Without a controlling terminal the answer comes from the standard input."""

    def run_detached(self, stdin):
        self.existing("DAY2.LZH")
        if os.path.exists(self.path("DAY1.LZH")):
            os.remove(self.path("DAY1.LZH"))
        return subprocess.run([ARCUT, "month", "DAY", "3000"], cwd=self.work, input=stdin,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              start_new_session=True, timeout=WAIT)

    def test_end_of_input_is_no_answer(self):
        p = self.run_detached(b"")
        self.assertEqual(p.returncode, 1)
        self.assertEqual(p.stderr, b'arcut: no answer to the question; "DAY2.LZH" left as it is\n')
        self.assertEqual(p.stdout.count(question("DAY2.LZH")), 1)
        self.assertNotIn(b"\x1b", p.stdout)
        self.assertEqual(self.read("DAY2.LZH"), OLD)
        self.assertTrue(os.path.exists(self.path("DAY1.LZH")))

    def test_answers_on_stdin(self):
        # keypad 5 (ESC [ G) is one key and no answer, here as on a terminal
        for stdin, asked, replaced in [(b"y\n", 1, True), (b"x\nn", 3, False),
                                       (b"\x1b[Gn", 2, False), (b"\x1bOGn", 2, False),
                                       (b"\x1b[1;5\x01Gn", 2, False),
                                       (b"\x1b]11;rgb:0/0/0\x07n", 1, False),
                                       (b"\x1b[M G%n", 1, False), (b"yn", 1, True),
                                       (b"\xd0\x9e\x9bGn", 3, False)]:
            with self.subTest(stdin=stdin):
                p = self.run_detached(stdin)
                self.assertEqual(p.returncode, 0, p.stderr)
                self.assertEqual(p.stdout.count(question("DAY2.LZH")), asked)
                if replaced:
                    self.assertCutWhole(["DAY1.LZH", "DAY2.LZH"])
                else:
                    self.assertEqual(self.read("DAY2.LZH"), OLD)
                self.assertSourceUnchanged(self.source, self.before)

    def test_input_after_the_answer_stays_for_the_next_reader(self):
        self.existing("DAY2.LZH")
        p = subprocess.run(["sh", "-c", '"$0" month DAY 3000 >/dev/null; cat', ARCUT],
                           cwd=self.work, input=b"y\x1b[Grest", stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, start_new_session=True, timeout=WAIT)
        self.assertEqual(p.stdout, b"\x1b[Grest", p.stderr)


if __name__ == "__main__":
    unittest.main()
