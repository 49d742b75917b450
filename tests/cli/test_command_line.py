"""The command line as the user meets it: arguments, sizes, finding and naming
the source, the refusals and the fatal report, checked byte for byte; and the
host's standard streams (closed descriptors, a reader that goes away, one
file for both)."""

import os
import random
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from clitest import (ARCUT, WorkDirTest, byte_counts, cause, digest, fixture, report,  # noqa: E402
                     tool, tree_digests)
# The words of the lines of our own that these whole runs expect.
from test_own_lines import (cut32, ignored, negative, needs, one_member, unit,  # noqa: E402
                            unopened, zero)

TITLE = "ARCUT 2.5            Archive Cutter for LZH, ARJ and ZIP            1-18-94"
USAGE = "\n".join([
    "",
    TITLE,
    "Written by the arcut developers; members are copied, never recompressed.",
    "",
    "  This utility program will take an archive file (ZIP/LZH/ARJ) and break it",
    "up into smaller volumes.  You may specify the size of these smaller files.",
    "This is handy for backing up a large archive to a number of floppy",
    "diskettes.  The original file is left intact.  Each of the smaller files",
    "will be readable by the original archive program.  This program will work",
    "with archives created with LHA.EXE v2.13, ARJ.EXE v2.41, and PKZIP v2.04g. ",
    "",
    "Syntax:   ARCUT   SourceFile   [TargetPrefix]   MaxSize",
    "",
    "         SourceFile  = name of the archive to be broken up.",
    "       TargetPrefix  = the prefix of the files to be created.",
    "                     = default prefix is source name.",
    "             MaxSize = maximum size(in bytes) of each output file.",
    "                     = also accepts size: 1.44M, 720K, 1.2M, or 360K",
    "Examples:  ARCUT month.lzh day 720K  or  ARCUT month c:\\archive 1.44M",
    "       The first command would split up the file MONTH.LZH into smaller",
    "       files called: DAY1.LZH, DAY2.LZH, DAY3.LZH, DAY4.LZH... Each file",
    "       will be small enough to fit on a 720K floppy disk.",
]) + "\n"

ABNORMAL = "Abnormal program termination\r\n"
MISSING = ("\nError ->  fp!=NULL\nCould not open source file\n"
           "error: No such file or directory\n" + ABNORMAL)
INVALID = "Error: Invalid file size\n"


def searching(name):
    return f"\n...searching file {name}\n"


def nothing_to_do(name, size):
    return searching(name) + f"...sizing to {size} bytes\nNothing to do!\n"


def one_file(name):
    return (searching(name) + f"{name} only contains one file!\n"
            "File cannot be sized!  Use a physical file splitting utility\n")


def too_small(size):
    """varied.lzh as MONTH.LZH: its largest member is rand12k.bin."""
    return (searching("MONTH.LZH") + f"...sizing to {size} bytes\n"
            f"Error: Impossible to size archive to {size} bytes.\n"
            "MONTH.LZH contains a file, rand12k.bin, that is 12331 bytes compressed.\n"
            "Target file size must be at least 12332 bytes to accomodate this file.\n"
            f"If you require a {size} byte file size use a physical file splitting utility\n")


TOO_SMALL = needs("rand12k.bin", 12332)


VARIED_LZH = {"month.lzh": ("lzh", "varied.lzh")}
NOT_AN_ARCHIVE = b"not an archive at all\n"

# label, files present {path: fixture or bytes}, arguments, stdout, stderr, exit code
CASES = [
    ("no arguments", {}, [], USAGE, "", 0),
    ("one argument", VARIED_LZH, ["month.lzh"], USAGE, "", 0),
    ("one negative argument", {}, ["-5"], USAGE, "", 0),
    ("size 0", VARIED_LZH, ["month.lzh", "0"], USAGE, zero("0"), 0),
    ("size -0", VARIED_LZH, ["month.lzh", "-0"], USAGE, zero("-0"), 0),
    ("size abc", VARIED_LZH, ["month.lzh", "abc"], USAGE, zero("abc"), 0),
    ("size in hexadecimal", VARIED_LZH, ["month.lzh", "0x100000"], USAGE, zero("0x100000"), 0),
    ("size 0, no source", {}, ["nothere", "0"], USAGE, zero("0"), 0),
    ("negative size", VARIED_LZH, ["month.lzh", "-5"], INVALID, negative("-5"), 1),
    ("negative size, no source", {}, ["nothere", "-5"], INVALID, negative("-5"), 1),
    ("negative size, four arguments", {}, ["a.zip", "b", "c", "-1.44M"], INVALID,
     negative("-1.44M"), 1),
] + [
    (f"keyword {kw}", VARIED_LZH, ["month.lzh", kw], nothing_to_do("MONTH.LZH", size), "", 0)
    for kw, size in [("1.44M", 1457664), ("1.44m", 1457664), ("1.4M", 1457664),
                     ("1.4m", 1457664), ("720K", 730112), ("720k", 730112),
                     ("1.2M", 1213952), ("1.2m", 1213952), ("360K", 362496), ("360k", 362496)]
] + [
    ("1.44MB is no keyword", VARIED_LZH, ["month.lzh", "1.44MB"], too_small(1),
     unit("1.44MB", 1) + TOO_SMALL, 1),
    ("1.5M is no keyword", VARIED_LZH, ["month.lzh", "1.5M"], too_small(1),
     unit("1.5M", 1) + TOO_SMALL, 1),
    ("720KB is no keyword", VARIED_LZH, ["month.lzh", "720KB"], too_small(720),
     unit("720KB", 720) + TOO_SMALL, 1),
    ("an exponent", VARIED_LZH, ["month.lzh", "1e6"], too_small(1), unit("1e6", 1) + TOO_SMALL,
     1),
    ("a unit after the digits", VARIED_LZH, ["month.lzh", "100000K"],
     nothing_to_do("MONTH.LZH", 100000), unit("100000K", 100000), 0),
    ("a fraction", VARIED_LZH, ["month.lzh", "2.5G"], too_small(2), unit("2.5G", 2) + TOO_SMALL,
     1),
    ("a space after a keyword", VARIED_LZH, ["month.lzh", "720K "], too_small(720),
     unit("720K ", 720) + TOO_SMALL, 1),
    ("a unit shown as paths are", VARIED_LZH, ["month.lzh", "99999\x1b[2J"],
     nothing_to_do("MONTH.LZH", 99999), unit("99999?[2J", 99999), 0),
    ("a unit after 32 bits", VARIED_LZH, ["month.lzh", "99999999999MB"],
     nothing_to_do("MONTH.LZH", 4294967295),
     cut32("99999999999MB") + unit("99999999999MB", 4294967295), 0),
    # Only a run that goes on to a cut tells of the unit; a size of 0 is told
    # as such.
    ("a unit after 0", VARIED_LZH, ["month.lzh", "0K"], USAGE, zero("0K"), 0),
    ("a negative size with a unit", VARIED_LZH, ["month.lzh", "-5K"], INVALID, negative("-5K"),
     1),
    ("four arguments", VARIED_LZH, ["month.lzh", "My", "Mail/", "720K"],
     nothing_to_do("MONTH.LZH", 730112), ignored("My", "Mail/"), 0),
    ("five arguments, a unit and a control byte", VARIED_LZH,
     ["month.lzh", "a\x1bb", "", "c d", "100000B"], nothing_to_do("MONTH.LZH", 100000),
     unit("100000B", 100000) + ignored("a?b", "", "c d"), 0),
    ("three arguments ignore nothing", VARIED_LZH, ["month.lzh", "My", "720K"],
     nothing_to_do("MONTH.LZH", 730112), "", 0),
    ("size of 32 bits", VARIED_LZH, ["month.lzh", "4294967295"],
     nothing_to_do("MONTH.LZH", 4294967295), "", 0),
    ("size just above 32 bits", VARIED_LZH, ["month.lzh", "4294967296"],
     nothing_to_do("MONTH.LZH", 4294967295), cut32("4294967296"), 0),
    ("size far above 32 bits", VARIED_LZH, ["month.lzh", "99999999999999999999"],
     nothing_to_do("MONTH.LZH", 4294967295), cut32("99999999999999999999"), 0),
    ("leading spaces and plus", VARIED_LZH, ["month.lzh", "  +4000000000"],
     nothing_to_do("MONTH.LZH", 4000000000), "", 0),

    # Completion appends .LZH .lzh .ARJ .arj .ZIP .zip to the name as typed
    # and takes the first that opens. The losers hold something that would
    # show if they were taken.
    (".ARJ before .ZIP", {"MONTH.ARJ": ("arj", "varied.arj"), "MONTH.ZIP": ("zip", "varied.zip")},
     ["MONTH", "x", "720K"], nothing_to_do("MONTH.ARJ", 730112), "", 0),
    ("only .zip", {"month.zip": ("zip", "varied.zip")},
     ["month", "720K"], nothing_to_do("MONTH.ZIP", 730112), "", 0),
    (".LZH before .lzh", {"month.LZH": ("lzh", "varied.lzh"), "month.lzh": ("lzh", "one.lzh")},
     ["month", "720K"], nothing_to_do("MONTH.LZH", 730112), "", 0),
    (".lzh before .ARJ", {"month.lzh": ("lzh", "varied.lzh"), "month.ARJ": NOT_AN_ARCHIVE},
     ["month", "720K"], nothing_to_do("MONTH.LZH", 730112), "", 0),
    (".ARJ before .arj", {"month.ARJ": ("arj", "varied.arj"), "month.arj": NOT_AN_ARCHIVE},
     ["month", "720K"], nothing_to_do("MONTH.ARJ", 730112), "", 0),
    (".arj before .ZIP", {"month.arj": ("arj", "varied.arj"), "month.ZIP": NOT_AN_ARCHIVE},
     ["month", "720K"], nothing_to_do("MONTH.ARJ", 730112), "", 0),
    (".ZIP before .zip", {"month.ZIP": ("zip", "varied.zip"), "month.zip": ("zip", "one.zip")},
     ["month", "720K"], nothing_to_do("MONTH.ZIP", 730112), "", 0),
    ("typed name keeps its case", {"MONTH.LZH": ("lzh", "varied.lzh")},
     ["month", "720K"], "", unopened("month") + MISSING, 3),
    ("mixed case is not tried", {"month.Lzh": ("lzh", "varied.lzh"), "month.zip": ("zip", "one.zip")},
     ["month", "720K"], one_file("MONTH.ZIP"), one_member("month.zip"), 1),
    ("no candidate", {"month.txt": NOT_AN_ARCHIVE}, ["month", "720K"], "",
     unopened("month") + MISSING, 3),
    ("typed extension is not completed", {"month.lzh.lzh": ("lzh", "varied.lzh")},
     ["month.lzh", "720K"], "", unopened("month.lzh") + MISSING, 3),
    ("bare dot is an extension", {"month.": ("lzh", "varied.lzh")},
     ["month.", "720K"], one_file("MONTH."),
     'arcut: "month." is an LZH archive, and arcut knows the form by the name: '
     "ln -s month. month.lzh && arcut month.lzh 720K\n", 1),

    # Upper-casing touches the last component only.
    ("directory kept as typed", {"dir/month.lzh": ("lzh", "varied.lzh")},
     ["dir/month.lzh", "720K"], nothing_to_do("dir/MONTH.LZH", 730112), "", 0),
    ("completed in a directory", {"Arc.d/month.zip": ("zip", "varied.zip")},
     ["Arc.d/month", "720K"], nothing_to_do("Arc.d/MONTH.ZIP", 730112), "", 0),

    ("other extension", {"notes.txt": NOT_AN_ARCHIVE}, ["notes.txt", "720K"],
     one_file("NOTES.TXT"), 'arcut: the name ends in ".TXT", none of .LZH .ARJ .ZIP\n', 1),
    ("one member", {"one.lzh": ("lzh", "one.lzh")}, ["one.lzh", "720K"],
     one_file("ONE.LZH"), one_member("one.lzh"), 1),
    (".ZIPX scanned as ZIP", {"DATA.ZIPX": ("zip", "varied.zip")}, ["DATA.ZIPX", "720K"],
     nothing_to_do("DATA.ZIPX", 730112), "", 0),
    ("missing source", {}, ["nothere.lzh", "720K"], "", unopened("nothere.lzh") + MISSING, 3),
    ("missing source in a directory, shown as paths are", {}, ["d\x1b/x.zip", "720K"], "",
     unopened("d?/x.zip") + MISSING, 3),
    ("missing source, four arguments and a unit", {}, ["nothere", "b", "c", "720KB"], "",
     unit("720KB", 720) + ignored("b", "c") + unopened("nothere") + MISSING, 3),
    # A directory is no file that opens as a source.
    ("directory as source", {"adir.lzh/x": b""}, ["adir.lzh", "720K"], "",
     unopened("adir.lzh") +
     "\nError ->  fp!=NULL\nCould not open source file\nerror: Is a directory\n" + ABNORMAL, 3),
    # The report names the last failure of a conversion routine, here the
    # size that did not fit 32 bits.
    ("range error reported", {"bad.lzh": b"\x20\x00-xx5-" + bytes(13) + b"\x01\x04abcd\x00\x00"},
     ["bad.lzh", "99999999999"], searching("BAD.LZH"), cut32("99999999999") +
     "\nError ->  !strncmp(temp,\"-lh\",3)\nLZH file has problems\n"
     "error: Numerical result out of range\n" + ABNORMAL, 3),
]


def lay_out(root, files):
    for path, content in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        if isinstance(content, tuple):
            with open(fixture(*content), "rb") as f:
                content = f.read()
        with open(full, "wb") as f:
            f.write(content)


class CommandLine(WorkDirTest):
    def test_cases(self):
        for label, files, args, out, err, code in CASES:
            with self.subTest(label):
                work = os.path.join(self.work, str(len(os.listdir(self.work))))
                os.mkdir(work)
                lay_out(work, files)
                before = tree_digests(work)
                r = self.arcut(*args, cwd=work)
                self.assertEqual((r.out, r.err, r.code), (out, err, code))
                # None of these runs writes a subfile or touches a source.
                self.assertEqual(tree_digests(work), before)

    def test_usage_title_line(self):
        line = USAGE.split("\n")[1]
        self.assertEqual(len(line), 75)
        self.assertTrue(line.startswith("ARCUT 2.5"))
        self.assertTrue(line.endswith("1-18-94"))

    def test_source_over_4_gib_is_refused_before_the_scan(self):
        with open(os.path.join(self.work, "big.lzh"), "wb") as f:
            f.truncate(4294967296)  # sparse
        r = self.arcut("big.lzh", "720K")
        # Its reason for a log: test_own_lines.RefusalReasons.
        self.assertEqual((r.out, r.code),
                         ("Error: BIG.LZH is larger than 4294967295 bytes and cannot be cut\n", 1))
        self.assertEqual(sorted(os.listdir(self.work)), ["big.lzh"])

    def test_sparse_source_of_4294967295_bytes_is_cut(self):
        src = self.copy_fixture("lzh", "small.lzh", "BIG.LZH")  # ends with its 0 byte
        os.truncate(src, 4294967295)
        r = self.arcut("BIG.LZH", 400)
        self.assertEqual(r.code, 0, r.out + r.err)
        self.assertTrue(r.out.startswith("\n...searching file BIG.LZH\n...sizing to 400 bytes\n"))
        tool(["lhasa", "t", "BIG1.LZH"], cwd=self.work)


def unzip_tree(archive, dest):
    tool(["unzip", "-tq", archive], os.path.dirname(archive))
    os.makedirs(dest)
    tool(["unzip", "-q", archive, "-d", dest], os.path.dirname(archive))
    return tree_digests(dest)


def lhasa_tree(archive, dest):
    tool(["lhasa", "t", archive], os.path.dirname(archive))
    os.makedirs(dest)
    tool(["lhasa", "xqw=" + dest, archive], os.path.dirname(archive))
    return tree_digests(dest)


class CutsThatNameSubfiles(WorkDirTest):
    """Runs that reach the writer, where the driver's choices show in the names."""

    def assertSplitsInto(self, source, subfiles, r, extract):
        self.assertEqual(r.code, 0, r.out + r.err)
        made = sorted(n for n in os.listdir(self.work)
                      if os.path.isfile(os.path.join(self.work, n)) and n != os.path.basename(source))
        self.assertEqual(made, subfiles)
        self.assertEqual(sorted(os.path.basename(p) for p in byte_counts(r.screen)), subfiles)
        whole = extract(source, os.path.join(self.work, "x", "source"))
        parts = {}
        for name in subfiles:
            path = os.path.join(self.work, name)
            self.assertEqual(byte_counts(r.screen)[name], os.path.getsize(path))
            got = extract(path, os.path.join(self.work, "x", name))
            self.assertFalse(set(got) & set(parts), f"{name} repeats a member")
            parts.update(got)
        self.assertEqual(parts, whole)

    def test_four_arguments_use_the_default_prefix(self):
        # A prefix with an unquoted space: the subfiles go next to the source.
        source = self.copy_fixture("zip", "varied.zip", "a.zip")
        before = digest(source)
        os.mkdir(os.path.join(self.work, "My Mail"))
        r = self.arcut("a.zip", "My", "Mail/", "15000")
        self.assertNotIn("Warning", r.out)
        self.assertSplitsInto(source, ["A1.ZIP", "A2.ZIP"], r, unzip_tree)
        self.assertEqual(os.listdir(os.path.join(self.work, "My Mail")), [])
        self.assertSourceUnchanged(source, before)

    def test_prefix_naming_a_folder_without_its_slash_cuts_beside_it(self):
        # The line each of these runs tells: test_own_lines.CommandLineNotes.
        source = self.copy_fixture("zip", "varied.zip", "photos.zip")
        os.makedirs(self.path("mail"))
        os.makedirs(self.path("out/mail.d"))
        os.symlink("mail", self.path("post"))
        # (TargetPrefix, the subfiles in the work folder)
        cases = [
            ("mail", ["mail1.ZIP", "mail2.ZIP"]),
            ("post", ["post1.ZIP", "post2.ZIP"]),  # a link to a folder
            ("out/mail.d", []),  # out/mail1.ZIP ...
            ("-d", ["-d1.ZIP", "-d2.ZIP"]),
        ]
        for prefix, subfiles in cases:
            with self.subTest(prefix=prefix):
                r = self.arcut("photos.zip", prefix, "15000")
                self.assertEqual(r.code, 0, r.err)
                if subfiles:
                    self.assertSplitsInto(source, subfiles, r, unzip_tree)
                shutil.rmtree(self.path("x"), ignore_errors=True)
                for made in subfiles:
                    os.remove(self.path(made))
        self.assertEqual(sorted(os.listdir(self.path("out"))), ["mail.d", "mail1.ZIP", "mail2.ZIP"])
        self.assertEqual(os.listdir(self.path("mail")), [])
        # As the line says, and where the subfiles already go into the folder.
        for prefix, into in (("mail/", "mail"), (".", "."), ("out/..", ".")):
            with self.subTest(prefix=prefix):
                r = self.arcut("photos.zip", prefix, "15000")
                self.assertEqual(r.code, 0, r.err)
                for name in ("PHOTOS1.ZIP", "PHOTOS2.ZIP"):
                    os.remove(os.path.join(self.work, into, name))
        # A TargetPrefix like an option that is also a folder.
        os.mkdir(self.path("-s"))
        r = self.arcut("photos.zip", "-s", "15000")
        self.assertSplitsInto(source, ["-s1.ZIP", "-s2.ZIP"], r, unzip_tree)

    def test_size_with_a_unit_cuts_at_its_digits(self):
        # 15000K read as 15000: the same subfiles and standard output as 15000.
        source = self.copy_fixture("zip", "varied.zip", "a.zip")
        r = self.arcut("a.zip", "15000K")
        self.assertSplitsInto(source, ["A1.ZIP", "A2.ZIP"], r, unzip_tree)
        again = os.path.join(self.work, "again")
        os.mkdir(again)
        shutil.copyfile(source, os.path.join(again, "a.zip"))
        plain = self.arcut("a.zip", "15000", cwd=again)
        self.assertEqual((plain.out, plain.err, plain.code), (r.out, "", 0))

    def test_zipx_source_gives_zip_subfiles(self):
        source = self.copy_fixture("zip", "varied.zip", "DATA.ZIPX")
        r = self.arcut("DATA.ZIPX", "15000")
        self.assertTrue(r.out.startswith(searching("DATA.ZIPX")), r.out)
        self.assertSplitsInto(source, ["DATA1.ZIP", "DATA2.ZIP"], r, unzip_tree)

    def test_completed_lower_case_name_is_opened_again_for_copying(self):
        source = self.copy_fixture("lzh", "varied.lzh", "month.lzh")
        r = self.arcut("month", "day", "15000")
        self.assertTrue(r.out.startswith(searching("MONTH.LZH")), r.out)
        self.assertSplitsInto(source, ["day1.LZH", "day2.LZH"], r, lhasa_tree)

    def test_source_named_through_a_symbolic_link(self):
        # The link's name gives the kind and the subfiles' names; the file it
        # leads to, in another folder and of another extension, the bytes.
        os.mkdir(self.path("store"))
        shutil.copyfile(fixture("lzh", "varied.lzh"), self.path("store/archive.dat"))
        os.symlink("store/archive.dat", self.path("month.lzh"))
        before = digest(self.path("store/archive.dat"))
        r = self.arcut("month.lzh", "15000")
        self.assertTrue(r.out.startswith(searching("MONTH.LZH")), r.out)
        self.assertSplitsInto(self.path("month.lzh"), ["MONTH1.LZH", "MONTH2.LZH"], r, lhasa_tree)
        self.assertEqual(os.listdir(self.path("store")), ["archive.dat"])
        self.assertSourceUnchanged(self.path("store/archive.dat"), before)

    def test_subfile_that_is_the_source_under_a_link_is_refused(self):
        # (file, link to it, the source named); DAY1.LZH is the source either way.
        cases = [("DAY1.LZH", "link.lzh", "link.lzh"), ("month.lzh", "DAY1.LZH", "month.lzh")]
        for file, link, named in cases:
            with self.subTest(source=named):
                folder = os.path.join(self.work, named)
                os.mkdir(folder)
                shutil.copyfile(fixture("lzh", "varied.lzh"), os.path.join(folder, file))
                os.symlink(file, os.path.join(folder, link))
                r = self.arcut(named, "DAY", "15000", cwd=folder)
                self.assertEqual((r.code, r.err), (1, 'arcut: nothing written: subfile "DAY1.LZH" '
                                                      "would be the source itself\n"), r.out)
                self.assertTrue(r.out.endswith(
                    "Error: Subfile DAY1.LZH would be the source file itself.\n"
                    "Use a TargetPrefix that names another file\n"), r.out)
                self.assertEqual(sorted(os.listdir(folder)), sorted([file, link]))
                self.assertSourceUnchanged(os.path.join(folder, file),
                                           digest(fixture("lzh", "varied.lzh")))


def run_with(args, cwd, preexec_fn=None, **kw):
    return subprocess.run([ARCUT] + args, cwd=cwd, preexec_fn=preexec_fn, timeout=120, **kw)


class StandardStreams(WorkDirTest):
    @classmethod
    def setUpClass(cls):
        # A thousand small members: the progress text outgrows the standard
        # output's buffer while subfiles are open, so a subfile that had become
        # the standard output would receive it.
        cls.made = tempfile.mkdtemp(prefix="arcut-wide-")
        rnd = random.Random(7)
        names = [f"member_{i:04d}.txt" for i in range(1000)]
        for name in names:
            with open(os.path.join(cls.made, name), "wb") as f:
                f.write(rnd.randbytes(30))
        tool(["jlha", "a1q", "wide.lzh"] + names, cls.made)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.made, ignore_errors=True)

    def lzh_cut(self, work=None):
        work = work or self.work
        os.makedirs(work, exist_ok=True)
        source = os.path.join(work, "wide.lzh")
        shutil.copyfile(os.path.join(self.made, "wide.lzh"), source)
        return source, digest(source)

    def assertSubfilesWhole(self, source):
        work = os.path.dirname(source)
        subs = sorted(n for n in os.listdir(work) if n.startswith("WIDE"))
        self.assertEqual(subs, [f"WIDE{n}.LZH" for n in range(1, 9)])
        # lhasa skips stray bytes before a header, so count them: each subfile
        # is member blocks and one end byte, nothing else.
        sizes = [os.path.getsize(os.path.join(work, n)) for n in subs]
        self.assertLessEqual(max(sizes), 10000)
        self.assertEqual(sum(sizes) - len(sizes), os.path.getsize(source) - 1)
        parts = {}
        for name in subs:
            parts.update(lhasa_tree(os.path.join(work, name), os.path.join(work, "x", name)))
        self.assertEqual(parts, lhasa_tree(source, os.path.join(work, "x", "source")))

    def test_closed_descriptors_are_never_the_source_or_a_subfile(self):
        for fds in [(0,), (1,), (2,), (0, 1), (0, 1, 2)]:
            with self.subTest(closed=fds):
                source, before = self.lzh_cut(os.path.join(self.work, "".join(map(str, fds))))

                def close():
                    for fd in fds:
                        os.close(fd)
                p = run_with(["wide.lzh", "10000"], os.path.dirname(source), close,
                             stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
                self.assertEqual(p.returncode, 0)
                self.assertSubfilesWhole(source)
                self.assertSourceUnchanged(source, before)

    def test_closed_stdin_without_terminal_is_no_answer(self):
        # The question reads the standard input when there is no terminal: it
        # must meet end of input there, not the bytes of the source.
        source, before = self.lzh_cut()
        existing = self.write_bytes("WIDE2.LZH", b"keep me")
        p = run_with(["wide.lzh", "10000"], self.work, lambda: os.close(0),
                     stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                     start_new_session=True)
        self.assertEqual(p.returncode, 1, p.stdout)
        self.assertNotEqual(p.stderr, b"")
        with open(existing, "rb") as f:
            self.assertEqual(f.read(), b"keep me")
        self.assertSourceUnchanged(source, before)

    def run_into_a_closed_pipe(self, args):
        """args run with the standard output a pipe whose reader has gone."""
        read_end, write_end = os.pipe()
        os.close(read_end)
        try:
            return run_with(args, self.work, stdin=subprocess.DEVNULL, stdout=write_end,
                            stderr=subprocess.PIPE)
        finally:
            os.close(write_end)

    def test_reader_that_goes_away_does_not_stop_the_run(self):
        source, before = self.lzh_cut()
        p = self.run_into_a_closed_pipe(["wide.lzh", "10000"])
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertSubfilesWhole(source)
        self.assertSourceUnchanged(source, before)

    # owner.arj: the scan tells the cause of its refusal, then the check.
    OWNER_ARJ = cause("arj", "owner.arj") + report("hsize==0xEA60",
                                                   "ARJ local hdr file is corrupt\n", "Error 0")

    def test_one_log_for_both_streams_keeps_the_order_written(self):
        # As `> log 2>&1` gives it: one file, one offset. A line of our own
        # comes after what the standard output's buffer held before it.
        self.copy_fixture("arj", "owner.arj")
        self.copy_fixture("lzh", "varied.lzh", "month.lzh")
        cases = [(["owner.arj", "3000"], searching("OWNER.ARJ") + self.OWNER_ARJ),
                 (["month.lzh", "nodir/day", "15000"],
                  searching("MONTH.LZH") + "...sizing to 15000 bytes\n"
                  'arcut: cannot create "nodir/day1.LZH"\n'
                  + report("sfp!=NULL", "Unable to open output file\n",
                           "No such file or directory"))]
        for args, log in cases:
            with self.subTest(args=args):
                with open(self.path("log"), "wb") as f:
                    p = run_with(args, self.work, stdin=subprocess.DEVNULL, stdout=f, stderr=f)
                self.assertEqual(p.returncode, 3)
                self.assertEqual(self.read("log").decode("latin-1"), log)

    def test_a_reader_gone_before_a_check_leaves_its_report_the_checks_error(self):
        # The line before the report flushes the standard output into a pipe
        # that nobody reads: that failure is not the check's.
        self.copy_fixture("arj", "owner.arj")
        p = self.run_into_a_closed_pipe(["owner.arj", "3000"])
        self.assertEqual(p.returncode, 3)
        self.assertEqual(p.stderr.decode("latin-1"), self.OWNER_ARJ)


if __name__ == "__main__":
    unittest.main()
