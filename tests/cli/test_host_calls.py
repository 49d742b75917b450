"""The host calls the build makes, against what it reports. A host check
that fails where the call is there turns its behaviour off without a word:
the tests of it skip (a build without read leases passes every test, six
skipped), and a user loses what it kept. A portable build that used the
host's calls after all would leave the fallbacks untested. So: on Linux with
glibc, the fallbacks the build reports (ARCUT_FALLBACKS) are exactly those
this host needs; in the portable build, all of them; and the program
imports the calls of the others alone, and takes a read lease only where
the build says it does."""

import os
import platform
import re
import shutil
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import clitest  # noqa: E402

# Every host check (cmake/host_checks.cmake); a new one is added here too.
FEATURES = {"PREADV2", "RWF_NOWAIT", "COPY_FILE_RANGE", "FALLOCATE", "FALLOC_FL_KEEP_SIZE",
            "STRERRORDESC_NP", "POSIX_FADVISE", "PPOLL", "SIGRTMIN", "F_SETLEASE", "F_SETSIG",
            "SIGRTMAX_CONSTANT", "ST_MTIM", "ST_MTIMESPEC"}
# What glibc on Linux lacks: its SIGRTMAX is a call, and its file times are
# st_mtim, not the BSDs' st_mtimespec.
GLIBC_FALLBACKS = {"SIGRTMAX_CONSTANT", "ST_MTIMESPEC"}
# The symbols by which the program imports each call (64-bit offsets and
# times rename some: preadv64v2, fallocate64, __ppoll64 on i386).
SYMBOLS = {"PREADV2": r"preadv(64)?v2", "COPY_FILE_RANGE": r"copy_file_range",
           "FALLOCATE": r"fallocate(64)?", "POSIX_FADVISE": r"posix_fadvise(64)?",
           "PPOLL": r"(__)?ppoll(64|_time64)?", "STRERRORDESC_NP": r"strerrordesc_np"}
LEASE_FEATURES = ("F_SETLEASE", "F_SETSIG", "SIGRTMIN")


def portable():
    return os.environ.get("ARCUT_PORTABLE") == "1"


@unittest.skipUnless("ARCUT_FALLBACKS" in os.environ, "ARCUT_FALLBACKS is not set")
class HostCalls(clitest.WorkDirTest):
    def test_the_fallbacks_reported(self):
        if portable():
            self.assertEqual(clitest.FALLBACKS, FEATURES)
        elif sys.platform.startswith("linux") and platform.libc_ver()[0] == "glibc":
            self.assertEqual(clitest.FALLBACKS, GLIBC_FALLBACKS)
        else:
            self.skipTest("no set of fallbacks known for this host")

    @unittest.skipUnless(shutil.which("nm"), "no nm")
    def test_the_calls_imported(self):
        listing = subprocess.run(["nm", "-D", "--undefined-only", clitest.ARCUT], check=True,
                                 capture_output=True, text=True).stdout
        imported = {line.split()[-1].split("@")[0] for line in listing.splitlines()}
        for feature, symbol in SYMBOLS.items():
            with self.subTest(feature=feature):
                found = sorted(s for s in imported if re.fullmatch(symbol, s))
                self.assertEqual(bool(found), not clitest.fallback(feature), found)

    @unittest.skipUnless(shutil.which("strace"), "no strace")
    def test_the_lease_taken(self):
        source = clitest.stored_archive("zip", self.work, {"a.bin": 3000, "b.bin": 3000}, 1)
        trace = self.path("trace")
        # A 32-bit program calls fcntl64.
        r = subprocess.run(["strace", "-f", "-qq", "-e", "trace=/^fcntl(64)?$", "-o", trace,
                            clitest.ARCUT, source, "100000"], cwd=self.work,
                           stdin=subprocess.DEVNULL, capture_output=True, timeout=120,
                           env=dict(os.environ, ASAN_OPTIONS="detect_leaks=0"))  # under ptrace
        self.assertEqual(r.returncode, 0, r.stderr)
        asked = "F_SETLEASE, F_RDLCK" in clitest.read(trace).decode("latin-1")
        self.assertEqual(asked, not any(clitest.fallback(f) for f in LEASE_FEATURES))


if __name__ == "__main__":
    unittest.main()
