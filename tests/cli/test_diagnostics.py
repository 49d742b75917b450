"""The remedies that the man page's DIAGNOSTICS section gives, carried out on
real archives: each archive is first refused as the section says, then the
remedy is run as written there, and the result is cut, every subfile tested
and extracted by the real archiver, and the members compared byte for byte
with the source's."""

import glob
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(__file__))
import clitest  # noqa: E402
from clitest import REMEDY, cause, tool, tree_contents  # noqa: E402

EXAMPLES = os.path.join(os.path.dirname(__file__), "..", "..", "examples")
TESTERS = {".LZH": ["lhasa", "t"], ".ARJ": ["arj", "t"], ".ZIP": ["unzip", "-tq"]}
EXTRACTORS = {".lzh": ["lhasa", "xq"], ".arj": ["arj", "x", "-y"], ".zip": ["unzip", "-q"]}


def report(expr, msg):
    return f"\nError ->  {expr}\n{msg}\nerror: Error 0\nAbnormal program termination\r\n"


class RemedyTest(clitest.WorkDirTest):
    def fresh(self):
        """A new empty work folder for the next case of a table."""
        self.work = tempfile.mkdtemp(dir=self.work)
    def sh(self, command, cwd=None):
        """Runs a remedy as the man page writes it, in a shell."""
        proc = subprocess.run(command, shell=True, cwd=cwd or self.work, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.assertEqual(proc.returncode, 0, f"{command}:\n{proc.stdout.decode('latin-1')}")

    def extracted(self, archive):
        """{member path: bytes} of an archive, as its archiver extracts it."""
        out = os.path.join(self.work, "x-" + os.path.basename(archive))
        os.mkdir(out)
        ext = os.path.splitext(archive)[1].lower()
        tool(EXTRACTORS[ext] + [os.path.abspath(archive)], cwd=out)
        found = tree_contents(out)
        shutil.rmtree(out)
        return found

    def assertCutsWhole(self, source, size, expected, prefix=None):
        """Cuts source into a fresh folder; every subfile passes its archiver's
        test and together they extract to exactly expected."""
        if prefix is None:
            out = os.path.join(self.work, "cut-" + os.path.basename(source))
            os.mkdir(out)
            prefix = out + "/"
        r = self.arcut(source, prefix, size)
        self.assertEqual(r.code, 0, r.out + r.err)
        subfiles = sorted(set(glob.glob(os.path.join(self.work, prefix) + "*")) - {source})
        self.assertGreaterEqual(len(subfiles), 2, r.out)
        members = {}
        for subfile in subfiles:
            self.assertLessEqual(os.path.getsize(subfile), size)
            tool(TESTERS[os.path.splitext(subfile)[1]] + [subfile], cwd=self.work)
            if subfile.endswith(".ZIP"):
                self.assertNotIn("WARNING", tool(["7zz", "t", subfile], cwd=self.work)[1])
            part = self.extracted(subfile)
            self.assertFalse(set(part) & set(members), "a member in two subfiles")
            members.update(part)
        self.assertEqual(members, expected)
        return subfiles

    def assertRefused(self, source, size, expr, msg, told=""):
        """Refused with the report, after the line told of its cause if any."""
        r = self.arcut(source, size)
        self.assertEqual((r.code, r.err), (3, told + report(expr, msg)), r.out)


class ArchiverOptions(RemedyTest):
    """Archives that the real archivers make but that are not cut as they
    are: extracted and archived again, or rebuilt, as the page says."""

    # The line before the report names the remedy that each test then runs.
    def test_lzh_with_level_0_or_2_headers_archived_again_with_level_1(self):
        for name, level in (("level0.lzh", 0), ("level2.lzh", 2)):
            with self.subTest(name=name):
                self.fresh()
                old = self.copy_fixture("lzh", name, "old.lzh")
                self.assertRefused(old, 9000, '!strncmp(temp,"-lh",3)', "LZH file has problems",
                                   cause("lzh", level))
                self.sh(REMEDY["lzh"])
                self.assertCutsWhole(os.path.join(self.work, "new.lzh"), 20000,
                                     self.extracted(old))

    def test_streamed_zip_rebuilt_by_zip_F(self):
        for name in ("pipe.zip", "bsdtar.zip"):
            with self.subTest(name=name):
                self.fresh()
                source = self.copy_fixture("zip", name, "in.zip")
                self.assertRefused(source, 15000, "1==0", "ZIP file is damaged", cause("stream"))
                self.sh(REMEDY["stream"])
                self.assertCutsWhole(os.path.join(self.work, "fixed.zip"), 15000,
                                     self.extracted(source))

    def test_zip64_archived_again_without_zip64(self):
        # zip -fz marks the local sizes; Python's zipfile, past its member
        # count limit (lowered here to 1), writes ordinary members and a Zip64
        # end record, which the walk meets.
        members = os.path.join(self.work, "members")
        os.mkdir(members)
        tool(["unzip", "-q", clitest.fixture("zip", "zip64.zip")], cwd=members)
        written = os.path.join(self.work, "py.zip")
        limit, zipfile.ZIP_FILECOUNT_LIMIT = zipfile.ZIP_FILECOUNT_LIMIT, 1
        try:
            with zipfile.ZipFile(written, "w", zipfile.ZIP_DEFLATED) as z:
                for name in sorted(os.listdir(members)):
                    z.write(os.path.join(members, name), name)
        finally:
            zipfile.ZIP_FILECOUNT_LIMIT = limit
        with open(written, "rb") as f:
            self.assertIn(b"PK\x06\x06", f.read())
        tool(["unzip", "-tq", written], cwd=self.work)
        for made in (clitest.fixture("zip", "zip64.zip"), written):
            with self.subTest(made=os.path.basename(made)):
                self.fresh()
                old = os.path.join(self.work, "old.zip")
                shutil.copyfile(made, old)
                self.assertRefused(old, 4000, "1==0", "ZIP file is damaged", cause("zip64"))
                self.sh(REMEDY["zip64"])
                self.assertCutsWhole(os.path.join(self.work, "new.zip"), 4000,
                                     self.extracted(old))

    def test_self_extracting_zip_stripped_by_zip_J(self):
        with open(clitest.fixture("zip", "varied.zip"), "rb") as f:
            archive = f.read()
        with open(shutil.which("true"), "rb") as f:
            self.write_bytes("sfx.zip", f.read() + archive)
        self.sh("zip -A sfx.zip")  # offsets moved past the program, as a self-extractor has them
        self.assertRefused("sfx.zip", 15000, "1==0", "ZIP file is damaged")
        self.sh("cp sfx.zip fixed.zip && zip -J fixed.zip")
        self.assertCutsWhole(os.path.join(self.work, "fixed.zip"), 15000,
                             self.extracted(clitest.fixture("zip", "varied.zip")))

    def test_arj_with_extended_headers_or_self_extracting_archived_again(self):
        # Only the extended headers are seen: a program in front is no ARJ header.
        cases = [("owner.arj", "ARJ local hdr file is corrupt", cause("arj")),
                 ("sfx.arj", "ARJ main header file is corrupt", "")]
        for name, msg, told in cases:
            with self.subTest(name=name):
                self.fresh()
                old = self.copy_fixture("arj", name, "old.arj")
                self.assertRefused(old, 3000, "hsize==0xEA60", msg, told)
                self.sh(REMEDY["arj"])
                self.assertCutsWhole(os.path.join(self.work, "new.arj"), 3000,
                                     self.extracted(old))


class SizeAndNames(RemedyTest):
    def month(self, as_name="month.lzh"):
        dest = os.path.join(self.work, as_name)
        shutil.copyfile(os.path.join(EXAMPLES, "month.lzh"), dest)
        return dest

    def test_member_larger_than_the_size_cut_at_the_size_named(self):
        source = self.month()
        r = self.arcut(source, 30000)
        self.assertEqual(r.code, 1, r.out)
        self.assertIn("Error: Impossible to size archive to 30000 bytes.\n", r.out)
        least = int(re.search(r"must be at least (\d+) bytes", r.out).group(1))
        self.assertCutsWhole(source, least, self.extracted(source))

    def test_more_than_254_subfiles_avoided_by_the_size_named(self):
        rng = random.Random(254)
        os.mkdir(os.path.join(self.work, "m"))
        for i in range(300):  # at the least size, one member a subfile
            self.write_bytes(f"m/f{i:03d}.bin", rng.randbytes(1000))
        self.sh("zip -q -0 ../many.zip *", cwd=os.path.join(self.work, "m"))
        source = os.path.join(self.work, "many.zip")
        least = int(re.search(r"at least (\d+)", self.arcut(source, 100).out).group(1))
        r = self.arcut(source, least)
        self.assertEqual(r.code, 3)
        self.assertIn("Can't create more than 254 subfiles!\n", r.out)
        told = re.fullmatch(r"arcut: a MaxSize of (\d+) bytes fits in 254 subfiles\n(.*)", r.err,
                            re.S)
        self.assertIsNotNone(told, r.err)
        self.assertEqual(told.group(2), report("subfile<=254",
                                               "Target file size too small - Use a larger target size"))
        self.assertEqual(sorted(os.listdir(self.work)), ["m", "many.zip"])
        # The size the line names cuts; one byte less is refused again.
        named = int(told.group(1))
        self.assertEqual(self.arcut(source, named - 1).code, 3)
        subfiles = self.assertCutsWhole(source, named, self.extracted(source))
        self.assertLessEqual(len(subfiles), 254)
        self.fresh()
        size = -(-os.path.getsize(source) // 127) + 1024
        subfiles = self.assertCutsWhole(source, size, self.extracted(source))
        self.assertLessEqual(len(subfiles), 254)

    def test_single_member_cut_by_split_and_joined_by_cat(self):
        source = self.copy_fixture("zip", "one.zip", "big.zip")
        r = self.arcut(source, 1000)
        self.assertEqual(r.code, 1)
        self.assertIn("File cannot be sized!  Use a physical file splitting utility\n", r.out)
        self.sh("split -b 1000 -d big.zip part && mv big.zip orig.zip && cat part* > big.zip")
        self.assertEqual(clitest.digest(source), clitest.digest(self.work + "/orig.zip"))

    def test_other_extension_cut_under_a_link(self):
        self.sh("mkdir t && cd t && lhasa x " + os.path.join(EXAMPLES, "month.lzh") +
                " && jlha a1 ../pkg.lha *")
        r = self.arcut("pkg.lha", 100000)
        self.assertEqual(r.code, 1)
        self.assertIn("PKG.LHA only contains one file!\n", r.out)
        self.sh("ln -s pkg.lha pkg.lzh")
        self.assertCutsWhole(os.path.join(self.work, "pkg.lzh"), 100000,
                             self.extracted(self.month()))

    def test_subfile_that_would_be_the_source_given_another_prefix(self):
        source = self.month("DAY1.LZH")
        r = self.arcut(source, os.path.join(self.work, "DAY"), 100000)
        self.assertEqual(r.code, 1, r.out)
        self.assertIn(f"Error: Subfile {self.work}/DAY1.LZH would be the source file itself.\n",
                      r.out)
        os.mkdir(os.path.join(self.work, "fd"))
        self.assertCutsWhole(source, 100000, self.extracted(source),
                             prefix=os.path.join(self.work, "fd", "DAY"))

    def test_unanswered_question_answered_on_the_standard_input(self):
        source = self.month()
        self.write_bytes("day1.LZH", b"an old subfile")
        r = self.arcut(source, "day", 100000)
        self.assertEqual(r.code, 1)
        self.assertIn('arcut: no answer to the question; "day1.LZH" left as it is\n', r.err)
        proc = subprocess.run(f"echo G | {clitest.ARCUT} month.lzh day 100000", shell=True,
                              cwd=self.work, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              start_new_session=True)  # no terminal: the answer is piped
        self.assertEqual(proc.returncode, 0, proc.stderr)
        members = {}
        for n in range(1, 5):
            tool(["lhasa", "t", f"day{n}.LZH"], cwd=self.work)
            members.update(self.extracted(os.path.join(self.work, f"day{n}.LZH")))
        self.assertEqual(members, self.extracted(source))

    def test_missing_source_or_directory(self):
        self.month()
        # The line before each report names what did not open.
        r = self.arcut("mnth", 100000)
        self.assertEqual(r.code, 3)
        tried = " ".join(f'"mnth{e}"' for e in (".LZH", ".lzh", ".ARJ", ".arj", ".ZIP", ".zip"))
        self.assertEqual(r.err, f"arcut: cannot open any of {tried}\n" +
                         report("fp!=NULL", "Could not open source file").replace(
                             "Error 0", "No such file or directory"))
        r = self.arcut("month", "fd/day", 100000)
        self.assertEqual(r.code, 3)
        self.assertEqual(r.err, 'arcut: cannot create "fd/day1.LZH"\n' +
                         report("sfp!=NULL", "Unable to open output file").replace(
                             "Error 0", "No such file or directory"))
        self.sh("mkdir -p fd")
        self.assertCutsWhole(os.path.join(self.work, "month.lzh"), 100000,
                             self.extracted(self.month()), prefix="fd/day")

    def test_too_many_members_cut_as_two_archives(self):
        os.mkdir(os.path.join(self.work, "m"))
        names = [f"f{i:04d}" for i in range(4001)]
        for name in names:
            open(os.path.join(self.work, "m", name), "wb").close()
        listing = os.path.join(self.work, "m", ".list")
        with open(listing, "w") as f:
            f.write("\n".join(names) + "\n")
        self.sh("zip -q -0 ../all.zip -@ < .list", cwd=os.path.join(self.work, "m"))
        r = self.arcut("all.zip", 100000)
        self.assertEqual((r.code, r.err), (3, report("count<MAX_SUB_FILES",
                                                     "Sorry - Too many files in ZIP")))
        with open(listing, "w") as f:
            f.write("\n".join(names[:2000]) + "\n")
        self.sh("zip -q -0 ../half1.zip -@ < .list", cwd=os.path.join(self.work, "m"))
        with open(listing, "w") as f:
            f.write("\n".join(names[2000:]) + "\n")
        self.sh("zip -q -0 ../half2.zip -@ < .list", cwd=os.path.join(self.work, "m"))
        members = {}
        for half in ("half1.zip", "half2.zip"):
            path = os.path.join(self.work, half)
            self.assertCutsWhole(path, 100000, self.extracted(path))
            members.update(self.extracted(path))
        self.assertEqual(members, self.extracted(os.path.join(self.work, "all.zip")))


class FullMedium(RemedyTest):
    """A real full file system: a small tmpfs, where the system allows
    mounting one."""

    def setUp(self):
        super().setUp()
        self.medium = os.path.join(self.work, "fd")
        os.mkdir(self.medium)
        mount = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=600k", "tmpfs", self.medium],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if mount.returncode != 0:
            self.skipTest("cannot mount a tmpfs here")
        self.addCleanup(subprocess.run, ["umount", self.medium])

    def test_write_error_then_room_made_and_run_again_answering_G(self):
        source = os.path.join(self.work, "month.lzh")
        shutil.copyfile(os.path.join(EXAMPLES, "month.lzh"), source)
        with open(os.path.join(self.medium, "other"), "wb") as f:
            f.write(b"\0" * 400000)
        r = self.arcut(source, self.medium + "/", 100000)
        self.assertEqual(r.code, 3)
        self.assertIn("Write error\nerror: No space left on device\n", r.err)
        os.remove(os.path.join(self.medium, "other"))
        proc = subprocess.run([clitest.ARCUT, source, self.medium + "/", "100000"], input=b"G",
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              start_new_session=True)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        members = {}
        for subfile in sorted(glob.glob(self.medium + "/*")):
            tool(["lhasa", "t", subfile], cwd=self.work)
            members.update(self.extracted(subfile))
        self.assertEqual(members, self.extracted(source))


if __name__ == "__main__":
    unittest.main()
