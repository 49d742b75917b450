"""Members long enough to be copied outside the stdio streams, cut end to end
in each format: every subfile passes its archiver's test and gives back the
source's members byte for byte, also when the source lies on another file
system than the subfiles (where the host may refuse the kernel copy)."""

import glob
import os
import random
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from clitest import WorkDirTest, digest, tool, tree_contents  # noqa: E402

# Around the thresholds of the copy: the 32760-byte stream buffer, 2048-byte
# pieces, 4096-byte pages and the 256 KiB direct buffer.
SIZES = [600000, 262145, 131072, 70001, 40960, 32761, 32760, 32759, 3000, 1]
MAX_SIZE = 700000

MAKE = {
    "LZH": lambda arc, names: ["jlha", "a1zq", arc] + names,
    "ARJ": lambda arc, names: ["arj", "a", "-m0", "-y", arc] + names,
    "ZIP": lambda arc, names: ["zip", "-0", "-q", "-X", arc] + names,
}
TEST = {
    "LZH": lambda sub: ["lhasa", "t", sub],
    "ARJ": lambda sub: ["arj", "t", sub],
    "ZIP": lambda sub: ["unzip", "-tq", sub],
}
EXTRACT = {
    "LZH": lambda sub, dest: ["lhasa", "xq", sub],
    "ARJ": lambda sub, dest: ["arj", "e", "-y", sub, dest + "/"],
    "ZIP": lambda sub, dest: ["unzip", "-q", sub, "-d", dest],
}


class FastCopy(WorkDirTest):
    def make_source(self, kind, where):
        members = os.path.join(self.work, "members")
        os.makedirs(members, exist_ok=True)
        rng = random.Random(11)
        self.members = {}
        for i, size in enumerate(SIZES):
            name = "f%02d.bin" % i
            self.members[name] = rng.randbytes(size)
            with open(os.path.join(members, name), "wb") as f:
                f.write(self.members[name])
        source = os.path.join(where, "SRC." + kind)
        tool(MAKE[kind](source, sorted(self.members)), members)
        return source

    def cut(self, kind, source, name):
        out = os.path.join(self.work, name)
        os.makedirs(out)
        before = digest(source)
        result = self.arcut(source, out + "/", MAX_SIZE)
        self.assertEqual(result.code, 0, result.out + result.err)
        self.assertEqual(digest(source), before)
        subs = sorted(glob.glob(os.path.join(out, "*")))
        self.assertGreater(len(subs), 1)
        return subs

    def check_subfiles(self, kind, subs):
        found = {}
        for n, sub in enumerate(subs):
            # Blocks reserved before the writing must match what was written:
            # any left beyond the end would stay allocated.
            st = os.stat(sub)
            whole_blocks = -(-st.st_size // st.st_blksize) * st.st_blksize
            self.assertLessEqual(st.st_blocks * 512, whole_blocks, sub)
            tool(TEST[kind](sub), self.work)
            dest = os.path.join(self.work, "x%s%d" % (kind, n))
            os.makedirs(dest)
            tool(EXTRACT[kind](sub, dest), dest)
            for path, data in tree_contents(dest).items():
                self.assertNotIn(path, found)
                found[path] = data
        self.assertEqual(sorted(found), sorted(self.members))
        for name, data in self.members.items():
            self.assertTrue(found[name] == data, name)

    def test_each_kind_same_and_other_file_system(self):
        other = "/dev/shm" if os.path.isdir("/dev/shm") else None
        for kind in MAKE:
            with self.subTest(kind=kind):
                source = self.make_source(kind, self.work)
                subs = self.cut(kind, source, "out" + kind)
                self.check_subfiles(kind, subs)
                if other is None:
                    continue
                # The same source elsewhere gives the same subfiles.
                away = tempfile.mkdtemp(dir=other)
                self.addCleanup(shutil.rmtree, away, ignore_errors=True)
                moved = os.path.join(away, os.path.basename(source))
                shutil.copyfile(source, moved)
                again = self.cut(kind, moved, "away" + kind)
                self.assertEqual([os.path.basename(s) for s in again],
                                 [os.path.basename(s) for s in subs])
                for a, b in zip(subs, again):
                    self.assertEqual(digest(a), digest(b), b)

    def test_source_outside_the_page_cache(self):
        # Evicted before the cut, the source is read with read-ahead advice
        # for each next subfile; the subfiles are those of a cached source.
        for kind in MAKE:
            with self.subTest(kind=kind):
                source = self.make_source(kind, self.work)
                warm = self.cut(kind, source, "warm" + kind)
                with open(source, "rb") as f:
                    os.fsync(f.fileno())
                    os.posix_fadvise(f.fileno(), 0, 0, os.POSIX_FADV_DONTNEED)
                cold = self.cut(kind, source, "cold" + kind)
                self.assertEqual([os.path.basename(s) for s in cold],
                                 [os.path.basename(s) for s in warm])
                for a, b in zip(warm, cold):
                    self.assertEqual(digest(a), digest(b), b)


if __name__ == "__main__":
    unittest.main()
