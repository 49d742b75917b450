"""Too little memory: under every address-space limit from the lowest at which
the program starts up to where runs complete, a run ends whole or with the
full report, never killed by an exception escaping (exit 134)."""

import os
import re
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import clitest  # noqa: E402
from clitest import ABNORMAL, files_beside, small_source  # noqa: E402

SANITIZED = os.environ.get("ARCUT_SANITIZED", "0") in ("1", "ON", "TRUE", "true")
ANY_REPORT = re.compile(r"\nError ->  [^\n]+\n[^\n]+\nerror: [^\n]+\n" + re.escape(ABNORMAL)
                        + r"\Z")


def unstarted(proc):
    """Whether the loader failed before main: it exits with 127 (x86-64) or
    dies of a signal (i386's, SIGSEGV) before the program says a word."""
    return proc.returncode == 127 or (proc.returncode < 0 and not proc.stdout and not proc.stderr)


@unittest.skipIf(SANITIZED, "the sanitizers' runtime needs more address space than any limit here")
class AddressSpace(clitest.WorkDirTest):
    """From the lowest address-space limit at which the program starts up to
    where runs complete, every run ends whole or with the full report."""

    STEP = 8192

    def run_limited(self, folder, source, limit, max_as):
        for name in os.listdir(folder):
            if name != source:
                os.remove(os.path.join(folder, name))
        proc = subprocess.run(["prlimit", f"--as={max_as}", clitest.ARCUT, source, str(limit)],
                              cwd=folder, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=60)
        self.started = not unstarted(proc)
        return proc.returncode, proc.stderr.decode("latin-1")

    def lowest_start(self, folder, source, limit):
        low, high = 1 << 20, 256 << 20  # the loader fails at low, not at high
        self.run_limited(folder, source, limit, high)
        self.assertTrue(self.started, f"no start at {high} bytes")
        while high - low > self.STEP:
            mid = (low + high) // 2 // 4096 * 4096
            self.run_limited(folder, source, limit, mid)
            if not self.started:
                low = mid
            else:
                high = mid
        return high

    @unittest.skipUnless(shutil.which("prlimit"), "needs prlimit")
    def test_sweep(self):
        for kind in ("lzh", "arj", "zip"):
            with self.subTest(kind=kind):
                folder = os.path.join(self.work, kind)
                os.mkdir(folder)
                self.sweep(kind, folder)

    def sweep(self, kind, folder):
        source, limit = small_source(kind, folder)
        clean = clitest.run([source, limit], cwd=folder)
        self.assertEqual(clean.code, 0, clean.err)
        whole = files_beside(folder, source)
        start = self.lowest_start(folder, source, limit)
        max_as, completed, reports = start, 0, 0
        while completed < 4:
            code, err = self.run_limited(folder, source, limit, max_as)
            where = f"{kind} at {max_as} bytes"
            self.assertIn(code, (0, 3), f"{where}: {err}")
            if code == 0:
                self.assertEqual(files_beside(folder, source), whole, where)
                completed += 1
            else:
                self.assertRegex(err, ANY_REPORT, where)
                reports += 1
                completed = 0
            max_as += self.STEP
            self.assertLess(max_as, start + (64 << 20), f"{kind}: runs never complete")
        self.assertGreater(reports, 0, f"{kind}: no limit between start and completion")


if __name__ == "__main__":
    unittest.main()
