"""The lines of our own, which tell a user what the program's other texts
leave to guess, a table for each kind: how the command line was read, the
reason of a refusal for a run whose standard output goes to a log, what a
file with another extension really is, the damage a scan found, and the
files that an earlier cut left beside a new one. Each run is driven as a
user's shell drives it, piped or on a terminal, and its whole standard
error is compared. The words of each line are spelt here once, for the
other files' whole runs too; the remedies' commands are run in
test_diagnostics."""

import os
import random
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import clitest  # noqa: E402
from clitest import ARCUT, WorkDirTest, digest, fixture, read, report, tool  # noqa: E402
from terminal import Session  # noqa: E402

EXAMPLES = os.path.join(os.path.dirname(__file__), "..", "..", "examples")
ERANGE_REPORT = ("\nError ->  hsize==0xEA60\nARJ main header file is corrupt\n"
                 "error: Numerical result out of range\n" + clitest.ABNORMAL)
COMPLETIONS = (".LZH", ".lzh", ".ARJ", ".arj", ".ZIP", ".zip")
KEYWORDS = "only digits count, or one of 1.44M 1.4M 1.2M 720K 360K"


# How the command line was read.
def zero(text):
    """The line before the usage text of a size that reads as 0."""
    return f'arcut: size "{text}" read as 0 bytes, which is no size: {KEYWORDS}\n'


def unit(text, size):
    """The line that a size with a unit gives."""
    return f'arcut: size "{text}" read as {size} {"byte" if size == 1 else "bytes"}: {KEYWORDS}\n'


def cut32(text):
    return f'arcut: size "{text}" cut to 4294967295 bytes, the most the formats hold\n'


def ignored(*args):
    return ("arcut: with four or more arguments no prefix is used; ignored: "
            + " ".join(f'"{a}"' for a in args) + "\n")


def folder(prefix):
    """The line for a TargetPrefix that names a folder without its '/'."""
    return (f'arcut: the TargetPrefix "{prefix}" is a folder, but without a final "/" the '
            f'subfiles go beside it, not into it; "{prefix}/" puts them in the folder\n')


def no_options(prefix):
    return (f'arcut: no options are taken: "{prefix}" is the TargetPrefix, the start of the '
            "subfiles' names\n")


def unopened(name):
    """The line before a source that does not open: the name, or every
    completion of a name without extension, in the order tried."""
    if "." in os.path.basename(name):
        return f'arcut: cannot open "{name}"\n'
    return "arcut: cannot open any of " + " ".join(f'"{name}{e}"' for e in COMPLETIONS) + "\n"


# The reasons of the refusals, told for a log.
def negative(text):
    return f'arcut: nothing written: the size "{text}" is negative\n'


def needs(member, size):
    return f'arcut: nothing written: "{member}" needs subfiles of at least {size} bytes\n'


def one_member(name):
    return f'arcut: nothing written: "{name}" has one member, and a subfile holds whole members\n'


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


class CommandLineNotes(WorkDirTest):
    """How the command line was read, told before a cut that goes on: a size
    with a unit, the arguments ignored, a TargetPrefix like an option or one
    that names a folder without its final '/'; nothing where the subfiles go
    where the prefix says."""

    def test_each_note_before_the_cut(self):
        cases = [
            (["15000K"], unit("15000K", 15000)),
            (["My", "Mail/", "15000"], ignored("My", "Mail/")),
            (["a\x1bb", "", "c d", "15000B"], unit("15000B", 15000) + ignored("a?b", "", "c d")),
            (["mail", "15000"], folder("mail")),
            (["post", "15000"], folder("post")),  # a link to a folder
            (["out/mail.d", "15000"], folder("out/mail.d")),
            (["-d", "15000"], no_options("-d")),
            (["-s", "15000"], no_options("-s") + folder("-s")),  # an option's name, a folder
            (["mail/", "15000"], ""),
            ([".", "15000"], ""),
            (["out/..", "15000"], ""),
        ]
        for args, told in cases:
            with self.subTest(args=args):
                work = os.path.join(self.work, str(len(os.listdir(self.work))))
                for made in ("mail", "out/mail.d", "-s"):
                    os.makedirs(os.path.join(work, made))
                os.symlink("mail", os.path.join(work, "post"))
                shutil.copyfile(fixture("zip", "varied.zip"), os.path.join(work, "photos.zip"))
                r = self.arcut("photos.zip", *args, cwd=work)
                self.assertEqual((r.code, r.err), (0, told), r.out)


class DamageLines(WorkDirTest):
    """A damaged source ends in its check before any subfile is written,
    after a line that names the member and says what is wrong with it."""

    def changed(self, kind, name, at, value):
        data = bytearray(read(fixture(kind, name)))
        data[at:at + len(value)] = value
        return bytes(data)

    def test_each_damage_named_by_its_member(self):
        lzh = "LZH file has problems\n"
        pipe = bytearray(read(fixture("zip", "pipe.zip")))
        # notes.txt at 164, its data of 595 bytes 67 bytes in, the descriptor's
        # CRC-32 behind its signature
        pipe[164 + 67 + 595 + 4] ^= 0x01
        cases = [
            # notes.txt's level-2 header size at 119 raised by 0x7F00
            ("a level-2 header size past the end", "lzh", self.changed("lzh", "level2.lzh", 120,
                                                                       b"\x7f"),
             "!feof(fp)", lzh, 'member 2 ("notes.txt", at offset 119) runs past the end of the '
             "source, which is cut short"),
            # Cut inside the last member's data: formerly subfiles until a
            # read error.
            ("a member past the end", "lzh", read(fixture("lzh", "varied.lzh"))[:26000],
             "!feof(fp)", lzh, 'member 9 ("notes.txt", at offset 24848) runs past the end of '
             "the source, which is cut short"),
            ("a level-1 extended header past C", "lzh",
             self.changed("lzh", "varied.lzh", 7, b"\x02\0\0\0"), "extsize<=C", lzh,
             'member 1 ("tiny.txt", at offset 0) has extended headers that run past its packed '
             "size"),
            ("a level-3 extended header past the header size", "lzh",
             self.changed("lzh", "level3.lzh", 24, b"\x33"), "extsize<=hsize", lzh,
             'member 1 ("tiny.txt", at offset 0) has extended headers that run past its header '
             "size"),
            ("a level-2 extended header too short", "lzh",
             self.changed("lzh", "level2.lzh", 24, b"\x02"), "extsize>=3", lzh,
             "member 1 (at offset 0) has an extended header of 2 bytes, too short for its type "
             "and the next one's size"),
            ("an unknown level", "lzh", self.changed("lzh", "two.lzh", 2093 + 20, b"\x07"),
             "level<=3", lzh,
             "member 2 (at offset 2093) has a header of level 7; LZH headers are of level 0 to 3"),
            ("a streamed member's descriptor", "zip", bytes(pipe), "1==0", "ZIP file is damaged\n",
             'member "notes.txt": its data descriptor and its central directory header differ '
             "in CRC-32 or sizes"),
        ]
        for what, kind, data, expr, msg, told in cases:
            with self.subTest(what):
                name = "BAD." + kind.upper()
                source = self.write_bytes(name, data)
                before = digest(source)
                r = self.arcut(name, 13000)
                self.assertEqual((r.code, r.err), (3, f"arcut: {told}\n" +
                                                   report(expr, msg, "Error 0")), r.out)
                self.assertNotIn("...writing file", r.out)
                self.assertEqual(os.listdir(self.work), [name])
                self.assertSourceUnchanged(source, before)
                os.remove(source)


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
        (["month.lzh", "-5"], negative("-5")),
        (["month.lzh", "30000"], needs("receipt1.jpg", 39989)),
        (["one.zip", "1000"], one_member("one.zip")),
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
            ("shifted.lha", b" " + read(fixture("lzh", "varied.lzh")),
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
