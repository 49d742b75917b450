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
import zipfile
import zlib

sys.path.insert(0, os.path.dirname(__file__))
from clitest import WorkDirTest, byte_counts, digest, fixture, tool, tree_contents  # noqa: E402

LOCAL_SIG = b"PK\x03\x04"
CENTRAL_SIG = b"PK\x01\x02"
END_SIG = b"PK\x05\x06"


MAX32 = 0xFFFFFFFF


def zip64_extra(extra):
    """The offset in the extra field of the Zip64 block's (tag 1) data."""
    at = 0
    while at + 4 <= len(extra):
        tag, length = struct.unpack_from("<HH", extra, at)
        if tag == 1:
            return at + 4
        at += 4 + length
    return None


class Member:
    """One central directory header; its local block (header, data and any
    data descriptor) is what lies from its offset to the next record."""

    def __init__(self, data, at):
        (self.name_len, self.extra_len, self.comment_len) = struct.unpack_from("<HHH", data, at + 28)
        (self.csize, usize) = struct.unpack_from("<II", data, at + 20)
        (self.offset,) = struct.unpack_from("<I", data, at + 42)
        self.size2 = 46 + self.name_len + self.extra_len + self.comment_len
        self.central = data[at:at + self.size2]
        self.name = data[at + 46:at + 46 + self.name_len].decode("latin-1")
        # the fields at their maximum stand in the Zip64 extra field, in this order
        offset_at, width = 42, 4
        if self.offset == MAX32:
            extra_at = 46 + self.name_len
            offset_at = (extra_at + zip64_extra(self.central[extra_at:extra_at + self.extra_len]) +
                         8 * (usize == MAX32) + 8 * (self.csize == MAX32))
            (self.offset,) = struct.unpack_from("<Q", self.central, offset_at)
            width = 8
        # the central header with its local-header offset blanked
        self.central_rest = self.central[:offset_at] + self.central[offset_at + width:]
        self.local = b""


class Zip:
    """A ZIP read the way an archiver reads it: from the end record back."""

    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = data = f.read()
        self.eocd = data.rfind(END_SIG)
        (self.disk, self.cd_disk, self.count_disk, self.count_total, self.dirsize,
         self.dirofs, comment_len) = struct.unpack_from("<HHHHIIH", data, self.eocd + 4)
        if MAX32 in (self.dirofs, self.disk | 0xFFFF0000, self.cd_disk | 0xFFFF0000):
            # in the Zip64 end record, which the locator finds
            (zip64_end,) = struct.unpack_from("<Q", data, self.eocd - 12)
            disk, cd_disk = struct.unpack_from("<II", data, zip64_end + 16)
            (dirofs,) = struct.unpack_from("<Q", data, zip64_end + 48)
            self.disk = disk if self.disk == 0xFFFF else self.disk
            self.cd_disk = cd_disk if self.cd_disk == 0xFFFF else self.cd_disk
            self.dirofs = dirofs if self.dirofs == MAX32 else self.dirofs
        self.comment = data[self.eocd + 22:]
        assert len(self.comment) == comment_len, path
        self.members, at = [], self.dirofs
        while data[at:at + 4] == CENTRAL_SIG:
            member = Member(data, at)
            self.members.append(member)
            at += member.size2
        self.dir_end = at
        bounds = sorted(m.offset for m in self.members) + [self.dirofs]
        ends = dict(zip(bounds, bounds[1:]))
        for member in self.members:
            member.local = data[member.offset:ends[member.offset]]

    def footprint(self, member):
        return len(member.local) + member.size2

    def least(self):
        """The least size that cuts it: the largest member with the end record."""
        return max(self.footprint(m) for m in self.members) + 22 + len(self.comment)


def zipinfo_sections(path, cwd):
    """{member name: its zipinfo -v section}, without the entry number, the
    local-header offset (also in a Zip64 extra field's bytes) and the gap
    zipinfo works out from the entry before, which a cut changes; plus the
    archive comment part. check_subfile compares the headers' bytes."""
    _, out = tool(["zipinfo", "-v", path], cwd)
    head, *entries = re.split(r"\nCentral directory entry #\d+:\n-+\n", out)
    sections = {}
    for entry in entries:
        keep, skip, zip64_bytes = [], 0, False
        for line in entry.splitlines():
            if "offset of local header" in line:
                skip = 2
            if line.strip().startswith("There are an extra"):
                skip = 1
            if skip:
                skip -= 1
                continue
            if zip64_bytes and re.fullmatch(r"\s+([0-9a-f]{2}[ .])+", line):
                continue  # the lines of the Zip64 field's bytes
            zip64_bytes = "(PKWARE 64-bit sizes)" in line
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


def zip64_fields(out):
    """A ZIP no archiver here writes, made by hand: every Zip64 field of a
    small archive at once. Stored members: one with an unsigned descriptor;
    one with its sizes in its local Zip64 extra field and, in its central
    one, behind another block, its offset and disk (the 16-bit disk field
    0xFFFF); one with a Zip64 descriptor and both sizes and the offset in its
    central Zip64 extra field; one with a signed descriptor. A Zip64 end
    record and locator, and an end record whose offset and disks are at
    their maximum."""
    rng = random.Random(64)
    data = [rng.randbytes(n) for n in (3000, 5000, 2000, 4000)]
    names = [b"a.bin", b"b.bin", b"c.bin", b"d.bin"]
    crcs = [zlib.crc32(d) for d in data]
    b, offsets = bytearray(), []

    def local(i, flags, size32, extra):
        offsets.append(len(b))
        b.extend(struct.pack("<IHHHHHIIIHH", 0x04034B50, 45, flags, 0, 0x6000, 0x5821,
                             0 if flags & 8 else crcs[i], size32, size32, len(names[i]),
                             len(extra)))
        b.extend(names[i] + extra + data[i])

    def central(i, flags, size32, disk, offset32, extra):
        n = len(data[i])
        b.extend(struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x031E, 45, flags, 0, 0x6000,
                             0x5821, crcs[i], size32 or n, size32 or n, len(names[i]), len(extra),
                             0, disk, 0, 0x81A40000, offset32))
        b.extend(names[i] + extra)

    n = [len(d) for d in data]
    local(0, 8, 0, b"")
    b.extend(struct.pack("<III", crcs[0], n[0], n[0]))
    local(1, 0, MAX32, struct.pack("<HHQQ", 1, 16, n[1], n[1]))
    local(2, 8, MAX32, struct.pack("<HHQQ", 1, 16, 0, 0))
    b.extend(struct.pack("<IIQQ", 0x08074B50, crcs[2], n[2], n[2]))
    local(3, 8, 0, b"")
    b.extend(struct.pack("<IIII", 0x08074B50, crcs[3], n[3], n[3]))
    directory = len(b)
    central(0, 8, 0, 0, offsets[0], b"")
    central(1, 0, 0, 0xFFFF, MAX32, struct.pack("<HHIB", 0x5455, 5, 0, 1) +
            struct.pack("<HHQI", 1, 12, offsets[1], 0))
    central(2, 8, MAX32, 0, MAX32, struct.pack("<HHQQQ", 1, 24, n[2], n[2], offsets[2]))
    central(3, 8, 0, 0, offsets[3], b"")
    zip64_end, size = len(b), len(b) - directory
    b.extend(struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 0x031E, 45, 0, 0, 4, 4, size, directory))
    b.extend(struct.pack("<IIQI", 0x07064B50, 0, zip64_end, 1))
    b.extend(struct.pack("<IHHHHIIH", 0x06054B50, 0xFFFF, 0xFFFF, 4, 4, size, MAX32, 0))
    with open(out, "wb") as f:
        f.write(b)


def make_members(folder):
    """The files the archivers of the layout tests are given: text and
    incompressible data of several sizes, an empty file, a folder."""
    rng = random.Random(28)
    os.makedirs(os.path.join(folder, "docs"))
    contents = {"tiny.txt": b"tiny\n", "empty.bin": b"",
                "text.txt": b"".join(b"line %d of the text\n" % i for i in range(300)),
                "rand2k.bin": rng.randbytes(2000), "rand5k.bin": rng.randbytes(5000),
                "rand8k.bin": rng.randbytes(8000), "rand11k.bin": rng.randbytes(11000),
                "docs/readme.txt": b"read me\n" * 40}
    for name, data in contents.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    return ["tiny.txt", "empty.bin", "text.txt", "rand2k.bin", "rand5k.bin", "rand8k.bin",
            "rand11k.bin", "docs"]


class UnseekableWriter:
    """A stream that can only be written, as a pipe is: Python's zipfile then
    writes data descriptors."""

    def __init__(self, f):
        self.f = f

    def write(self, b):
        return self.f.write(b)

    def flush(self):
        self.f.flush()


def python_zip(out, folder, names, streamed, force_zip64=False):
    """Python's zipfile, into an unseekable stream or a file."""
    paths = []
    for name in names:
        path = os.path.join(folder, name)
        paths.append(name + "/" if os.path.isdir(path) else name)
        if os.path.isdir(path):
            paths += [os.path.relpath(os.path.join(path, f), folder) for f in os.listdir(path)]
    with open(out, "wb") as f:
        with zipfile.ZipFile(UnseekableWriter(f) if streamed else f, "w",
                             zipfile.ZIP_DEFLATED) as z:
            for name in paths:
                if name.endswith("/"):
                    z.mkdir(name) if hasattr(z, "mkdir") else z.writestr(name, b"")
                    continue
                with open(os.path.join(folder, name), "rb") as src, \
                        z.open(name, "w", force_zip64=force_zip64) as dst:
                    dst.write(src.read())


def python_past_count_limit(out, folder, names):
    """Python's zipfile past its member count limit (lowered here to 1): plain
    members and a Zip64 end record."""
    limit, zipfile.ZIP_FILECOUNT_LIMIT = zipfile.ZIP_FILECOUNT_LIMIT, 1
    try:
        python_zip(out, folder, names, streamed=False)
    finally:
        zipfile.ZIP_FILECOUNT_LIMIT = limit


def shell(command):
    """An archiver run through the shell, into out, in the members' folder."""
    def make(out, folder, names):
        subprocess.run(command.format(out=out, files=" ".join(names)), shell=True, cwd=folder,
                       check=True, stdout=subprocess.DEVNULL)
    return make


def zip_from_standard_input(out, folder, names):
    """zip reading a member "-" from its standard input, then the files."""
    data = random.Random(5).randbytes(7000)
    subprocess.run(["zip", "-q", out, "-"], input=data, cwd=folder, check=True)
    subprocess.run(["zip", "-q", "-r", out] + names, cwd=folder, check=True)


# Each archiver's layout, with a check that it is the one meant: bytes that
# only that layout has.
LAYOUTS = [
    ("bsdtar, deflated", shell("bsdtar --format zip -cf {out} {files}"), b"PK\x07\x08"),
    ("bsdtar, stored", shell("bsdtar --format zip --options zip:compression=store -cf {out} "
                             "{files}"), b"PK\x07\x08"),
    ("bsdtar, Zip64 descriptors", shell("bsdtar --format zip --options zip:zip64 -cf {out} "
                                        "{files}"), b"\xff\xff\xff\xff"),
    ("zip into a pipe", shell("zip -q -r - {files} | cat > {out}"), b"PK\x07\x08"),
    ("7zz into its standard output", shell("7zz a -tzip -so x {files} > {out}"), b"PK\x07\x08"),
    ("jar", shell("jar cf {out} {files}"), b"PK\x07\x08"),
    ("Python's zipfile into a pipe", lambda o, f, n: python_zip(o, f, n, True), b"PK\x07\x08"),
    ("Python's zipfile into a pipe, Zip64", lambda o, f, n: python_zip(o, f, n, True, True),
     b"\xff\xff\xff\xff"),
    ("Python's zipfile past its count limit", python_past_count_limit, b"PK\x06\x06"),
    ("zip -fz", shell("zip -q -r -fz {out} {files}"), b"PK\x06\x06"),
    ("zip reading standard input", zip_from_standard_input, b"\xff\xff\xff\xff"),
    ("zip -P", shell("zip -q -r -P secret {out} {files}"), b"PK\x07\x08"),
    ("zip -s, one part", shell("zip -q -r -s 10m {out} {files}"), b"PK\x07\x08PK\x03\x04"),
]


class ZipCutTest(WorkDirTest):

    def cut(self, folder, name, size, password=None):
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
        tool(["unzip", "-q"] + self.password(password) + [source, "-d", src_extract], folder)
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
                self.check_with_tools(full, got, wanted, password)
        self.assertEqual(sorted(seen), sorted(by_name))
        return list(counts)

    @staticmethod
    def password(password, option="-P"):
        if password is None:
            return []
        return [option, password] if option == "-P" else [option + password]

    def check_subfile(self, path, printed, size, src, by_name):
        """The subfile's own structure: size, end record, central headers
        copied from the source and pointing at the source's local blocks."""
        self.assertEqual(os.path.getsize(path), printed)
        self.assertLessEqual(printed, size)
        sub = Zip(path)
        self.assertEqual(sub.comment, src.comment)
        self.assertEqual((sub.disk, sub.cd_disk), (src.disk, src.cd_disk))
        self.assertNotIn(0xFFFF, (sub.disk, sub.cd_disk))  # no Zip64 end record to read them in
        self.assertEqual(sub.count_disk, len(sub.members))
        self.assertEqual(sub.count_total, len(sub.members))
        self.assertEqual(sub.dir_end, sub.eocd)
        self.assertEqual(sub.dirsize, sub.eocd - sub.dirofs)
        offset = 0
        for member in sub.members:
            source_member = by_name[member.name]
            self.assertEqual(member.offset, offset, member.name)
            self.assertEqual(member.central_rest, source_member.central_rest, member.name)
            self.assertEqual(member.local, source_member.local, member.name)
            offset += len(member.local)
        self.assertEqual(sub.dirofs, offset)
        return [m.name for m in sub.members]

    def check_with_tools(self, path, names, wanted, password=None):
        """What the archivers make of the subfile: tests pass, members extract
        to the source's bytes, and their attributes, times and comments and
        the archive comment read as the source's."""
        cwd = os.path.dirname(path)
        tool(["unzip", "-tq"] + self.password(password) + [path], cwd)
        _, out = tool(["7zz", "t"] + self.password(password, "-p") + [path], cwd)
        self.assertNotIn("WARNINGS", out)
        _, listed = tool(["bsdtar", "-tf", path], cwd)
        self.assertEqual(sorted(listed.splitlines()), sorted(names))
        dest = path + ".x"
        tool(["unzip", "-q"] + self.password(password) + [path, "-d", dest], cwd)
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
                 ("long.zip", ["least", 9000]),
                 ("pipe.zip", ["least", 15000]),
                 ("bsdtar.zip", ["least", 15000]),
                 ("zip64.zip", ["least", 3000]),
                 ("stdin.zip", ["least", 2000]),
                 ("encrypted.zip", ["least", 2700]),
                 ("zip64desc.zip", ["least", 2700]),
                 ("onepart.zip", ["least", 3000])]
        for name, sizes in cases:
            for size in sizes:
                with self.subTest(source=name, size=size):
                    folder = tempfile.mkdtemp(dir=self.work)
                    if name == "long.zip":
                        make_long_comments(folder, name)
                    else:
                        shutil.copyfile(fixture("zip", name), os.path.join(folder, name))
                    if size == "least":
                        size = Zip(os.path.join(folder, name)).least()
                    self.cut(folder, name, size,
                             "secret" if name == "encrypted.zip" else None)

    def test_archivers_layouts_at_several_sizes(self):
        files = os.path.join(self.work, "files")
        names = make_members(files)
        for what, make, mark in LAYOUTS:
            folder = tempfile.mkdtemp(dir=self.work)
            source = os.path.join(folder, "made.zip")
            make(source, files, names)
            with open(source, "rb") as f:
                self.assertIn(mark, f.read(), what)
            src = Zip(source)
            # the least size, one that puts two or three members together, and one
            # of about half the source
            sizes = sorted({src.least(), src.least() + 3000,
                            max(src.least(), len(src.data) // 2)})
            for size in sizes:
                with self.subTest(made_by=what, size=size):
                    for old in os.listdir(folder):
                        if old != "made.zip":
                            shutil.rmtree(os.path.join(folder, old), ignore_errors=True)
                            if os.path.exists(os.path.join(folder, old)):
                                os.remove(os.path.join(folder, old))
                    self.cut(folder, "made.zip", size, "secret" if "-P" in what else None)

    def test_every_zip64_field_of_a_small_archive(self):
        source = self.path("fields.zip")
        zip64_fields(source)
        tool(["unzip", "-tq", source], self.work)
        self.assertNotIn("WARNINGS", tool(["7zz", "t", source], self.work)[1])
        src = Zip(source)
        self.assertEqual([m.offset for m in src.members], sorted(m.offset for m in src.members))
        for size in sorted({src.least(), src.least() + 2500, 8000}):
            with self.subTest(size=size):
                folder = tempfile.mkdtemp(dir=self.work)
                shutil.copyfile(source, os.path.join(folder, "fields.zip"))
                self.cut(folder, "fields.zip", size)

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

    def test_one_member_refused(self):
        source = self.copy_fixture("zip", "one.zip")
        before = set(os.listdir(self.work))
        result = self.arcut("one.zip", 5000)
        self.assertEqual(result.code, 1)  # its reason for a log: test_own_lines.RefusalReasons
        self.assertIn("ONE.ZIP only contains one file!\n", result.out)
        self.assertEqual(set(os.listdir(self.work)), before)
        self.assertSourceUnchanged(source, digest(fixture("zip", "one.zip")))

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
