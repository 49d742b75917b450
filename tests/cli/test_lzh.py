"""LZH sources cut end to end: every subfile is checked with lhasa against the
source's own members and against an independent walk of the source, and
tested by 7-Zip and bsdtar where they read its layout."""

import os
import random
import shutil
import stat
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from clitest import (ARCUT, WorkDirTest, byte_counts, digest, first_fit, fixture,  # noqa: E402
                     lzh_members, read, strip_progress, tool, tree_contents)

WARNING = "  **** Warning: Output filename prefix had to be truncated ****"


def walk(data):
    """(offset, footprint) of each member, of any header level."""
    return [(start, header + packed) for start, header, packed in lzh_members(data)]


def subfile_names(source, data, max_size):
    """The subfiles a cut of source (a name of at most 8 characters) at
    max_size writes, by the default prefix: its stem, cut to leave room for
    the numbers."""
    count = len(first_fit([size for _, size in walk(data)], 1, max_size))
    width = len(str(count))
    stem = os.path.splitext(source)[0].upper()[:8 - width]
    return ["%s%0*d.LZH" % (stem, width, n) for n in range(1, count + 1)]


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


def make_lzh(cwd, name, files, seed, steps=None):
    """An archive made by jlha of members {file name: size}, in the order
    given: incompressible ones, and text where a name ends in .txt. steps:
    the jlha commands and the members each adds, in turn, into the same
    archive; by default one a1 (level 1) of them all."""
    rng = random.Random(seed)
    src = os.path.join(cwd, "in-" + name)
    words = [b"member", b"header", b"level", b"cut", b"archive", b"byte"]
    for member, size in files.items():
        os.makedirs(os.path.dirname(os.path.join(src, member)), exist_ok=True)
        with open(os.path.join(src, member), "wb") as f:
            if member.endswith(".txt"):
                f.write(b" ".join(rng.choice(words) for _ in range(size // 6))[:size])
            else:
                f.write(rng.randbytes(size))
    for command, members in steps or [("a1", list(files))]:
        tool(["jlha", command + "q", os.path.abspath(os.path.join(cwd, name))] + members, src)
    shutil.rmtree(src)
    return os.path.join(cwd, name)


# What reads a subfile besides lhasa: 7-Zip reads levels 0 to 2 and LArc's
# -lz4- but not its -lz5- or -lzs-, nor level 3; bsdtar reads every level.
READERS = {"7zz t", "bsdtar"}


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

    def assertReadBy(self, readers, path, count):
        """7-Zip tests the subfile ("7zz t"), or lists it where it cannot
        decode its methods ("7zz l"); bsdtar lists its members."""
        if "7zz t" in readers:
            _, out = tool(["7zz", "t", path], self.work)
            self.assertNotIn("WARNING", out)
        if "7zz l" in readers:
            _, out = tool(["7zz", "l", "-slt", path], self.work)
            self.assertEqual(out.count("\nPath = ") - 1, count, out)
        if "bsdtar" in readers:
            _, out = tool(["bsdtar", "-tf", path], self.work)
            self.assertEqual(len(out.splitlines()), count, out)

    def assertCut(self, source, args, expect_names, expect_warning=False, readers=READERS):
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
                self.assertEqual(lhasa_names(path, self.work), [names[i] for i in group])
                self.assertReadBy(readers, path, len(group))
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
            # Levels 0 and 2 (jlha a0, a2), and an archive that jlha a1, a2
            # and a0 added to in turn, which a walk of level 1 alone left at
            # a 0 byte after four members (at 3000: exit 0, 2 subfiles
            # holding 4 of the 9).
            ("level0.lzh", ["13000"], None, False),
            ("level0.lzh", ["18000"], None, False),
            ("level2.lzh", ["13000"], None, False),
            ("level2.lzh", ["20000"], None, False),
            ("mixed.lzh", ["3000"], None, False),
            ("mixed.lzh", ["5000"], None, False),
        ]
        for name, args, expect, warning in cases:
            with self.subTest(source=name, args=args):
                if name == "big.lzh":
                    if not os.path.exists(os.path.join(self.work, name)):
                        make_lzh(self.work, name, big, seed=360)
                    source = os.path.join(self.work, name)
                else:
                    source = self.copy_fixture("lzh", name)
                if expect is None:
                    expect = subfile_names(name, read(source), int(args[-1]))
                self.assertCut(source, [name] + args, expect, warning)
                self.clean(expect)

    def test_made_by_jlha_at_every_level(self):
        """jlha's own level 2, its levels 0 and 2 asked for, stored, and levels
        that change from member to member, each cut at several sizes."""
        files = {"t%d.txt" % i: 700 + 450 * i for i in range(4)}
        files.update({"b%d.bin" % i: 900 + 700 * i for i in range(3)})
        files["sub/dir/in.txt"] = 1500
        long_name = "n" * 80 + ".txt"  # jlha puts it in an extended header
        files[long_name] = 600
        short = [f for f in files if f != long_name]  # level 0 holds no such name
        # (archive, jlha's steps, the levels of its headers in order)
        sources = [
            ("plain.lzh", [("a", list(files))], [2] * 9),
            ("zero.lzh", [("a0", short)], [0] * 8),
            ("lvl2.lzh", [("a2", list(files))], [2] * 9),
            ("lvl2z.lzh", [("a2z", list(files))], [2] * 9),
            ("updated.lzh", [("a1", short[:3]), ("a2", short[3:6] + [long_name]),
                             ("a0", short[6:])], [1] * 3 + [2] * 4 + [0] * 2),
        ]
        for name, steps, levels in sources:
            source = make_lzh(self.work, name, files, seed=len(name), steps=steps)
            data = read(source)
            self.assertEqual([data[p + 20] for p, _ in walk(data)], levels)
            footprints = [size for _, size in walk(data)]
            largest, total = max(footprints), sum(footprints)
            for max_size in (largest + 1, largest * 2, total // 2 + largest):
                with self.subTest(source=name, size=max_size):
                    expect = subfile_names(name, data, max_size)
                    self.assertGreater(len(expect), 1)
                    self.assertCut(source, [name, str(max_size)], expect)
                    self.clean(expect)

    def test_level_3_and_larc_methods(self):
        """Archives made byte by byte (make_fixtures.sh): level-3 headers,
        which bsdtar reads and 7-Zip does not, and LArc's methods, which
        7-Zip lists, decoding -lz4- alone. Each subfile's blocks are the
        source's bytes, and lhasa extracts every member whole.

        level3.lzh, its first member (-lh0-, tiny.txt, 100 bytes):
          04 00             word size 4
          2d 6c 68 30 2d    -lh0-
          64 00 00 00       C, 100
          64 00 00 00       original size
          25 7d 93 65       time stamp, 2024-01-02 03:04:05 UTC
          20 03             attribute, level 3
          .. ..  55         CRC-16 of the data, OS id U
          34 00 00 00       header size H, 52 (member: H + C = 152 bytes)
          0d 00 00 00       size of the first extended header, 13
          01 tiny.txt       name header, then the next size:
          07 00 00 00       7
          00 .. ..          the header's CRC, then the next size:
          00 00 00 00       none
        larc.lzh, its first member (EXACT2048.BIN, 2048 bytes):
          23 ..             S = 35 = n + 22, checksum
          2d 6c 7a 34 2d    -lz4-, stored
          00 08 00 00       C, 2048 (member: S + 2 + C = 2085 bytes)
          00 08 00 00       original size
          82 18 22 58       time stamp, as a DOS date and time
          20 00             attribute, level 0
          0d EXACT2048.BIN  name length and name
          .. ..             CRC-16 of the data
        """
        level3 = read(fixture("lzh", "level3.lzh"))
        self.assertEqual(level3[:21], bytes.fromhex("0400") + b"-lh0-"
                         + bytes.fromhex("64000000 64000000 257d9365 2003"))
        self.assertEqual(level3[23:46], b"U" + bytes.fromhex("34000000 0d000000 01") + b"tiny.txt"
                         + bytes.fromhex("07000000 00"))
        self.assertEqual(level3[48:52], bytes(4))
        larc = read(fixture("lzh", "larc.lzh"))
        self.assertEqual(larc[0], 35)
        self.assertEqual(larc[2:35], b"-lz4-" + bytes.fromhex("00080000 00080000 82182258 2000 0d")
                         + b"EXACT2048.BIN")
        cases = [
            ("level3.lzh", "1600", ["LEVEL31.LZH", "LEVEL32.LZH", "LEVEL33.LZH"], {"bsdtar"}),
            ("level3.lzh", "1700", ["LEVEL31.LZH", "LEVEL32.LZH"], {"bsdtar"}),
            ("larc.lzh", "2100", ["LARC1.LZH", "LARC2.LZH"], {"7zz l", "bsdtar"}),
            ("larc.lzh", "3000", ["LARC1.LZH", "LARC2.LZH"], {"7zz l", "bsdtar"}),
        ]
        for name, size, expect, readers in cases:
            with self.subTest(source=name, size=size):
                source = self.copy_fixture("lzh", name)
                self.assertCut(source, [name, size], expect, readers=readers)
                self.clean(expect)

    def test_form_of_a_larc_archive_under_another_name(self):
        # Its first header is -lz4-: the form that the sniffing tells is the
        # one the scan reads, and the printed command cuts it.
        self.copy_fixture("lzh", "larc.lzh", "x.bin")
        r = self.arcut("x.bin", "2100")
        self.assertEqual(r.code, 1, r.out + r.err)
        self.assertEqual(r.err, 'arcut: "x.bin" is an LZH archive, and arcut knows the form by '
                                "the name: ln -s x.bin x.lzh && arcut x.lzh 2100\n")
        env = dict(os.environ, PATH=os.path.dirname(ARCUT) + os.pathsep + os.environ["PATH"])
        proc = subprocess.run("ln -s x.bin x.lzh && arcut x.lzh 2100", shell=True, cwd=self.work,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env)
        self.assertEqual(proc.returncode, 0, proc.stdout)
        self.assertEqual(list(byte_counts(strip_progress(proc.stdout.decode("latin-1")))),
                         ["X1.LZH", "X2.LZH"])
        # EXACT2048.BIN alone; NOTES.TXT, then TINY.TXT
        larc = read(fixture("lzh", "larc.lzh"))
        for subfile, blocks, members in (("X1.LZH", larc[:2085], 1),
                                         ("X2.LZH", larc[2230:3991] + larc[2085:2230], 2)):
            self.assertEqual(self.read(subfile), blocks + b"\0")
            _, out = tool(["lhasa", "t", subfile], self.work)
            self.assertEqual(out.count("- Tested"), members, out)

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
        bad[2093 + 2:2093 + 5] = b"-lx"  # the second member's method text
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
