"""LZH sources cut end to end: every subfile is checked with lhasa against the
source's own members and against an independent walk of the source."""

import os
import random
import shutil
import stat
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from clitest import (WorkDirTest, byte_counts, digest, first_fit, fixture,  # noqa: E402
                     lzh_members, read, tool, tree_contents)

WARNING = "  **** Warning: Output filename prefix had to be truncated ****"


def walk(data):
    """(offset, footprint) of each level-1 member: S + 2 + C bytes."""
    return [(start, header + packed) for start, header, packed in lzh_members(data)]


def lhasa_names(path, cwd):
    """Member names in archive order (our members have no spaces)."""
    _, out = tool(["lhasa", "l", path], cwd)
    lines = out.splitlines()
    rules = [i for i, line in enumerate(lines) if line.startswith("----------")]
    return [line.split()[-1] for line in lines[rules[0] + 1:rules[1]]]


def extract(archive, dest, cwd):
    """Extracts with lhasa into dest; {member path: bytes}."""
    os.makedirs(dest)
    tool(["lhasa", "xqw=" + dest, os.path.abspath(os.path.join(cwd, archive))], cwd)
    return tree_contents(dest)


def make_lzh(cwd, name, files, seed):
    """An archive made by jlha with level-1 headers of incompressible members
    {file name: size}, in the order given."""
    rng = random.Random(seed)
    src = os.path.join(cwd, "in-" + name)
    os.makedirs(src)
    for member, size in files.items():
        with open(os.path.join(src, member), "wb") as f:
            f.write(rng.randbytes(size))
    tool(["jlha", "a1q", os.path.abspath(os.path.join(cwd, name))] + list(files), src)
    shutil.rmtree(src)
    return os.path.join(cwd, name)


class LzhTest(WorkDirTest):

    def clean(self, subfiles):
        """Removes the subfiles and the extraction folders of a cut."""
        for path in subfiles:
            os.remove(os.path.join(self.work, path))
        for entry in os.listdir(self.work):
            if entry.startswith("x-"):
                shutil.rmtree(os.path.join(self.work, entry))

    def listing(self):
        return sorted(os.listdir(self.work))

    def assertCut(self, source, args, expect_names, expect_warning=False):
        """Runs arcut on the source and checks every subfile it writes.
        expect_names: the subfile paths relative to the work folder, in order."""
        data = read(source)
        before = digest(source)
        max_size = int(args[-1]) if args[-1].isdigit() else None
        r = self.arcut(*args)
        self.assertEqual(r.code, 0, r.out + r.err)
        self.assertEqual(r.err, "")
        self.assertSourceUnchanged(source, before)
        counts = byte_counts(r.screen)
        self.assertEqual(list(counts), expect_names)
        if max_size is None:
            max_size = int(r.screen.split("...sizing to ")[1].split()[0])
        self.assertEqual(r.screen.splitlines(),
                         ["", "...searching file " + args[0].upper(),
                          "...sizing to %d bytes" % max_size]
                         + ([WARNING] if expect_warning else [])
                         + ["...writing file %s - %7d bytes" % (p, os.path.getsize(
                             os.path.join(self.work, p))) for p in expect_names])

        members = walk(data)
        groups = first_fit([size for _, size in members], 1, max_size)
        self.assertEqual(len(groups), len(expect_names))
        names = lhasa_names(source, self.work)
        self.assertEqual(len(names), len(members))
        whole = extract(source, os.path.join(self.work, "x-source"), self.work)

        seen = {}
        for n, (subfile, group) in enumerate(zip(expect_names, groups), 1):
            with self.subTest(subfile=subfile):
                path = os.path.join(self.work, subfile)
                written = read(path)
                self.assertLessEqual(len(written), max_size)
                self.assertEqual(counts[subfile], len(written))
                blocks = b"".join(data[members[i][0]:sum(members[i])] for i in group)
                self.assertEqual(written, blocks + b"\0")
                code, out = tool(["lhasa", "t", path], self.work)
                self.assertEqual(out.count("- Tested"), len(group), out)
                code, out = tool(["7zz", "t", path], self.work)
                self.assertNotIn("WARNING", out)
                self.assertEqual(lhasa_names(path, self.work), [names[i] for i in group])
                got = extract(path, os.path.join(self.work, "x-%d" % n), self.work)
                for member, content in got.items():
                    self.assertNotIn(member, seen, "member in two subfiles")
                    self.assertEqual(content, whole[member], member)
                    seen[member] = subfile
        self.assertEqual(sorted(seen), sorted(whole))
        return r

    def test_cuts_fixtures_and_made_archives(self):
        os.makedirs(os.path.join(self.work, "out"))
        big = {"b%02d.bin" % i: random.Random(i).randrange(50_000, 150_000) for i in range(12)}
        cases = [
            ("varied.lzh", ["13000"], ["VARIED%d.LZH" % n for n in (1, 2, 3)], False),
            ("varied.lzh", ["20000"], ["VARIED1.LZH", "VARIED2.LZH"], False),
            ("two.lzh", ["3720"], ["TWO1.LZH", "TWO2.LZH"], False),
            ("many.lzh", ["2000"], ["MANY%02d.LZH" % n for n in range(1, 41)], False),
            ("many.lzh", ["part", "10000"], ["part%d.LZH" % n for n in range(1, 8)], False),
            ("stored.lzh", ["out/longname", "6000"],
             ["out/longnam1.LZH", "out/longnam2.LZH"], True),
            ("big.lzh", ["360K"], ["BIG1.LZH", "BIG2.LZH", "BIG3.LZH", "BIG4.LZH"], False),
        ]
        for name, args, expect, warning in cases:
            with self.subTest(source=name, args=args):
                if name == "big.lzh":
                    if not os.path.exists(os.path.join(self.work, name)):
                        make_lzh(self.work, name, big, seed=360)
                    source = os.path.join(self.work, name)
                else:
                    source = self.copy_fixture("lzh", name)
                self.assertCut(source, [name] + args, expect, warning)
                self.clean(expect)

    def test_three_digit_numbers(self):
        files = {"h%03d.bin" % i: 300 + i for i in range(120)}
        make_lzh(self.work, "hundreds.lzh", files, seed=120)
        source = os.path.join(self.work, "hundreds.lzh")
        # 600 bytes hold one member and never two; the default prefix
        # HUNDRED is cut to HUNDR without a warning.
        expect = ["HUNDR%03d.LZH" % n for n in range(1, 121)]
        self.assertCut(source, ["hundreds.lzh", "600"], expect)
        self.clean(expect)
        self.assertCut(source, ["hundreds.lzh", "longname", "600"],
                       ["longn%03d.LZH" % n for n in range(1, 121)], expect_warning=True)

    def test_source_in_another_directory(self):
        sub = os.path.join(self.work, "sub")
        os.makedirs(os.path.join(self.work, "out"))
        os.makedirs(sub)
        shutil.copyfile(fixture("lzh", "two.lzh"), os.path.join(sub, "month.lzh"))
        cases = [
            (["sub/month", "3000"], ["sub/MONTH1.LZH", "sub/MONTH2.LZH"]),
            (["sub/month.lzh", "3000"], ["sub/MONTH1.LZH", "sub/MONTH2.LZH"]),
            ([os.path.join(sub, "month"), "out/day", "3000"], ["out/day1.LZH", "out/day2.LZH"]),
        ]
        for args, expect in cases:
            with self.subTest(args=args):
                before = self.listing()
                r = self.arcut(*args)
                self.assertEqual(r.code, 0, r.out + r.err)
                shown = [os.path.relpath(p, self.work) if os.path.isabs(p) else p
                         for p in byte_counts(r.screen)]
                self.assertEqual(shown, expect)
                for path in expect:
                    code, out = tool(["lhasa", "t", path], self.work)
                    self.assertEqual(out.count("- Tested"), 1, out)
                    os.remove(os.path.join(self.work, path))
                self.assertEqual(self.listing(), before)
                self.assertEqual(digest(os.path.join(sub, "month.lzh")),
                                 digest(fixture("lzh", "two.lzh")))

    def assertRefused(self, args, source, codes, stdout_has=None):
        before_files = self.listing()
        before = digest(source)
        r = self.arcut(*args)
        self.assertIn(r.code, codes, r.out + r.err)
        if stdout_has:
            self.assertIn(stdout_has, r.screen)
        self.assertNotIn("...writing file", r.out)
        self.assertEqual(self.listing(), before_files)
        self.assertSourceUnchanged(source, before)
        return r

    def test_refusals_write_nothing(self):
        # level 0: the walk lands 3 bytes into the second header
        src = self.copy_fixture("lzh", "level0.lzh")
        r = self.assertRefused(["level0.lzh", "5000"], src, (3,))
        self.assertIn("\nLZH file has problems\n", r.err)
        # level 2: whatever its bytes make of the level-1 fields, never a subfile
        src = self.copy_fixture("lzh", "level2.lzh")
        self.assertRefused(["level2.lzh", "5000"], src, (1, 3))
        with self.subTest("one member"):
            src = self.copy_fixture("lzh", "one.lzh")
            self.assertRefused(["one.lzh", "1000"], src, (1,), "ONE.LZH only contains one file!")
        with self.subTest("nothing to do"):
            src = self.copy_fixture("lzh", "small.lzh")
            r = self.assertRefused(["small.lzh", "694"], src, (0,))
            self.assertTrue(r.screen.endswith("...sizing to 694 bytes\nNothing to do!\n"), r.screen)
        with self.subTest("member too large"):
            src = self.copy_fixture("lzh", "two.lzh")
            r = self.assertRefused(["two.lzh", "2093"], src, (1,))
            self.assertIn("Target file size must be at least 2094 bytes to accomodate this file.\n",
                          r.out)

    def test_bad_method_text_report(self):
        good = read(fixture("lzh", "two.lzh"))
        bad = bytearray(good)
        bad[2093 + 2:2093 + 5] = b"-lz"  # the second member's method text
        src = self.write_bytes("BAD.LZH", bytes(bad))
        r = self.assertRefused(["BAD.LZH", "3000"], src, (3,))
        self.assertEqual(r.err, "\nError ->  !strncmp(temp,\"-lh\",3)\nLZH file has problems\n"
                                "error: Error 0\nAbnormal program termination\r\n")

    def test_255_subfiles_end_with_the_check(self):
        files = {"f%03d.bin" % i: 100 for i in range(255)}
        src = make_lzh(self.work, "many255.lzh", files, seed=255)
        # 1 + one footprint fits, two never do
        footprint = walk(read(src))[0][1]
        r = self.assertRefused(["many255.lzh", str(footprint + 1)], src, (3,),
                               "Can't create more than 254 subfiles!\n")
        # Members of one size: two a subfile from 1 + 2 footprints on.
        self.assertEqual(r.err, f"arcut: a MaxSize of {2 * footprint + 1} bytes fits in 254 "
                                "subfiles\n\nError ->  subfile<=254\n"
                                "Target file size too small - Use a larger target size\n"
                                "error: Error 0\nAbnormal program termination\r\n")

    def test_subfile_that_would_be_the_source(self):
        cases = [
            ("MONTHLY1.LZH", ["MONTHLY1.LZH", "3000"]),
            ("DAY1.LZH", ["DAY1.LZH", "DAY", "3000"]),
        ]
        for name, args in cases:
            with self.subTest(args=args):
                src = self.copy_fixture("lzh", "two.lzh", name)
                r = self.assertRefused(args, src, (1,), name)
                os.remove(src)

    def test_fifo_named_like_a_subfile_does_not_hang(self):
        src = self.copy_fixture("lzh", "two.lzh")
        fifo = os.path.join(self.work, "TWO2.LZH")
        os.mkfifo(fifo)
        before = digest(src)
        r = self.arcut("two.lzh", "3000", preexec_fn=os.setsid, timeout=60)
        self.assertEqual(r.code, 1, r.out + r.err)
        self.assertIn("File TWO2.LZH exists, overwrite(Y/N/G)?", r.out)
        self.assertTrue(stat.S_ISFIFO(os.lstat(fifo).st_mode))
        self.assertSourceUnchanged(src, before)
        # subfile 1 was complete before the question
        self.assertEqual(lhasa_names("TWO1.LZH", self.work), ["exact2048.bin"])


if __name__ == "__main__":
    unittest.main()
