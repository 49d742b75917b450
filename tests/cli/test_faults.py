"""Faults of the host met by the real program while it writes: a full disk,
a file-size limit, a subfile that cannot be created or replaced, a subfile
stream that cannot be repositioned. Each ends in its CHECK report and exit
3, with the subfiles finished before it intact. (Faults of the source are
in test_source_changes.py, test_read_faults.py, test_no_regular_file.py and
test_memory.py.)"""

import os
import random
import re
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import clitest  # noqa: E402
from clitest import file_size_limit, incomplete, report  # noqa: E402

# Stored members of 70 000, 50 000 and 50 000 bytes: at a limit of 120 000
# the first subfile holds the largest alone (about 70 KB) and the second the
# other two (about 100 KB), so a file-size limit between them stops the
# second while the first is whole.
MEMBERS = {"a.bin": 70000, "b.bin": 50000, "c.bin": 50000}
LIMIT = 120000
TESTS = clitest.ARCHIVE_TEST


class FaultTest(clitest.WorkDirTest):
    def make_source(self, kind):
        return clitest.stored_archive(kind, self.work, MEMBERS, 6)



class FullDisk(FaultTest):
    def test_write_fails_inside_a_subfile(self):
        # 60 000 stops the first subfile while its one block is written out;
        # 80 000 stops the second in its second block or behind it; which of
        # the piece's write and the error test after it fails is the C
        # library's buffering. 99 000 stops the second when its gathered
        # blocks are written out, and one byte short of the whole subfile
        # stops it in the framing, written out at the close.
        mid_copy = ("fwrite(buffer,1,BUF_SIZ,sfp)==BUF_SIZ", "!ferror(sfp)")
        cases = [(60000, 1, mid_copy), (80000, 2, mid_copy),
                 (99000, 2, ("fwrite(buffer,1,BUF_SIZ,sfp)==BUF_SIZ",)),
                 (-1, 2, ("!ferror(sfp)",))]
        for kind in ("lzh", "arj", "zip"):
            for max_bytes, failing, exprs in cases:
                with self.subTest(kind=kind, max_bytes=max_bytes):
                    self.check_full_disk(kind, max_bytes, failing, exprs)

    def check_full_disk(self, kind, max_bytes, failing, exprs):
        for name in os.listdir(self.work):
            os.remove(os.path.join(self.work, name))
        source = self.make_source(kind)
        before = clitest.digest(os.path.join(self.work, source))
        stem, ext = os.path.splitext(source)
        names = [f"{stem}{n}{ext}" for n in (1, 2)]
        whole = self.arcut(source, LIMIT)
        self.assertEqual(whole.code, 0, whole.out)
        complete = [self.read(name) for name in names]
        if max_bytes < 0:
            max_bytes += len(complete[failing - 1])
        self.assertTrue(len(complete[failing - 1]) > max_bytes, len(complete[failing - 1]))
        for name in names:
            os.remove(os.path.join(self.work, name))

        full = self.arcut(source, LIMIT, preexec_fn=file_size_limit(max_bytes))
        self.assertEqual(full.code, 3, full.err)
        self.assertIn(full.err, [incomplete(names[failing - 1])
                                 + report(e, "Write error\n", "File too large") for e in exprs])
        self.assertNotIn("\x1b", full.out)  # no cursor sequence on a pipe
        for name, data in zip(names[:failing - 1], complete):
            self.assertEqual(self.read(name), data)
            clitest.tool(TESTS[kind] + [name], cwd=self.work)
        self.assertEqual(self.read(names[failing - 1]), complete[failing - 1][:max_bytes])
        for name in names[failing:]:
            self.assertFalse(os.path.exists(os.path.join(self.work, name)))
        self.assertSourceUnchanged(os.path.join(self.work, source), before)


class FullFileSystem(FaultTest):
    """A file system of its own that fills up while the second subfile is
    written (tmpfs counts every page, so the room is exact), with every
    signal as the shell leaves it. Needs the right to mount."""

    def mount(self, size):
        disk = os.path.join(self.work, "disk")
        os.mkdir(disk)
        r = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size}", "tmpfs", disk],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if r.returncode != 0:
            self.skipTest("cannot mount a tmpfs here")
        self.addCleanup(subprocess.run, ["umount", "-l", disk], stdout=subprocess.DEVNULL,
                        stderr=subprocess.DEVNULL)
        return disk

    def test_gathered_blocks_meet_a_full_disk(self):
        page, size = 4096, 4 << 20
        rng = random.Random(8)
        members = {"m%02d.bin" % i: rng.randint(2000, 30000) for i in range(60)}
        for kind in ("lzh", "arj", "zip"):
            with self.subTest(kind=kind):
                for name in os.listdir(self.work):
                    path = os.path.join(self.work, name)
                    if os.path.isfile(path):
                        os.remove(path)
                for name, length in members.items():
                    self.write_bytes(name, rng.randbytes(length))
                source = "SRC." + kind.upper()
                clitest.tool(clitest.STORE[kind] + [source] + sorted(members), cwd=self.work)
                whole = self.arcut(source, "WHOLE", 400000)
                self.assertEqual(whole.code, 0, whole.out)
                ext = os.path.splitext(source)[1]
                complete = [self.read(f"WHOLE{n}{ext}") for n in (1, 2, 3)]
                disk = self.mount(size)
                # Room for the first subfile and 300 KiB: the second's first
                # full buffer (256 KiB) fits, its next write-out does not.
                room = -(-len(complete[0]) // page) * page + 300 * 1024
                with open(os.path.join(disk, "filler"), "wb") as f:
                    f.write(b"f" * (size - room))
                full = self.arcut(source, disk + "/PART", 400000)
                self.assertEqual(full.code, 3, full.err)
                self.assertEqual(full.err, incomplete(disk + "/PART2" + ext)
                                 + report("fwrite(buffer,1,BUF_SIZ,sfp)==BUF_SIZ",
                                          "Write error\n", "No space left on device"))
                first = os.path.join(disk, "PART1" + ext)
                self.assertEqual(self.read(first), complete[0])
                clitest.tool(TESTS[kind] + [first], cwd=self.work)
                self.assertIn(f"...writing file {first} - {len(complete[0]):7d} bytes\n",
                              full.screen)
                self.assertTrue(self.read(os.path.join(disk, "PART2" + ext))
                                == complete[1][:300 * 1024])
                self.assertFalse(os.path.exists(os.path.join(disk, "PART3" + ext)))
                subprocess.run(["umount", "-l", disk])
                os.rmdir(disk)


class UnwritableTarget(FaultTest):
    def test_directory_part_that_is_a_file(self):
        source = self.make_source("lzh")
        self.write_bytes("notadir", b"a regular file")
        r = self.arcut(source, "notadir/part", LIMIT)
        self.assertEqual(r.code, 3)
        self.assertEqual(r.err, 'arcut: cannot create "notadir/part1.LZH"\n' +
                         report("sfp!=NULL", "Unable to open output file\n", "Not a directory"))
        self.assertEqual(self.read("notadir"), b"a regular file")

    def test_existing_subfile_that_is_a_full_directory(self):
        source = self.make_source("zip")
        os.mkdir(os.path.join(self.work, "SRC1.ZIP"))
        self.write_bytes("SRC1.ZIP/keep", b"kept")
        # No terminal in a new session: the answer comes from standard input.
        proc = subprocess.run([clitest.ARCUT, source, str(LIMIT)], cwd=self.work,
                              input=b"y", stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              start_new_session=True, timeout=60)
        out, err = proc.stdout.decode("latin-1"), proc.stderr.decode("latin-1")
        self.assertEqual(proc.returncode, 3, err)
        self.assertIn("\nFile SRC1.ZIP exists, overwrite(Y/N/G)?", out)
        self.assertEqual(err, report("!remove(temp)", "Unable to overwrite file\n",
                                     "Directory not empty"))
        self.assertEqual(self.read("SRC1.ZIP/keep"), b"kept")


def strace_works():
    if not shutil.which("strace"):
        return False
    return subprocess.run(["strace", "-o", "/dev/null", "true"],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


class RepositionFails(clitest.WorkDirTest):
    """The subfile stream's reposition after a copy outside the streams fails."""

    @unittest.skipUnless(strace_works(), "needs strace that may trace")
    @unittest.skipIf(clitest.fallback("COPY_FILE_RANGE"), "built without the kernel copy")
    def test_reported_as_a_write_error(self):
        rng = random.Random(14)
        for name, size in (("a.bin", 100000), ("b.bin", 60000)):
            self.write_bytes(name, rng.randbytes(size))
        clitest.tool(["zip", "-q", "-0", "BIG.ZIP", "a.bin", "b.bin"], cwd=self.work)
        env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")  # no leak check under ptrace
        # A 32-bit process seeks with _llseek, a 64-bit one with lseek.
        traced = subprocess.run(["strace", "-o", "trace", "-e", "trace=/lseek$,copy_file_range",
                                 clitest.ARCUT, "BIG.ZIP", "120000"], cwd=self.work, env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=60)
        self.assertEqual(traced.returncode, 0, traced.stderr)
        with open(os.path.join(self.work, "trace")) as f:
            calls = [line for line in f if re.match(r"(_l)?lseek\(|copy_file_range\(", line)]
        copied = next(i for i, c in enumerate(calls) if c.startswith("copy_file_range"))
        seek = calls[copied + 1].split("(")[0]
        nth = sum(1 for c in calls[:copied + 1] if c.startswith(seek + "(")) + 1
        self.assertRegex(calls[copied + 1], r"^(lseek|_llseek)\(\d+, \d+, (\[\d+\], )?SEEK_SET\)")
        for name in ("BIG1.ZIP", "BIG2.ZIP"):
            os.remove(os.path.join(self.work, name))
        proc = subprocess.run(["strace", "-o", "/dev/null", "-e", f"trace={seek}",
                               "-e", f"inject={seek}:error=EIO:when={nth}",
                               clitest.ARCUT, "BIG.ZIP", "120000"], cwd=self.work, env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
        self.assertEqual(proc.returncode, 3, proc.stderr)
        self.assertEqual(proc.stderr.decode(),
                         incomplete("BIG1.ZIP")
                         + report("fwrite(buffer,1,BUF_SIZ,sfp)==BUF_SIZ", "Write error\n",
                                  "Input/output error"))
        self.assertNotRegex(proc.stdout, rb"writing file BIG1\.ZIP - .*\d bytes\n")


if __name__ == "__main__":
    unittest.main()
