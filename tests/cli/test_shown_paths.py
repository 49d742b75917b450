"""Paths as the program shows them: control bytes of a path never reach the
terminal, bytes of the user's own encoding do, whatever the locale; and a
guard that cannot tell whether a subfile would be the source refuses with the
path shown so."""

import os
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import clitest  # noqa: E402


class ShownPaths(clitest.WorkDirTest):
    """Control bytes of a path never reach the terminal; bytes of the user's
    own encoding do."""

    def test_paths_with_escape_sequences(self):
        name = b"X\x1b]0;T\x07\xc3\xa9\x1b[2J.zip"
        shutil.copyfile(clitest.fixture("zip", "varied.zip"), os.path.join(self.work.encode(), name))
        with open(os.path.join(self.work.encode(), b"X\x1b]0;T\x071.ZIP"), "wb") as f:
            f.write(b"old")
        proc = subprocess.run([clitest.ARCUT.encode(), name, b"15000"], cwd=self.work,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, start_new_session=True, timeout=60)
        self.assertEqual(proc.returncode, 1, proc.stderr)
        shown = b"X?]0;T?\xc3\xa9?[2J.ZIP"
        self.assertIn(b"\n...searching file " + shown + b"\n", proc.stdout)
        self.assertIn(b"\nFile X?]0;T?1.ZIP exists, overwrite(Y/N/G)?", proc.stdout)
        self.assertEqual(proc.stderr,
                         b'arcut: no answer to the question; "X?]0;T?1.ZIP" left as it is\n')
        for stream in (proc.stdout, proc.stderr):
            self.assertFalse(set(stream) & (set(range(0x20)) - {0x0A, 0x08}) | {0x7F} & set(stream),
                             stream)

    def test_paths_are_read_as_utf8_without_c1_controls(self):
        # Whatever the locale: names are UTF-8 under cron and in containers too.
        env = {k: v for k, v in os.environ.items() if not k.startswith("LC_") and k != "LANG"}
        cases = [
            (b"\xc4\x9b\xc4\x9f\xd1\x80\xe4\xb8\x80.lzh", b"\xc4\x9b\xc4\x9f\xd1\x80\xe4\xb8\x80.LZH"),
            (b"a\xc2\x9b2J.lzh", b"A?2J.LZH"),  # CSI in UTF-8
            (b"b\x9b2J.lzh", b"B?2J.LZH"),  # CSI as a raw byte
            (b"c\xe4\xb8.lzh", b"C\xe4\xb8.LZH"),  # a character cut short
        ]
        for name, shown in cases:
            with self.subTest(name=name):
                shutil.copyfile(clitest.fixture("lzh", "two.lzh"),
                                os.path.join(self.work.encode(), name))
                proc = subprocess.run([clitest.ARCUT.encode(), name, b"9999999"], cwd=self.work,
                                      stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE, env=env, timeout=60)
                self.assertEqual((proc.stdout, proc.stderr, proc.returncode),
                                 (b"\n...searching file " + shown + b"\n...sizing to 9999999"
                                  b" bytes\nNothing to do!\n", b"", 0))

    def test_guard_that_cannot_tell_refuses(self):
        src = self.copy_fixture("lzh", "two.lzh")
        os.symlink("loop\x1b", os.path.join(self.work, "loop\x1b"))
        r = self.arcut("two.lzh", "loop\x1b/DAY", 3000)
        self.assertEqual(r.code, 1, r.out + r.err)
        self.assertTrue(r.out.endswith(
            "Error: Cannot tell whether subfile loop?/DAY1.LZH would be the source file: "
            "Too many levels of symbolic links\n"), r.out)
        self.assertEqual(r.err, 'arcut: nothing written: cannot tell whether subfile '
                         '"loop?/DAY1.LZH" would be the source\n')
        self.assertEqual(sorted(os.listdir(self.work)), ["loop\x1b", "two.lzh"])
        self.assertTrue(os.path.exists(src))


if __name__ == "__main__":
    unittest.main()
