"""A source that is no regular file: a FIFO fails at once instead of waiting
for a writer, and the search for the source's extension passes over a
directory or FIFO of a candidate's name. (Such a file put in the source's
place after the scan is in test_source_changes.py.)"""

import os
import shutil
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import clitest  # noqa: E402
from clitest import report  # noqa: E402

PROMPT = 20  # seconds; a run that waits for a writer would take for ever


class NoRegularFile(clitest.WorkDirTest):
    def test_fifo_source_fails_promptly(self):
        os.mkfifo(os.path.join(self.work, "pipe.zip"))
        r = self.arcut("pipe.zip", "720K", timeout=PROMPT, preexec_fn=os.setsid)
        self.assertEqual((r.out, r.err, r.code),
                         ("", 'arcut: cannot open "pipe.zip"\n' +
                          report("fp!=NULL", "Could not open source file\n", "Illegal seek"), 3))

    def test_completion_passes_over_what_is_no_file(self):
        # The candidates are tried in the order .LZH .lzh .ARJ .arj .ZIP .zip.
        cases = [
            (lambda: os.mkdir(os.path.join(self.work, "month.LZH")), "MONTH.ZIP"),
            (lambda: os.mkfifo(os.path.join(self.work, "month.ARJ")), "MONTH.ZIP"),
        ]
        for make, used in cases:
            with self.subTest(used=used):
                for name in os.listdir(self.work):
                    path = os.path.join(self.work, name)
                    (shutil.rmtree if os.path.isdir(path) else os.remove)(path)
                make()
                self.copy_fixture("zip", "varied.zip", "month.zip")
                r = self.arcut("month", 15000, timeout=PROMPT, preexec_fn=os.setsid)
                self.assertEqual(r.code, 0, r.out + r.err)
                self.assertIn(f"\n...searching file {used}\n", r.out)
                clitest.tool(["unzip", "-tq", "MONTH1.ZIP"], cwd=self.work)

    def test_only_a_directory_of_the_last_name(self):
        os.mkdir(os.path.join(self.work, "month.ZIP"))
        r = self.arcut("month", 100000, timeout=PROMPT)
        tried = " ".join(f'"month{e}"' for e in (".LZH", ".lzh", ".ARJ", ".arj", ".ZIP", ".zip"))
        self.assertEqual((r.out, r.err, r.code),
                         ("", f"arcut: cannot open any of {tried}\n" +
                          report("fp!=NULL", "Could not open source file\n", "Is a directory"),
                          3))


if __name__ == "__main__":
    unittest.main()
