"""What stands where a subfile goes: a symbolic link that leads nowhere is
something that exists, and is asked about before it is replaced; a file that
only shares the source's inode number, on another file system, is not the
source. The answers come from the standard input, in a new session."""

import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
from clitest import (ARCUT, SAME_INODE, WorkDirTest, digest, preload, question, tool,  # noqa: E402
                     tree_digests)

OLD = b"old bytes, not an archive\n"
WAIT = 60


class ExistingTest(WorkDirTest):
    def setUp(self):
        super().setUp()
        # two.lzh at 3000 bytes gives DAY1.LZH and DAY2.LZH, one member each.
        self.source = self.copy_fixture("lzh", "two.lzh", "month.lzh")
        self.before = digest(self.source)

    def cut(self, answers, env=None):
        return subprocess.run([ARCUT, "month.lzh", "DAY", "3000"], cwd=self.work, input=answers,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                              start_new_session=True, timeout=WAIT)

    def members(self, archive):
        dest = self.path("x/" + archive)
        os.makedirs(dest)
        tool(["lhasa", "xqw=" + dest, archive], self.work)
        return tree_digests(dest)

    def assertSubfiles(self, names):
        """The subfiles are regular files that test clean and hold members of
        the source, each once; all of them when both are there."""
        source, got = self.members("month.lzh"), {}
        for name in names:
            self.assertFalse(os.path.islink(self.path(name)), name)
            tool(["lhasa", "t", name], cwd=self.work)
            part = self.members(name)
            self.assertTrue(part)
            self.assertFalse(set(part) & set(got))
            got.update(part)
        for member, sha in got.items():
            self.assertEqual(source.get(member), sha, member)
        if len(names) == 2:
            self.assertEqual(got, source)
        shutil.rmtree(self.path("x"))


class DanglingLink(ExistingTest):
    def test_a_link_to_nothing_is_asked_about_and_replaced_by_the_subfile(self):
        # (answers, DAY1.LZH a regular file?, DAY2.LZH replaced?, questions)
        cases = [(b"y", False, True, [b"DAY2.LZH"]),
                 (b"n", False, False, [b"DAY2.LZH"]),
                 # G at DAY1.LZH replaces the link unasked.
                 (b"g", True, True, [b"DAY1.LZH"])]
        for answers, day1, replaced, asked in cases:
            with self.subTest(answers=answers, day1=day1):
                for name in os.listdir(self.work):
                    if name != "month.lzh":
                        os.remove(self.path(name))
                if day1:
                    with open(self.path("DAY1.LZH"), "wb") as f:
                        f.write(OLD)
                os.symlink("gone/nowhere.LZH", self.path("DAY2.LZH"))
                p = self.cut(answers)
                self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
                # At N the link that was not replaced is named as an old one.
                told = (b'arcut: stopped at "DAY2.LZH"; "DAY1.LZH" is of this cut\n'
                        b'arcut: 1 file of an earlier cut is no part of this one: "DAY2.LZH"\n')
                self.assertEqual(p.stderr, b"" if replaced else told)
                for name in (b"DAY1.LZH", b"DAY2.LZH"):
                    self.assertEqual(p.stdout.count(question(name.decode())),
                                     1 if name in asked else 0, name)
                if replaced:
                    self.assertSubfiles(["DAY1.LZH", "DAY2.LZH"])
                else:
                    self.assertSubfiles(["DAY1.LZH"])
                    self.assertEqual(os.readlink(self.path("DAY2.LZH")), "gone/nowhere.LZH")
                self.assertFalse(os.path.exists(self.path("gone")))
                self.assertEqual(digest(self.source), self.before)


@unittest.skipUnless(SAME_INODE, "ARCUT_SAME_INODE names no preload library")
class SameInodeNumber(ExistingTest):
    """DAY1.LZH exists and is reported with the source's inode number."""

    def test_only_the_same_device_makes_it_the_source(self):
        for device, clash in (("other", False), ("same", True)):
            with self.subTest(device=device):
                for name in os.listdir(self.work):
                    if name != "month.lzh":
                        os.remove(self.path(name))
                with open(self.path("DAY1.LZH"), "wb") as f:
                    f.write(OLD)
                env = preload(SAME_INODE, SAME_INODE_PATH="DAY1.LZH", SAME_INODE_AS="month.lzh",
                              SAME_INODE_DEVICE=device)
                p = self.cut(b"y", env=env)
                out = p.stdout.decode("latin-1")
                if clash:
                    self.assertEqual(p.returncode, 1, out)
                    self.assertTrue(out.endswith(
                        "Error: Subfile DAY1.LZH would be the source file itself.\n"
                        "Use a TargetPrefix that names another file\n"), out)
                    with open(self.path("DAY1.LZH"), "rb") as f:
                        self.assertEqual(f.read(), OLD)
                    self.assertFalse(os.path.exists(self.path("DAY2.LZH")))
                else:
                    self.assertEqual(p.returncode, 0, out + p.stderr.decode("latin-1"))
                    self.assertEqual(p.stdout.count(question("DAY1.LZH")), 1)
                    self.assertNotIn("would be the source", out)
                    self.assertSubfiles(["DAY1.LZH", "DAY2.LZH"])
                self.assertEqual(digest(self.source), self.before)


if __name__ == "__main__":
    unittest.main()
