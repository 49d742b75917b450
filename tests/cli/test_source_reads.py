"""How the program reads its source while it writes: a read that fails and
would succeed when tried again, one that fails inside a gathered block, a
kernel copy the host refuses between two file systems, and a source that
the page cache holds only in part. Each is
seen from outside: the report and exit code, the subfiles on the disk, the
advice the host is given."""

import errno
import os
import random
import re
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import clitest  # noqa: E402
from clitest import FAIL_READ, PART_CACHED, preload, read  # noqa: E402

READ_REPORT = re.compile(r"\nError ->  (!ferror\(fp\)|fread\([^\n]*)\nRead error\n"
                         r"error: Input/output error\n" + re.escape(clitest.ABNORMAL) + r"\Z")

MAKE = {
    "lzh": lambda arc, names: ["jlha", "a1zq", arc] + names,
    "arj": lambda arc, names: ["arj", "a", "-y", "-m0", arc] + names,
    "zip": lambda arc, names: ["zip", "-q", "-0", "-X", arc] + names,
}


class SourceTest(clitest.WorkDirTest):
    def make_source(self, kind, sizes, where=None, seed=5):
        """A stored archive SRC.<KIND> of random members in where (the work
        folder by default); remembers each member's bytes."""
        rng = random.Random(seed)
        members = os.path.join(self.work, "members")
        os.makedirs(members, exist_ok=True)
        self.members = {}
        for i, size in enumerate(sizes):
            name = "m%02d.bin" % i
            self.members[name] = rng.randbytes(size)
            with open(os.path.join(members, name), "wb") as f:
                f.write(self.members[name])
        source = os.path.join(where or self.work, "SRC." + kind.upper())
        clitest.tool(MAKE[kind](source, sorted(self.members)), members)
        shutil.rmtree(members)
        return source

    def subfiles(self, folder):
        """{name: bytes} of the subfiles in folder, in their number order."""
        names = sorted(n for n in os.listdir(folder) if re.fullmatch(r"SRC\d+\.[A-Z]{3}", n))
        return {n: read(os.path.join(folder, n)) for n in names}

    def clear(self, folder):
        for name in self.subfiles(folder):
            os.remove(os.path.join(folder, name))


@unittest.skipUnless(FAIL_READ, "ARCUT_FAIL_READ names no preload library")
class ReadFailsOnce(SourceTest):
    """The disk fails one read of a member's byte and would give it when asked
    again. A run must not try again and finish as if nothing happened: it ends
    with the read check, as when every read of that byte fails, and what it
    had gathered before stays in the unfinished subfile."""

    SIZES = [9000, 3000, 2600, 2200, 1800, 1400, 1000]
    LIMIT = 12000

    def test_a_failure_in_each_member(self):
        for kind in MAKE:
            with self.subTest(kind=kind):
                self.clear(self.work)
                source = self.make_source(kind, self.SIZES)
                clean = self.arcut(os.path.basename(source), self.LIMIT)
                self.assertEqual(clean.code, 0, clean.out + clean.err)
                whole = self.subfiles(self.work)
                self.assertGreaterEqual(len(whole), 2)
                data = read(source)
                for member, content in self.members.items():
                    with self.subTest(member=member):
                        bad = data.find(content) + len(content) // 2
                        always = self.run_failing(source, bad)
                        self.check_failure(always, whole, content)
                        # Failing only once, the read ends the run the same way.
                        self.assertEqual(self.run_failing(source, bad, times=1), always)

    def run_failing(self, source, bad, times=None):
        self.clear(self.work)
        settings = {"FAIL_READ_PATH": os.path.basename(source), "FAIL_READ_OFFSET": bad}
        if times is not None:
            settings["FAIL_READ_TIMES"] = times
        r = self.arcut(os.path.basename(source), self.LIMIT, env=preload(FAIL_READ, **settings))
        return r.code, r.screen, r.err, self.subfiles(self.work)

    def check_failure(self, outcome, whole, content):
        code, screen, err, made = outcome
        self.assertEqual(code, 3, screen + err)
        self.assertRegex(err, READ_REPORT)
        names = list(whole)
        failing = next(n for n in names if content in whole[n])
        # The subfiles before are whole, none after was begun.
        self.assertEqual(list(made), names[:names.index(failing) + 1])
        for name in names[:names.index(failing)]:
            self.assertTrue(made[name] == whole[name], name)
        self.assertNotRegex(screen, re.escape(f"writing file {failing} - ") + r" *\d+ bytes")
        # The unfinished one holds every block copied before the failing one
        # and nothing from the failing byte on.
        got, full = made[failing], whole[failing]
        at = full.find(content)
        before = [full.find(c) + len(c) for c in self.members.values()
                  if c in full and full.find(c) < at]
        self.assertTrue(full.startswith(got), failing)
        self.assertGreaterEqual(len(got), max(before, default=0), failing)
        self.assertLessEqual(len(got), at + len(content) // 2, failing)


PIECE = 2048
GATHER = 256 * 1024  # the gathering buffer; its ends lie at its multiples in the subfile


def block_of(kind, data, content):
    """(offset, length) in the source of the block, header and data, of the
    member whose data is content."""
    at = data.find(content)
    start = next(p for p, n in clitest.HEADER_MAPS[kind](data) if p + n == at)
    return start, at + len(content) - start


@unittest.skipUnless(FAIL_READ, "ARCUT_FAIL_READ names no preload library")
class ReadFailsInAGatheredBlock(SourceTest):
    """A read fails inside a block gathered with its neighbours. The run ends
    as the copy in 2048-byte pieces ends it: under the check of the piece
    that holds the failing byte (a full piece also when it is the last of a
    block of whole pieces), the unfinished subfile holding every whole piece
    of the block before that byte and nothing after, also where the
    gathering buffer was written out inside the block."""

    # The first subfile: m00, then m01 across the gathering buffer's end.
    # The second: m02, whose block ends in a short piece, and m03, whose
    # block is EXACT bytes long once its size allows for its header.
    SIZES = [256000, 9000, 8300, 8000]
    EXACT = 4 * PIECE
    LIMIT = 268000
    # what, member, the failing byte's offset in the block from the block's
    # length and its offset in the subfile
    CASES = [
        ("whole pieces before it", "m02.bin", lambda n, at: 3 * PIECE + 100),
        ("the first byte of a piece", "m02.bin", lambda n, at: 2 * PIECE),
        ("in the short last piece", "m02.bin", lambda n, at: n - 10),
        ("in the last piece, a full one", "m03.bin", lambda n, at: n - 10),
        ("a piece past the buffer's end", "m01.bin",
         lambda n, at: (GATHER - at) // PIECE * PIECE + PIECE + 100),
    ]

    def test_every_whole_piece_before_the_failing_byte_stays(self):
        for kind in MAKE:
            with self.subTest(kind=kind):
                self.clear(self.work)
                source = self.exact_source(kind)
                name = os.path.basename(source)
                clean = self.arcut(name, self.LIMIT)
                self.assertEqual(clean.code, 0, clean.out + clean.err)
                whole = self.subfiles(self.work)
                self.assertEqual(len(whole), 2)
                for sub in whole:
                    clitest.tool(clitest.ARCHIVE_TEST[kind] + [sub], cwd=self.work)
                for what, member, where in self.CASES:
                    with self.subTest(what):
                        self.check_failure(kind, name, whole, self.members[member], where)

    def exact_source(self, kind):
        sizes = list(self.SIZES)
        source = self.make_source(kind, sizes)
        sizes[3] += self.EXACT - block_of(kind, read(source), self.members["m03.bin"])[1]
        os.remove(source)
        source = self.make_source(kind, sizes)
        self.assertEqual(block_of(kind, read(source), self.members["m03.bin"])[1], self.EXACT)
        return source

    def check_failure(self, kind, name, whole, content, where):
        start, length = block_of(kind, read(self.path(name)), content)
        names = list(whole)
        failing = next(n for n in names if content in whole[n])
        full = whole[failing]
        at = full.find(read(self.path(name))[start:start + length])
        offset = where(length, at)
        self.assertLess(offset, length)
        pieces = offset // PIECE * PIECE
        expr = ("fread(buffer,1,BUF_SIZ,fp)==BUF_SIZ" if length - pieces >= PIECE
                else "fread(buffer,1,bcount,fp)==bcount")
        self.clear(self.work)
        r = self.arcut(name, self.LIMIT, env=preload(FAIL_READ, FAIL_READ_PATH=name,
                                                     FAIL_READ_OFFSET=start + offset))
        self.assertEqual((r.code, r.err), (3, clitest.incomplete(failing) + clitest.report(
            expr, "Read error\n", "Input/output error")))
        made = self.subfiles(self.work)
        self.assertEqual(list(made), names[:names.index(failing) + 1])
        for before in names[:names.index(failing)]:
            self.assertTrue(made[before] == whole[before], before)
        self.assertEqual(len(made[failing]), at + pieces)
        self.assertTrue(made[failing] == full[:at + pieces])


def cross_device_refused(source_dir, target_dir):
    """Whether the host refuses a kernel copy from one folder's file system
    to the other's, as it does between file systems of different types."""
    a, b = (os.path.join(d, "probe") for d in (source_dir, target_dir))
    with open(a, "wb") as f:
        f.write(b"x" * 8192)
    try:
        with open(a, "rb") as src, open(b, "wb") as dst:
            os.copy_file_range(src.fileno(), dst.fileno(), 8192)
        return False
    except OSError as e:
        return e.errno == errno.EXDEV
    finally:
        os.remove(a)
        os.remove(b)


@unittest.skipIf(clitest.fallback("COPY_FILE_RANGE"), "built without the kernel copy")
class KernelCopyRefused(SourceTest):
    """The source lies on tmpfs and the subfiles elsewhere: the host refuses
    the kernel copy of the long first member (EXDEV) and the program copies
    it itself. The refusal is no error of the run, so the report of a later
    check that no failed call precedes names none."""

    def setUp(self):
        super().setUp()
        if not os.path.isdir("/dev/shm"):
            self.skipTest("no /dev/shm")
        self.away = tempfile.mkdtemp(dir="/dev/shm", prefix="arcut-away-")
        self.addCleanup(shutil.rmtree, self.away, ignore_errors=True)
        if not cross_device_refused(self.away, self.work):
            self.skipTest("the host copies between these file systems in the kernel")

    def test_a_later_report_names_no_error(self):
        for kind in MAKE:
            with self.subTest(kind=kind):
                self.clear(self.work)
                # The long member is first in the source and in PART1.
                source = self.make_source(kind, [100000, 3000, 2000], where=self.away)
                ext = "." + kind.upper()
                for n in (1, 2):
                    with open(self.path(f"PART{n}{ext}"), "wb") as f:
                        f.write(b"old")
                def change():
                    # A member of PART2 changes in place while the question waits.
                    at = read(source).find(self.members["m01.bin"]) + 1000
                    clitest.wait_for_a_later_file_time(source)
                    with open(source, "r+b") as f:
                        f.seek(at)
                        f.write(bytes(b ^ 0x55 for b in self.members["m01.bin"][1000:1100]))

                code, _, err = clitest.answered_yes(
                    [source, "PART", "101000"], self.work,
                    [f"File PART{n}{ext} exists".encode() for n in (1, 2)], change)
                self.assertEqual(code, 3, err)
                # The writer's open is told first where the lease saw it.
                told = (clitest.opened_during_cut(source) if clitest.leases_held(self.away)
                        else "")
                changed = clitest.report("source unchanged",
                                         "Source file changed while it was being cut\n", "Error 0")
                self.assertEqual(err.decode("latin-1"), told + changed)
                first = self.path("PART1" + ext)
                clitest.tool(clitest.ARCHIVE_TEST[kind] + [first], cwd=self.work)
                with open(first, "rb") as f:
                    self.assertIn(self.members["m00.bin"], f.read())



@unittest.skipUnless(PART_CACHED, "ARCUT_PART_CACHED names no preload library")
@unittest.skipIf(clitest.fallback("PREADV2") or clitest.fallback("POSIX_FADVISE"),
                 "built without reads that may not wait or without read-ahead advice")
class PartlyCached(SourceTest):
    """A source whose blocks the page cache holds only in part is read as a
    cold one: the program asks the host to read ahead what later subfiles
    need. One held whole is not: the requests would cost more than they
    gain. The subfiles are the same either way."""

    WILLNEED = 3  # POSIX_FADV_WILLNEED on Linux

    def test_advice_for_what_is_not_all_in_the_cache(self):
        for kind in MAKE:
            with self.subTest(kind=kind):
                self.clear(self.work)
                rng = random.Random(kind)
                source = self.make_source(kind, [rng.randint(3000, 9000) for _ in range(12)])
                data = read(source)
                clean = self.arcut(os.path.basename(source), 20000)
                self.assertEqual(clean.code, 0, clean.out + clean.err)
                whole = self.subfiles(self.work)
                self.assertGreaterEqual(len(whole), 3)
                first = next(iter(whole.values()))
                later = [(data.find(c), data.find(c) + len(c)) for c in self.members.values()
                         if c not in first]
                for cached in ("all", "half", "none"):
                    with self.subTest(cached=cached):
                        advised = self.advice(source, cached, whole)
                        if cached == "all":
                            self.assertEqual(advised, [])
                            continue
                        for start, end in later:
                            self.assertTrue(any(a <= start and end <= a + n for a, n in advised),
                                            f"{start}..{end} not advised: {advised}")

    def advice(self, source, cached, whole):
        """The read-ahead advice of a run, as (offset, length) pairs."""
        self.clear(self.work)
        log = os.path.join(self.work, "advice.log")
        if os.path.exists(log):
            os.remove(log)
        r = self.arcut(os.path.basename(source), 20000,
                       env=preload(PART_CACHED, PART_CACHED_PATH=source, PART_CACHED=cached,
                                   PART_CACHED_LOG=log))
        self.assertEqual(r.code, 0, r.out + r.err)
        self.assertEqual(self.subfiles(self.work), whole)
        if not os.path.exists(log):
            return []
        with open(log) as f:
            calls = [tuple(map(int, line.split())) for line in f]
        return [(at, n) for at, n, advice in calls if advice == self.WILLNEED]


if __name__ == "__main__":
    unittest.main()
