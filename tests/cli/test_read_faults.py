"""The writer's reads of the source failing at every byte of small sources in
turn, through the preloaded support/fail_read.c: a run ends whole or with the
read report, the subfiles finished before the fault whole and the one being
written a prefix of its whole self. The scan's stdio reads are not seen by the
library; the scanners' own sweep covers them in-process
(tests/scan/read_fault_test.cpp). A read that fails once, or inside a gathered
block, is in test_source_reads.py."""

import os
import re
import shutil
import sys
import tempfile
import unittest
from multiprocessing import Pool

sys.path.insert(0, os.path.dirname(__file__))
import clitest  # noqa: E402
from clitest import ABNORMAL, FAIL_READ, files_beside, preload, read, small_source  # noqa: E402

READ_REPORT = re.compile(r"\nError ->  (!ferror\(fp\)|fread\([^\n]*)\nRead error\n"
                         r"error: Input/output error\n" + re.escape(ABNORMAL) + r"\Z")


def run_with_fault(job):
    """One run of the program whose reads of the source fail at one byte."""
    source_bytes, source, limit, offset = job
    folder = tempfile.mkdtemp(prefix="arcut-fault-")
    try:
        with open(os.path.join(folder, source), "wb") as f:
            f.write(source_bytes)
        r = clitest.run([source, limit], cwd=folder, timeout=60,
                        env=preload(FAIL_READ, FAIL_READ_PATH=source, FAIL_READ_OFFSET=offset))
        return offset, r.code, r.err, files_beside(folder, source)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


@unittest.skipUnless(FAIL_READ, "ARCUT_FAIL_READ names no preload library")
class WriterReadFaults(clitest.WorkDirTest):
    """The writer's reads fail at every byte of small sources in turn; the
    scan's stdio reads are not seen by the library, and the scanners' own
    sweep covers them in-process."""

    def test_every_byte_of_small_sources(self):
        with Pool(clitest.workers()) as pool:
            for kind in ("lzh", "arj", "zip"):
                with self.subTest(kind=kind):
                    self.sweep(kind, pool)

    def sweep(self, kind, pool):
        folder = os.path.join(self.work, kind)
        os.mkdir(folder)
        source, limit = small_source(kind, folder)
        data = read(os.path.join(folder, source))
        clean = clitest.run([source, limit], cwd=folder)
        self.assertEqual(clean.code, 0, clean.out + clean.err)
        whole = files_beside(folder, source)
        self.assertGreaterEqual(len(whole), 3)
        failed = 0
        jobs = [(data, source, limit, offset) for offset in range(len(data))]
        for offset, code, err, made in pool.imap_unordered(run_with_fault, jobs, chunksize=16):
            where = f"{kind} fault at {offset}"
            if code == 0:
                self.assertEqual(made, whole, where)
                continue
            failed += 1
            self.assertEqual(code, 3, f"{where}: {err}")
            self.assertRegex(err, READ_REPORT, where)
            # Finished subfiles are whole; the one being written is a prefix.
            names = sorted(made)
            for name in names[:-1]:
                self.assertEqual(made[name], whole[name], where)
            self.assertTrue(whole[names[-1]].startswith(made[names[-1]]), where)
        self.assertGreater(failed, len(data) // 2, kind)


if __name__ == "__main__":
    unittest.main()
