"""The release build and its Debian package, as scripts/test makes them:
the binary is hardened, and the package, extracted with dpkg-deb into a
scratch folder, holds what it should, runs, and passes lintian.

Environment: ARCUT_RELEASE, the release build folder (default build/release),
in which `cpack -G DEB` has written the package."""

import glob
import gzip
import os
import shutil
import subprocess
import tempfile
import unittest

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
BUILD = os.path.abspath(os.environ.get("ARCUT_RELEASE", os.path.join(ROOT, "build", "release")))
VERSION = "2.5"


def out(args, **kw):
    return subprocess.run(args, check=True, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL,
                          text=True, **kw).stdout


def contents(folder):
    found = {}
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), "rb") as f:
            found[name] = f.read()
    return found


def package_path():
    arch = out(["dpkg", "--print-architecture"]).strip()
    return os.path.join(BUILD, f"arcut_{VERSION}_{arch}.deb")


class Hardening(unittest.TestCase):
    def test_release_binary_is_hardened(self):
        binary = os.path.join(BUILD, "arcut")
        header = out(["readelf", "-h", binary])
        self.assertRegex(header, r"Type:\s+DYN")  # position-independent
        self.assertRegex(out(["readelf", "-d", binary]), r"\(FLAGS\)\s+BIND_NOW")
        self.assertIn("GNU_RELRO", out(["readelf", "-l", binary]))
        imports = out(["readelf", "--dyn-syms", "-W", binary])
        for name in ("__printf_chk", "__snprintf_chk", "__stack_chk_fail"):
            self.assertIn(name, imports)


class Package(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.deb = package_path()
        cls.root = tempfile.mkdtemp(prefix="arcut-deb-")
        subprocess.run(["dpkg-deb", "-x", cls.deb, cls.root], check=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def field(self, name):
        return out(["dpkg-deb", "-f", self.deb, name]).strip()

    def test_control_fields(self):
        self.assertEqual(self.field("Package"), "arcut")
        self.assertEqual(self.field("Version"), VERSION)
        # Found by dpkg-shlibdeps from the binary, not written by hand.
        self.assertRegex(self.field("Depends"), r"^libc6 \(>= [\d.]+\)(, lib[\w+.-]+ \(>= [\d.]+\))*$")

    def test_contents(self):
        doc = os.path.join(self.root, "usr/share/doc/arcut")
        with open(os.path.join(ROOT, "LICENSE"), "rb") as a, open(doc + "/copyright", "rb") as b:
            self.assertEqual(a.read(), b.read())
        for name in ("README.md", "NEWS"):
            with open(os.path.join(ROOT, name), "rb") as a, open(os.path.join(doc, name), "rb") as b:
                self.assertEqual(a.read(), b.read())
        with open(os.path.join(ROOT, "doc/arcut.1"), "rb") as a, \
                gzip.open(os.path.join(self.root, "usr/share/man/man1/arcut.1.gz")) as b:
            self.assertEqual(a.read(), b.read())
        self.assertTrue(os.path.isfile(
            os.path.join(self.root, "usr/share/bash-completion/completions/arcut")))
        self.assertIn("stripped", out(["file", os.path.join(self.root, "usr/bin/arcut")]))

    def test_extracted_binary_cuts_a_real_archive(self):
        work = tempfile.mkdtemp(prefix="arcut-deb-run-")
        self.addCleanup(shutil.rmtree, work, ignore_errors=True)
        binary = os.path.join(self.root, "usr/bin/arcut")
        r = subprocess.run([binary, os.path.join(ROOT, "examples/month.lzh"), work + "/", "100000"],
                           stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True)
        self.assertEqual(r.returncode, 0, r.stdout)
        subfiles = sorted(glob.glob(work + "/MONTH*.LZH"))
        self.assertEqual([os.path.basename(s) for s in subfiles],
                         [f"MONTH{n}.LZH" for n in range(1, 5)])
        os.mkdir(work + "/from-subfiles")
        for subfile in subfiles:
            self.assertLessEqual(os.path.getsize(subfile), 100000)
            out(["lhasa", "xq", subfile], cwd=work + "/from-subfiles")
        os.mkdir(work + "/from-source")
        out(["lhasa", "xq", os.path.join(ROOT, "examples/month.lzh")], cwd=work + "/from-source")
        self.assertEqual(contents(work + "/from-subfiles"), contents(work + "/from-source"))

    def test_lintian_finds_no_error(self):
        r = subprocess.run(["lintian", "--tag-display-limit", "0", "-I", self.deb],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                           stdin=subprocess.DEVNULL)
        self.assertEqual(r.returncode, 0, r.stdout)
        self.assertNotRegex(r.stdout, r"(?m)^[EW]: ")

    def test_each_lintian_override_gives_its_reason(self):
        with open(os.path.join(self.root, "usr/share/lintian/overrides/arcut")) as f:
            lines = f.read().splitlines()
        for i, line in enumerate(lines):
            if line.startswith("arcut: "):
                self.assertTrue(i > 0 and lines[i - 1].startswith("# "), line)


if __name__ == "__main__":
    unittest.main()
