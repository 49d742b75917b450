"""The lines of our own that tell a user what the Parts' texts leave to guess:
the files that an earlier cut left beside a new one, the reason of a refusal
for a run whose standard output goes to a log, and what a file with another
extension really is. Each run is driven as a user's shell drives it, piped or
on a terminal, and its whole standard error is compared."""

import os
import random
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import clitest  # noqa: E402
from clitest import ARCUT, WorkDirTest, digest, fixture, tool  # noqa: E402
from terminal import Session  # noqa: E402

EXAMPLES = os.path.join(os.path.dirname(__file__), "..", "..", "examples")
ERANGE_REPORT = ("\nError ->  hsize==0xEA60\nARJ main header file is corrupt\n"
                 "error: Numerical result out of range\n" + clitest.ABNORMAL)


def answered(args, cwd, answers):
    """arcut without a terminal, its questions answered on the standard input
    (echo G | setsid arcut ...)."""
    proc = subprocess.run([ARCUT] + [str(a) for a in args], cwd=cwd, input=answers,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True,
                          timeout=120)
    return proc.returncode, proc.stdout.decode("latin-1"), proc.stderr.decode("latin-1")


def earlier(*names, more=0):
    count = len(names) + more
    head = f"{count} files of an earlier cut are no part" if count > 1 else \
        "1 file of an earlier cut is no part"
    shown = " ".join(f'"{n}"' for n in names)
    return f"arcut: {head} of this one: {shown}" + (f" and {more} more" if more else "") + "\n"


class EarlierCut(WorkDirTest):
    def setUp(self):
        super().setUp()
        shutil.copyfile(os.path.join(EXAMPLES, "month.lzh"), self.path("month.lzh"))

    def digests(self, names):
        return {n: digest(self.path(n)) for n in names}

    def test_a_second_cut_into_fewer_subfiles_names_the_first_ones_left(self):
        self.assertEqual(self.arcut("month.lzh", 200000).code, 0)
        old = self.digests(["MONTH3.LZH", "MONTH4.LZH"])
        code, out, err = answered(["month.lzh", 400000], self.work, b"G")
        self.assertEqual((code, err),
                         (0, earlier("MONTH3.LZH", "MONTH4.LZH")), out)
        self.assertEqual(self.digests(old), old)  # named, never removed
        # A third cut that writes all four again leaves nothing of another.
        code, out, err = answered(["month.lzh", 200000], self.work, b"G")
        self.assertEqual((code, err), (0, ""), out)

    def test_answer_N_says_where_the_cut_stopped(self):
        self.assertEqual(self.arcut("month.lzh", 200000).code, 0)
        cases = [
            # (removed before the run, where N is answered, the lines)
            ([], "MONTH1.LZH", 'arcut: stopped at "MONTH1.LZH"; nothing of this cut was written\n'
             + earlier("MONTH1.LZH", "MONTH2.LZH", "MONTH3.LZH", "MONTH4.LZH")),
            (["MONTH1.LZH"], "MONTH2.LZH",
             'arcut: stopped at "MONTH2.LZH"; "MONTH1.LZH" is of this cut\n'
             + earlier("MONTH2.LZH", "MONTH3.LZH", "MONTH4.LZH")),
            (["MONTH1.LZH", "MONTH2.LZH"], "MONTH3.LZH",
             'arcut: stopped at "MONTH3.LZH"; "MONTH1.LZH" to "MONTH2.LZH" are of this cut\n'
             + earlier("MONTH3.LZH", "MONTH4.LZH")),
        ]
        for removed, asked, told in cases:
            with self.subTest(asked=asked):
                for name in removed:
                    os.remove(self.path(name))
                before = digest(self.path(asked))
                code, out, err = answered(["month.lzh", 200000], self.work, b"N")
                self.assertEqual((code, err), (0, told), out)
                self.assertTrue(out.endswith(clitest.question(asked).decode() + "N\n\n"), out)
                self.assertEqual(digest(self.path(asked)), before)

    def test_names_as_formed_at_every_width_and_no_others(self):
        rng = random.Random(24)
        os.mkdir(self.path("m"))
        for i in range(30):
            with open(self.path(f"m/f{i:02d}.bin"), "wb") as f:
                f.write(rng.randbytes(1000))
        tool(["zip", "-q", "-0", "../MONTHLY.ZIP"] + sorted(os.listdir(self.path("m"))),
             cwd=self.path("m"))
        self.assertEqual(self.arcut("MONTHLY.ZIP", 1200).code, 0)  # MONTHL01 to MONTHL30
        self.assertTrue(os.path.exists(self.path("MONTHL30.ZIP")))
        # Named like subfiles, but not as this prefix and extension form them.
        decoys = ["MONTHL31.zip", "MONTHLY1.ZIP.bak", "MONTHLYX.ZIP", "MONTH01.ZIP",
                  "MONTHL00.ZIP", "MONTHLY01.ZIP", "MONTHL1.ZIP", "monthl02.ZIP"]
        for name in decoys:
            self.write_bytes(name, b"not a subfile")
        # The width of one digit keeps the seven characters of the prefix.
        self.write_bytes("MONTHLY9.ZIP", b"an old subfile")
        code, out, err = answered(["MONTHLY.ZIP", 12000], self.work, b"G")
        self.assertEqual(out.count("...writing file MONTHLY"), 3, out)  # MONTHLY1 to MONTHLY3
        # Ten names, the narrower width first.
        shown = ["MONTHLY9.ZIP"] + [f"MONTHL{n:02d}.ZIP" for n in range(1, 10)]
        self.assertEqual((code, err), (0, earlier(*shown, more=21)))
        # A prefix that ends in a digit: ABCDEF12 reads as ABCDEF1 with 2 and as
        # ABCDEF with 12, and a name this run wrote is its own at either width.
        os.mkdir(self.path("d"))
        shutil.copyfile(self.path("MONTHLY.ZIP"), self.path("d/abcdef1x.zip"))
        for size in [12000, 1200]:  # ABCDEF11 to ABCDEF13, then ABCDEF01 to ABCDEF30
            code, out, err = answered(["abcdef1x.zip", size], self.path("d"), b"G")
            self.assertEqual((code, err), (0, ""), out)
        # The names that are no part of the cut into three stay named: this
        # run's width first, so ABCDEF14 to ABCDEF19 read as 4 to 9.
        code, out, err = answered(["abcdef1x.zip", 12000], self.path("d"), b"G")
        shown = [f"ABCDEF{n}.ZIP" for n in range(14, 20)] + [f"ABCDEF0{n}.ZIP" for n in range(1, 5)]
        self.assertEqual((code, err), (0, earlier(*shown, more=17)), out)

    def test_in_the_prefix_directory(self):
        os.mkdir(self.path("out"))
        self.assertEqual(self.arcut("month.lzh", "out/day", 200000).code, 0)
        code, out, err = answered(["month.lzh", "out/day", 400000], self.work, b"G")
        self.assertEqual((code, err), (0, earlier("out/day3.LZH", "out/day4.LZH")), out)


class RefusalReasons(WorkDirTest):
    """Each refusal's text stays on the standard output; its reason follows
    on the standard error when that output is no terminal."""

    def setUp(self):
        super().setUp()
        shutil.copyfile(os.path.join(EXAMPLES, "month.lzh"), self.path("month.lzh"))
        shutil.copyfile(fixture("zip", "one.zip"), self.path("one.zip"))
        shutil.copyfile(os.path.join(EXAMPLES, "month.lzh"), self.path("DAY1.LZH"))
        self.write_bytes("notes.txt", b"some notes\n")
        with open(self.path("big.lzh"), "wb") as f:
            f.truncate(4294967296)  # sparse

    CASES = [
        (["month.lzh", "-5"], 'arcut: nothing written: the size "-5" is negative\n'),
        (["month.lzh", "30000"],
         'arcut: nothing written: "receipt1.jpg" needs subfiles of at least 39989 bytes\n'),
        (["one.zip", "1000"],
         'arcut: nothing written: "one.zip" has one member, and a subfile holds whole members\n'),
        (["DAY1.LZH", "DAY", "100000"],
         'arcut: nothing written: subfile "DAY1.LZH" would be the source itself\n'),
        (["big.lzh", "720K"], 'arcut: nothing written: "big.lzh" has 4294967296 bytes, and the '
         "formats count to 4294967295\n"),
    ]
    # Told on a terminal too: it says what the refusal's text does not.
    FORM = (["notes.txt", "720K"], 'arcut: the name ends in ".TXT", none of .LZH .ARJ .ZIP\n')

    def session(self, args, **kw):
        s = Session(args, self.work, **kw)
        self.addCleanup(s.close)
        return s

    def test_the_reason_in_a_log_and_on_the_terminal_beside_it(self):
        for args, reason in self.CASES + [self.FORM]:
            with self.subTest(args=args):
                before = sorted(os.listdir(self.work))
                piped = self.arcut(*args)
                self.assertEqual((piped.code, piped.err), (1, reason), piped.out)
                # arcut ... > log.txt: the terminal shows the reason alone.
                with open(self.path("log.txt"), "wb") as log:
                    s = self.session(args, stdout=log)
                    self.assertEqual(s.finish(), 1)
                self.assertEqual(s.raw, reason.encode())
                self.assertEqual(self.read("log.txt").decode("latin-1"), piped.out)
                os.remove(self.path("log.txt"))
                self.assertEqual(sorted(os.listdir(self.work)), before)

    def test_nothing_more_on_a_terminal(self):
        for args, reason in self.CASES + [self.FORM]:
            with self.subTest(args=args):
                piped = self.arcut(*args)
                s = self.session(args)
                self.assertEqual(s.finish(), 1)
                told = reason if (args, reason) == self.FORM else ""
                self.assertEqual(s.raw.decode("latin-1"), piped.out + told)


class Forms(WorkDirTest):
    """What the first bytes of a file with another extension show, told
    after the refusal; the lines with a command are run in test_diagnostics."""

    def test_what_the_bytes_show(self):
        cases = [
            ("tool.exe", b"MZ" + bytes(5000),
             '"tool.exe" is a program and holds no LZH, ARJ or ZIP archive in its first 128 KiB;'
             " if it extracts itself, extract its files and archive them again"),
            ("tool.bin", b"\x7fELF" + bytes(5000),
             '"tool.bin" is a program and holds no LZH, ARJ or ZIP archive in its first 128 KiB;'
             " if it extracts itself, extract its files and archive them again"),
            # The forms need their marks where the formats have them.
            ("shifted.lha", b" " + open(fixture("lzh", "varied.lzh"), "rb").read(),
             'the name ends in ".LHA", none of .LZH .ARJ .ZIP'),
            ("empty.dat", b"", 'the name ends in ".DAT", none of .LZH .ARJ .ZIP'),
            ("pk.dat", b"PK\x05\x06" + bytes(18), 'the name ends in ".DAT", none of .LZH .ARJ .ZIP'),
        ]
        for name, data, told in cases:
            with self.subTest(name=name):
                self.write_bytes(name, data)
                r = self.arcut(name, "720K")
                self.assertEqual((r.code, r.err), (1, f"arcut: {told}\n"), r.out)
                self.assertTrue(r.out.endswith("File cannot be sized!  Use a physical file "
                                               "splitting utility\n"), r.out)

    def test_the_report_after_the_self_extracting_line_keeps_its_error(self):
        shutil.copyfile(fixture("arj", "sfx.arj"), self.path("sfx.arj"))
        r = self.arcut("sfx.arj", "99999999999")
        self.assertEqual(r.code, 3)
        self.assertEqual(r.err, 'arcut: size "99999999999" cut to 4294967295 bytes, the most the '
                         'formats hold\narcut: "sfx.arj" is a self-extracting program with an ARJ '
                         f'archive in it; {clitest.remedy("arj", "sfx.arj", "plain")} makes a plain '
                         "archive arcut can cut\n"
                         + ERANGE_REPORT)


if __name__ == "__main__":
    unittest.main()
