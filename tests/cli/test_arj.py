"""ARJ sources cut end to end: every subfile is tested and extracted by arj,
tested by 7-Zip, and compared with an independent walk of the source."""

import os
import random
import re
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import clitest  # noqa: E402
from clitest import (WorkDirTest, arj_members, byte_counts, cause, digest,  # noqa: E402
                     first_fit, fixture, read, remedy, report, tool, tree_contents)

END_MARKER = b"\x60\xea\x00\x00"


def walk(data):
    """(main header length, [(offset, footprint) of each member])."""
    blocks = arj_members(data)
    (start, main, _), members, (end, _, _) = blocks[0], blocks[1:-1], blocks[-1]
    assert start == 0 and end + 4 == len(data), (start, end)
    return main, [(pos, header + packed) for pos, header, packed in members]


def arj_extract(archive, dest, cwd, command="e"):
    """Extracts with arj (e: without paths, x: with them); {path: bytes}."""
    os.makedirs(dest)
    tool(["arj", command, "-y", os.path.abspath(os.path.join(cwd, archive)), dest + "/"], cwd)
    return tree_contents(dest)


def arj_comment(archive, cwd):
    """The archive comment lines that `arj l` prints."""
    _, out = tool(["arj", "l", archive], cwd)
    lines = out.splitlines()
    start = next(i for i, line in enumerate(lines) if line.startswith("Archive created"))
    stop = next(i for i, line in enumerate(lines) if line.startswith("Filename"))
    return lines[start + 1:stop]


def make_arj(cwd, name, files, seed):
    """An archive made by arj of random (so stored) members {name: size}."""
    rng = random.Random(seed)
    src = os.path.join(cwd, "in-" + name)
    os.makedirs(src)
    for member, size in files.items():
        os.makedirs(os.path.dirname(os.path.join(src, member)), exist_ok=True)
        with open(os.path.join(src, member), "wb") as f:
            f.write(rng.randbytes(size))
    tool(["arj", "a", "-y", os.path.abspath(os.path.join(cwd, name))] + list(files), src)
    shutil.rmtree(src)
    return os.path.join(cwd, name)


class ArjCut(WorkDirTest):

    def assertCut(self, source, max_size):
        """Cuts the source at max_size and checks every subfile; returns the
        subfile paths and, for each, the member paths it holds."""
        data = read(source)
        before = digest(source)
        r = self.arcut(os.path.basename(source), max_size)
        self.assertEqual(r.code, 0, r.out + r.err)
        self.assertEqual(r.err, "")
        self.assertSourceUnchanged(source, before)

        main, members = walk(data)
        groups = first_fit([size for _, size in members], main + 4, max_size)
        self.assertGreaterEqual(len(groups), 2)
        counts = byte_counts(r.screen)
        subfiles = list(counts)
        self.assertEqual(len(subfiles), len(groups), r.screen)
        self.assertEqual(r.screen.splitlines(),
                         ["", "...searching file " + os.path.basename(source).upper(),
                          "...sizing to %d bytes" % max_size]
                         + ["...writing file %s - %7d bytes" % (p, counts[p]) for p in subfiles])

        whole = arj_extract(source, os.path.join(self.work, "x-source"), self.work)
        self.assertEqual(len(whole), len(members))
        comment = arj_comment(source, self.work)
        extracted = {}
        for n, (subfile, group) in enumerate(zip(subfiles, groups), 1):
            with self.subTest(subfile=subfile):
                path = os.path.join(self.work, subfile)
                written = read(path)
                self.assertEqual(counts[subfile], len(written))
                self.assertLessEqual(len(written), max_size)
                blocks = b"".join(data[members[i][0]:sum(members[i])] for i in group)
                self.assertEqual(written, data[:main] + blocks + END_MARKER)
                tool(["arj", "t", "-y", path], self.work)
                code, out = tool(["7zz", "t", path], self.work)
                self.assertIn("Everything is Ok", out)
                self.assertNotIn("WARNING", out)
                self.assertEqual(arj_comment(path, self.work), comment)
                got = arj_extract(path, os.path.join(self.work, "x-%d" % n), self.work)
                self.assertEqual(len(got), len(group))
                for member, content in got.items():
                    self.assertNotIn(member, extracted, "member in two subfiles")
                    self.assertEqual(content, whole[member], member)
                    extracted[member] = subfile
        self.assertEqual(set(extracted), set(whole))
        return subfiles, extracted

    def clean(self, source):
        """Leaves only the source in the work folder."""
        for entry in os.listdir(self.work):
            path = os.path.join(self.work, entry)
            if path != source:
                if os.path.isdir(path):
                    shutil.rmtree(path)
                else:
                    os.remove(path)


class ArjTest(ArjCut):

    def test_fixtures_cut_at_several_sizes(self):
        cases = [
            ("varied.arj", 12417),  # rand12k.bin alone: 56 + 12357 + 4, exactly
            ("varied.arj", 15000),
            ("comment.arj", 2300),
            ("many.arj", 10000),
            ("many.arj", 3000),
        ]
        for name, max_size in cases:
            with self.subTest(source=name, max_size=max_size):
                source = self.copy_fixture("arj", name)
                self.assertCut(source, max_size)
                self.clean(source)

    def test_members_keep_their_paths_and_comments(self):
        source = self.copy_fixture("arj", "varied.arj")
        _, extracted = self.assertCut(source, 15000)
        got = arj_extract(extracted["readme.txt"], os.path.join(self.work, "x-paths"),
                          self.work, "x")
        self.assertIn(os.path.join("docs", "readme.txt"), got)
        self.clean(source)

        # A deeper directory part, and a member comment after the name.
        source = make_arj(self.work, "paths.arj",
                          {"d/e/a.bin": 3000, "b.bin": 2000, "c.bin": 1500}, seed=7)
        self.write_bytes("note.txt", b"member note\n")
        tool(["arj", "c", "paths.arj", "b.bin", "-y", "-jznote.txt"], self.work)
        os.remove(os.path.join(self.work, "note.txt"))
        _, extracted = self.assertCut(source, 4000)
        got = arj_extract(extracted["a.bin"], os.path.join(self.work, "x-paths"), self.work, "x")
        self.assertIn(os.path.join("d", "e", "a.bin"), got)
        _, listing = tool(["arj", "v", extracted["b.bin"]], self.work)
        self.assertIn("member note", listing)

    def test_more_than_127_subfiles(self):
        files = {"f%03d.bin" % i: 300 for i in range(1, 141)}
        source = make_arj(self.work, "big.arj", files, seed=4)
        main, members = walk(read(source))
        self.assertEqual({size for _, size in members}, {members[0][1]})
        # Exactly one member fits each subfile.
        subfiles, extracted = self.assertCut(source, main + members[0][1] + 4)
        self.assertEqual(len(subfiles), 140)
        self.assertEqual(len(set(extracted.values())), 140)

    def test_refusals(self):
        def four_lines(src, max_size, member, size, required):
            return ("Error: Impossible to size archive to %d bytes.\n"
                    "%s contains a file, %s, that is %d bytes compressed.\n"
                    "Target file size must be at least %d bytes to accomodate this file\n"
                    "If you require a %d byte file size use a physical file splitting utility\n"
                    % (max_size, src, member, size, required, max_size))

        def check(expr, msg):
            return ("\nError ->  %s\n%serror: Error 0\nAbnormal program termination\r\n"
                    % (expr, msg))

        def needs(member, size):
            return f'arcut: nothing written: "{member}" needs subfiles of at least {size} bytes\n'

        head = "\n...searching file %s\n"
        sizing = "...sizing to %d bytes\n"
        cases = [
            # one.arj: main header 53, over2049.bin 70 + 2049, end marker 4
            ("one.arj", "2176", 0, head % "ONE.ARJ" + sizing % 2176 + "Nothing to do!\n", ""),
            ("one.arj", "2175", 1, head % "ONE.ARJ" + sizing % 2175
             + four_lines("ONE.ARJ", 2175, "over2049.bin", 2119, 2176),
             needs("over2049.bin", 2176)),
            ("varied.arj", "12416", 1, head % "VARIED.ARJ" + sizing % 12416
             + four_lines("VARIED.ARJ", 12416, "rand12k.bin", 12357, 12417),
             needs("rand12k.bin", 12417)),
            ("varied.arj", "1.44M", 0,
             head % "VARIED.ARJ" + sizing % 1457664 + "Nothing to do!\n", ""),
            # Its extended headers end in a CRC and a size of 0 that the
            # member's footprint does not count: the walk lands 6 bytes short
            # of the second header, inside the first member's data.
            ("owner.arj", "3000", 3, head % "OWNER.ARJ",
             cause("arj", "owner.arj") + check("hsize==0xEA60", "ARJ local hdr file is corrupt\n")),
            # arj's self-extracting archives here are programs of this system.
            ("sfx.arj", "10000", 3, head % "SFX.ARJ",
             'arcut: "sfx.arj" is a self-extracting program with an ARJ archive in it; '
             f'{remedy("arj", "sfx.arj", "plain")} makes a plain archive arcut can cut\n'
             + check("hsize==0xEA60", "ARJ main header file is corrupt\n")),
        ]
        for name, size, code, out, err in cases:
            with self.subTest(source=name, max_size=size):
                source = self.copy_fixture("arj", name)
                before = digest(source)
                r = self.arcut(name, size)
                self.assertEqual((r.code, r.out, r.err), (code, out, err))
                self.assertEqual(os.listdir(self.work), [name])
                self.assertSourceUnchanged(source, before)
                os.remove(source)

    def test_compressed_size_with_its_top_bit_set(self):
        data = bytearray(read(fixture("arj", "one.arj")))
        basic = int.from_bytes(data[2:4], "little")
        ext = int.from_bytes(data[8 + basic:10 + basic], "little")
        member = basic + 10 + ext
        data[member + 16:member + 20] = (0x80000010).to_bytes(4, "little")
        self.write_bytes("TOP.ARJ", bytes(data))
        r = self.arcut("TOP.ARJ", "720K")
        self.assertEqual((r.out, r.err, r.code),
                         ("\n...searching file TOP.ARJ\n",
                          report("hsize==0xEA60", "ARJ local hdr file is corrupt\n", "Error 0"), 3))


def first_volume_line(shown, command):
    return (f'arcut: nothing written: "{shown}" is the first volume of a multi-volume ARJ '
            "archive, and a member can go on from one volume into the next; "
            f"{command} joins the volumes into one arcut can cut\n")


def later_volume_line(shown):
    return (f'arcut: nothing written: "{shown}" is a later volume of a multi-volume ARJ '
            "archive, and its first member begins in the volume before; the volumes join "
            "into one archive from the first, and arcut given the first prints the command\n")


JOIN = re.compile(r"; (.*) joins the volumes into one arcut can cut$", re.M)


class Volumes(ArjCut):
    """The volumes of `arj a -v`: each holds members cut at its end, which no
    subfile could hold whole, so each is refused before anything is
    written; the command the line names makes one archive that cuts."""

    FILES = {"p%d.bin" % i: 4000 for i in range(1, 7)}

    def make_volumes(self, folder, name):
        """arj a -v10K of six stored members: three volumes, the member that
        the first ends in going on into the second, and one from the second
        into the third. Returns the inputs {name: bytes}."""
        rng = random.Random(10)
        inputs = {member: rng.randbytes(size) for member, size in self.FILES.items()}
        src = os.path.join(self.work, "inputs")
        os.makedirs(src, exist_ok=True)
        for member, data in inputs.items():
            self.write_bytes(os.path.join("inputs", member), data)
        tool(["arj", "a", "-v10K", "-y", os.path.join(folder, name)] + list(inputs), src)
        shutil.rmtree(src)
        return inputs

    def assertRefused(self, typed, cwd, line):
        before = {n: digest(os.path.join(cwd, n)) for n in os.listdir(cwd)}
        r = clitest.run([typed, 6000], cwd)
        folder, base = os.path.split(typed)
        shown = os.path.join(folder, base.upper())
        self.assertEqual((r.code, r.out, r.err), (1, "\n...searching file %s\n" % shown, line))
        self.assertEqual({n: digest(os.path.join(cwd, n)) for n in os.listdir(cwd)}, before)
        return r

    def test_every_volume_refused_and_the_first_joined_by_the_command_named(self):
        self.make_volumes(self.work, "vol.arj")
        self.assertEqual(sorted(os.listdir(self.work)), ["vol.a01", "vol.a02", "vol.arj"])
        # The second begins with the member the first ends in; the third's
        # main header says nothing of a volume, its first member does.
        flags = {n: [h[8] for h in self.headers(n)] for n in os.listdir(self.work)}
        self.assertEqual([f & 0x0C for f in flags["vol.arj"]], [0x04, 0, 0, 0x04])
        self.assertEqual([f & 0x0C for f in flags["vol.a01"]], [0x04, 0x08, 0, 0x04])
        self.assertEqual([f & 0x0C for f in flags["vol.a02"]], [0, 0x08, 0])
        command = ('''sh -c 'mkdir "$1" && cd "$1" && arj x -v -y "../$2" && '''
                   '''arj a -r "../$3"' sh ./vol-files vol.arj vol-joined.arj''')
        self.assertRefused("vol.arj", self.work, first_volume_line("vol.arj", command))
        # Named .ARJ under a link, as the line for another extension says.
        for volume, link in (("vol.a01", "second.arj"), ("vol.a02", "last.arj")):
            os.symlink(volume, self.path(link))
            self.assertRefused(link, self.work, later_volume_line(link))
            os.remove(self.path(link))

    def test_the_joined_archive_cuts_whole_from_a_folder_with_a_space(self):
        os.mkdir(self.path("in box"))
        os.mkdir(self.path("elsewhere"))
        inputs = self.make_volumes(self.path("in box"), "my vol.arj")
        elsewhere = self.path("elsewhere")
        r = self.assertRefused("../in box/my vol.arj", elsewhere, first_volume_line(
            "../in box/my vol.arj",
            '''sh -c 'mkdir "$1" && cd "$1" && arj x -v -y "../$2" && arj a -r "../$3"' '''
            "sh '../in box/my vol-files' 'my vol.arj' 'my vol-joined.arj'"))
        tool(["sh", "-c", JOIN.search(r.err).group(1)], elsewhere)
        joined = shutil.move(self.path("in box/my vol-joined.arj"), self.path("joined.arj"))
        self.assertEqual(arj_extract(joined, self.path("x-joined"), self.work), inputs)
        self.clean(joined)
        self.assertCut(joined, 9000)

    def test_a_volume_missing_stops_the_command_before_it_archives(self):
        self.make_volumes(self.work, "vol.arj")
        os.remove(self.path("vol.a02"))
        r = clitest.run(["vol.arj", 6000], self.work)
        self.assertEqual(r.code, 1)
        proc = subprocess.run(["sh", "-c", JOIN.search(r.err).group(1)], cwd=self.work,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT)
        self.assertNotEqual(proc.returncode, 0)
        self.assertFalse(os.path.exists(self.path("vol-joined.arj")))

    def test_an_archive_made_with_v_that_fits_one_volume_cuts(self):
        rng = random.Random(11)
        for member, size in self.FILES.items():
            self.write_bytes(member, rng.randbytes(size))
        tool(["arj", "a", "-v100K", "-y", "one.arj"] + list(self.FILES), self.work)
        for member in self.FILES:
            os.remove(self.path(member))
        self.assertEqual(os.listdir(self.work), ["one.arj"])
        self.assertCut(self.path("one.arj"), 9000)

    def headers(self, name):
        """The main header and each member header of an archive, from its
        first byte."""
        data = read(self.path(name))
        return [data[pos:] for pos, _, _ in arj_members(data)[:-1]]


if __name__ == "__main__":
    unittest.main()
