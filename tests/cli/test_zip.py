"""ZIP sources cut end to end: every subfile is tested and extracted by the
real archivers, and its central directory and end record are read back."""

import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from clitest import WorkDirTest, byte_counts, cause, digest, fixture, tool, tree_contents  # noqa: E402

LOCAL_SIG = b"PK\x03\x04"
CENTRAL_SIG = b"PK\x01\x02"
END_SIG = b"PK\x05\x06"
DAMAGED = ("\nError ->  1==0\nZIP file is damaged\nerror: Error 0\n"
           "Abnormal program termination\r\n")


class Member:
    """One central directory header and the local block it points at."""

    def __init__(self, data, at):
        (self.name_len, self.extra_len, self.comment_len) = struct.unpack_from("<HHH", data, at + 28)
        (self.offset,) = struct.unpack_from("<I", data, at + 42)
        (self.csize,) = struct.unpack_from("<I", data, at + 20)
        self.size2 = 46 + self.name_len + self.extra_len + self.comment_len
        self.central = data[at:at + self.size2]
        self.name = data[at + 46:at + 46 + self.name_len].decode("latin-1")
        # the central header with its local-header offset blanked
        self.central_rest = self.central[:42] + self.central[46:]
        n, m = struct.unpack_from("<HH", data, self.offset + 26)
        self.local = data[self.offset:self.offset + 30 + n + m + self.csize]


class Zip:
    """A ZIP read the way an archiver reads it: from the end record back."""

    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = data = f.read()
        self.eocd = data.rfind(END_SIG)
        (self.disk, self.cd_disk, self.count_disk, self.count_total, self.dirsize,
         self.dirofs, comment_len) = struct.unpack_from("<HHHHIIH", data, self.eocd + 4)
        self.comment = data[self.eocd + 22:]
        assert len(self.comment) == comment_len, path
        self.members, at = [], self.dirofs
        while data[at:at + 4] == CENTRAL_SIG:
            member = Member(data, at)
            self.members.append(member)
            at += member.size2
        self.dir_end = at

    def footprint(self, member):
        return len(member.local) + member.size2


def zipinfo_sections(path, cwd):
    """{member name: its zipinfo -v section}, without the entry number, the
    local-header offset and the gap zipinfo works out from the entry before,
    which a cut changes; plus the archive comment part."""
    _, out = tool(["zipinfo", "-v", path], cwd)
    head, *entries = re.split(r"\nCentral directory entry #\d+:\n-+\n", out)
    sections = {}
    for entry in entries:
        keep, skip = [], 0
        for line in entry.splitlines():
            if "offset of local header" in line:
                skip = 2
            if line.strip().startswith("There are an extra"):
                skip = 1
            if skip:
                skip -= 1
                continue
            keep.append(line)
        text = "\n".join(keep).strip()
        sections[text.split("\n", 1)[0].strip()] = text
    comment = head.split("End-of-central-directory record:")[0].split("\n", 1)[1]
    return sections, comment


def zipinfo_lines(path, cwd):
    """{member name: its zipinfo -l line}."""
    _, out = tool(["zipinfo", "-l", path], cwd)
    return {line.split()[-1]: line for line in out.splitlines()[2:-1]}


def make_long_comments(folder, name):
    """An Info-ZIP archive with member comments and an archive comment longer
    than the writer's 2048-byte copy buffer (zip keeps at most 256 bytes of a
    member comment, so only the archive comment can be that long)."""
    rng = random.Random(2049)
    files = []
    for i, size in enumerate([3000, 1500, 800, 4000]):
        files.append(f"part{i}.txt")
        with open(os.path.join(folder, files[-1]), "wb") as f:
            f.write(rng.randbytes(size))
    comments = "".join(f"{i}:" + "m" * (50 * i + 40) + "\n" for i in range(len(files)))
    subprocess.run(["zip", "-q", "-c", name] + files, cwd=folder, input=comments.encode(),
                   check=True)
    archive_comment = "".join(f"line {i} " + "z" * 60 + "\n" for i in range(50))
    subprocess.run(["zip", "-q", "-z", name], cwd=folder, input=archive_comment.encode(),
                   check=True)
    assert len(Zip(os.path.join(folder, name)).comment) > 2048


class ZipCutTest(WorkDirTest):

    def cut(self, folder, name, size):
        """Cuts the archive in folder; checks the run, the source and every
        subfile, and returns the subfiles' names."""
        source = os.path.join(folder, name)
        before = digest(source)
        result = self.arcut(name, size, cwd=folder)
        self.assertSourceUnchanged(source, before)
        self.assertEqual(result.code, 0, result.out + result.err)
        self.assertEqual(result.err, "")
        counts = byte_counts(result.screen)
        self.assertGreaterEqual(len(counts), 2, result.screen)
        made = [f for f in os.listdir(folder) if f.endswith(".ZIP") and f != name]
        self.assertEqual(sorted(made), sorted(counts))
        src = Zip(source)
        src_extract = os.path.join(folder, "source.x")
        tool(["unzip", "-q", source, "-d", src_extract], folder)
        wanted = {"files": tree_contents(src_extract),
                  "sections": zipinfo_sections(source, folder),
                  "lines": zipinfo_lines(source, folder),
                  "comment": tool(["unzip", "-z", source], folder)[1].split("\n", 1)[1]}
        by_name = {m.name: m for m in src.members}
        seen = {}
        for path, printed in counts.items():
            with self.subTest(subfile=path):
                full = os.path.join(folder, path)
                got = self.check_subfile(full, printed, size, src, by_name)
                for member in got:
                    self.assertNotIn(member, seen, f"{member} in {seen.get(member)} and {path}")
                    seen[member] = path
                self.check_with_tools(full, got, wanted)
        self.assertEqual(sorted(seen), sorted(by_name))
        return list(counts)

    def check_subfile(self, path, printed, size, src, by_name):
        """The subfile's own structure: size, end record, central headers
        copied from the source and pointing at the source's local blocks."""
        self.assertEqual(os.path.getsize(path), printed)
        self.assertLessEqual(printed, size)
        sub = Zip(path)
        self.assertEqual(sub.comment, src.comment)
        self.assertEqual((sub.disk, sub.cd_disk), (src.disk, src.cd_disk))
        self.assertEqual(sub.count_disk, len(sub.members))
        self.assertEqual(sub.count_total, len(sub.members))
        self.assertEqual(sub.dir_end, sub.eocd)
        self.assertEqual(sub.dirsize, sub.eocd - sub.dirofs)
        self.assertEqual(sub.data[sub.eocd + 4:sub.eocd + 8], src.data[src.eocd + 4:src.eocd + 8])
        offset = 0
        for member in sub.members:
            source_member = by_name[member.name]
            self.assertEqual(member.offset, offset, member.name)
            self.assertEqual(member.central_rest, source_member.central_rest, member.name)
            self.assertEqual(member.local, source_member.local, member.name)
            offset += len(member.local)
        self.assertEqual(sub.dirofs, offset)
        return [m.name for m in sub.members]

    def check_with_tools(self, path, names, wanted):
        """What the archivers make of the subfile: tests pass, members extract
        to the source's bytes, and their attributes, times and comments and
        the archive comment read as the source's."""
        cwd = os.path.dirname(path)
        tool(["unzip", "-tq", path], cwd)
        _, out = tool(["7zz", "t", path], cwd)
        self.assertNotIn("WARNINGS", out)
        dest = path + ".x"
        tool(["unzip", "-q", path, "-d", dest], cwd)
        files = [n for n in names if not n.endswith("/")]
        self.assertEqual(tree_contents(dest), {n: wanted["files"][n] for n in files})
        for n in names:
            if n.endswith("/"):
                self.assertTrue(os.path.isdir(os.path.join(dest, n)), n)
        sections, comment = zipinfo_sections(path, cwd)
        self.assertEqual(comment, wanted["sections"][1])
        self.assertEqual(sections, {n: wanted["sections"][0][n] for n in names})
        self.assertEqual(zipinfo_lines(path, cwd), {n: wanted["lines"][n] for n in names})
        self.assertEqual(tool(["unzip", "-z", path], cwd)[1].split("\n", 1)[1], wanted["comment"])

    def test_fixtures_at_several_sizes(self):
        cases = [("varied.zip", ["least", 13000, 20000]),
                 ("sevenzip.zip", ["least", 15000]),
                 ("many.zip", [10000, 4000]),
                 ("long.zip", ["least", 9000])]
        for name, sizes in cases:
            for size in sizes:
                with self.subTest(source=name, size=size):
                    folder = tempfile.mkdtemp(dir=self.work)
                    if name == "long.zip":
                        make_long_comments(folder, name)
                    else:
                        shutil.copyfile(fixture("zip", name), os.path.join(folder, name))
                    src = Zip(os.path.join(folder, name))
                    if size == "least":
                        # the largest member with the end record and comment
                        size = max(src.footprint(m) for m in src.members) + 22 + len(src.comment)
                    self.cut(folder, name, size)

    def test_more_than_127_subfiles(self):
        # 300 members of one footprint, two to a subfile: 150 subfiles
        rng = random.Random(300)
        folder = os.path.join(self.work, "in")
        os.mkdir(folder)
        names = []
        for i in range(300):
            names.append(f"f{i:03d}.bin")
            with open(os.path.join(folder, names[-1]), "wb") as f:
                f.write(rng.randbytes(100))
        tool(["zip", "-q", "-0", "-X", "../big.zip"] + names, folder)
        src = Zip(os.path.join(self.work, "big.zip"))
        footprint = src.footprint(src.members[0])
        self.assertTrue(all(src.footprint(m) == footprint for m in src.members))
        subfiles = self.cut(self.work, "big.zip", 2 * footprint + 22)
        self.assertEqual(len(subfiles), 150)
        self.assertEqual(subfiles[0], "BIG001.ZIP")
        self.assertEqual(subfiles[-1], "BIG150.ZIP")

    def test_refusals(self):
        cases = [("pipe.zip", 3, cause("stream", "pipe.zip") + DAMAGED, None),
                 ("bsdtar.zip", 3, cause("stream", "bsdtar.zip") + DAMAGED, None),
                 ("zip64.zip", 3, cause("zip64", "zip64.zip") + DAMAGED, None),
                 ("one.zip", 1, 'arcut: nothing written: "one.zip" has one member, and a '
                  "subfile holds whole members\n", "ONE.ZIP only contains one file!\n")]
        for name, code, err, out in cases:
            with self.subTest(source=name):
                source = self.copy_fixture("zip", name)
                before = set(os.listdir(self.work))
                result = self.arcut(name, 5000)
                self.assertEqual(result.code, code)
                self.assertEqual(result.err, err)
                if out:
                    self.assertIn(out, result.out)
                self.assertEqual(set(os.listdir(self.work)), before)
                self.assertSourceUnchanged(source, digest(fixture("zip", name)))

    def test_damage_tells_no_cause(self):
        # varied.zip: local headers at 0 and 5188, central directory at 28813
        with open(fixture("zip", "varied.zip"), "rb") as f:
            good = f.read()
        broken = bytearray(good)
        broken[5188 + 3] = 0x05  # the second local header's signature
        cases = [("a signature broken", bytes(broken), "1==0"),
                 ("cut short in the central directory", good[:28813 + 30], "!feof(fp)")]
        for what, data, expr in cases:
            with self.subTest(what):
                self.write_bytes("bad.zip", data)
                r = self.arcut("bad.zip", 15000)
                self.assertEqual((r.code, r.err), (3, f"\nError ->  {expr}\nZIP file is damaged\n"
                                                   "error: Error 0\nAbnormal program termination\r\n"))


if __name__ == "__main__":
    unittest.main()
