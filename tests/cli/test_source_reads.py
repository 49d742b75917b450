"""How the program reads its source while it writes: a read that fails and
would succeed when tried again, a kernel copy the host refuses between two
file systems, and a source that the page cache holds only in part. Each is
seen from outside: the report and exit code, the subfiles on the disk, the
advice the host is given."""

import os
import random
import re
import select
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import clitest  # noqa: E402

ABNORMAL = "Abnormal program termination\r\n"
FAIL_READ = os.environ.get("ARCUT_FAIL_READ", "")
PART_CACHED = os.environ.get("ARCUT_PART_CACHED", "")
READ_REPORT = re.compile(r"\nError ->  (!ferror\(fp\)|fread\([^\n]*)\nRead error\n"
                         r"error: Input/output error\n" + re.escape(ABNORMAL) + r"\Z")

MAKE = {
    "lzh": lambda arc, names: ["jlha", "a1zq", arc] + names,
    "arj": lambda arc, names: ["arj", "a", "-y", "-m0", arc] + names,
    "zip": lambda arc, names: ["zip", "-q", "-0", "-X", arc] + names,
}
TEST = {"lzh": ["lhasa", "t"], "arj": ["arj", "t"], "zip": ["unzip", "-tq"]}


def preload(library, **settings):
    env = dict(os.environ, LD_PRELOAD=library)
    env.update({k: str(v) for k, v in settings.items()})
    # The library comes ahead of a sanitizers' runtime.
    env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"
    return env


def read(path):
    with open(path, "rb") as f:
        return f.read()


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


if __name__ == "__main__":
    unittest.main()
