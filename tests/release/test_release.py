"""The release build and its Debian package, as scripts/test makes them:
the binary is hardened, and the package, extracted with dpkg-deb into a
scratch folder, holds what it should, runs, and passes lintian; the same
commit packaged again in two fresh clones and in an export without git
gives the same bytes.

Environment: ARCUT_RELEASE, the release build folder (default build/release),
in which `cpack -G DEB` has written the package."""

import glob
import gzip
import io
import os
import re
import shutil
import subprocess
import tarfile
import tempfile
import unittest

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
BUILD = os.path.abspath(os.environ.get("ARCUT_RELEASE", os.path.join(ROOT, "build", "release")))
VERSION = "2.5"
# Archivers a remedy might run; each must come from a package suggested.
ARCHIVERS = {"arj", "jlha", "lha", "lhasa", "unzip", "zip", "7zz", "7z", "bsdtar", "unrar"}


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

    def test_suggests_every_archiver_a_remedy_or_a_test_of_the_subfiles_runs(self):
        suggests = self.field("Suggests")
        self.assertEqual(suggests, "jlha-utils, lhasa, arj, unzip, zip, bash-completion")
        # The archivers that the remedies' commands in the sources run, and
        # those that test each subfile as the manual says.
        run = {"lhasa", "arj", "unzip"}
        for folder, _, files in os.walk(os.path.join(ROOT, "src")):
            for name in files:
                with open(os.path.join(folder, name)) as f:
                    for text in re.findall(r'"((?:[^"\\\n]|\\.)*)"', f.read()):
                        run |= set(re.findall(r"(?:^|&& |\| |-exec )(\w+) ", text)) & ARCHIVERS
        self.assertIn("zip", run)  # the pattern still finds the commands
        for tool in sorted(run):
            package = out(["dpkg", "-S", shutil.which(tool)]).split(":")[0]
            self.assertIn(package, suggests.split(", "), tool)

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
        r = subprocess.run([binary, os.path.join(ROOT, "examples/month.lzh"), work + "/", "200000"],
                           stdout=subprocess.PIPE, stdin=subprocess.DEVNULL, text=True)
        self.assertEqual(r.returncode, 0, r.stdout)
        subfiles = sorted(glob.glob(work + "/MONTH*.LZH"))
        self.assertEqual([os.path.basename(s) for s in subfiles],
                         [f"MONTH{n}.LZH" for n in range(1, 5)])
        os.mkdir(work + "/from-subfiles")
        for subfile in subfiles:
            self.assertLessEqual(os.path.getsize(subfile), 200000)
            out(["lhasa", "xq", subfile], cwd=work + "/from-subfiles")
        os.mkdir(work + "/from-source")
        out(["lhasa", "xq", os.path.join(ROOT, "examples/month.lzh")], cwd=work + "/from-source")
        self.assertEqual(contents(work + "/from-subfiles"), contents(work + "/from-source"))

    def test_lintian_finds_nothing_even_pedantic(self):
        r = subprocess.run(["lintian", "--tag-display-limit", "0", "-I", "--pedantic", self.deb],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                           stdin=subprocess.DEVNULL)
        self.assertEqual(r.returncode, 0, r.stdout)
        self.assertNotRegex(r.stdout, r"(?m)^[EWIPX]: ")

    def test_binary_without_the_comment_section(self):
        sections = out(["readelf", "-S", "-W", os.path.join(self.root, "usr/bin/arcut")])
        self.assertIn(".text", sections)
        self.assertNotIn(".comment", sections)

    def test_each_lintian_override_gives_its_reason(self):
        with open(os.path.join(self.root, "usr/share/lintian/overrides/arcut")) as f:
            lines = f.read().splitlines()
        for i, line in enumerate(lines):
            if line.startswith("arcut: "):
                self.assertTrue(i > 0 and lines[i - 1].startswith("# "), line)


class Install(unittest.TestCase):
    def test_install_leaves_out_what_only_the_package_has(self):
        prefix = tempfile.mkdtemp(prefix="arcut-install-")
        self.addCleanup(shutil.rmtree, prefix, ignore_errors=True)
        out(["cmake", "--install", BUILD, "--prefix", prefix])
        self.assertTrue(os.path.isfile(os.path.join(prefix, "bin/arcut")))
        self.assertTrue(os.path.isfile(os.path.join(prefix, "share/man/man1/arcut.1.gz")))
        self.assertFalse(os.path.exists(os.path.join(prefix, "share/lintian")))


def in_git_checkout():
    return shutil.which("git") and subprocess.run(["git", "-C", ROOT, "rev-parse", "HEAD"], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0


def package_in(source, umask):
    """The release build and package of the tree at source, made with umask."""
    old = os.umask(umask)
    try:
        env = {k: v for k, v in os.environ.items() if k != "SOURCE_DATE_EPOCH"}
        for args in (["cmake", "--preset", "release"], ["cmake", "--build", "--preset", "release"]):
            subprocess.run(args, cwd=source, check=True, env=env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL)
        subprocess.run(["cpack", "-G", "DEB"], cwd=os.path.join(source, "build/release"),
                       check=True, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    finally:
        os.umask(old)
    deb, = glob.glob(os.path.join(source, "build/release/*.deb"))
    with open(deb, "rb") as f:
        return os.path.basename(deb), f.read()


@unittest.skipUnless(in_git_checkout(), "the repository is no git checkout")
class Reproducible(unittest.TestCase):
    """The committed tree, not the working one: uncommitted changes are in
    none of these builds."""

    def test_same_commit_gives_the_same_package(self):
        scratch = tempfile.mkdtemp(prefix="arcut-repro-")
        self.addCleanup(shutil.rmtree, scratch, ignore_errors=True)
        head = out(["git", "-C", ROOT, "rev-parse", "HEAD"]).strip()
        made = {}
        # Two clones at different paths under different umasks, and an
        # export without git, whose files carry the commit's time.
        for name, umask in (("clone", 0o022), ("second-clone", 0o002)):
            tree = os.path.join(scratch, name)
            subprocess.run(["git", "clone", "--quiet", "--no-checkout", ROOT, tree], check=True,
                           stdin=subprocess.DEVNULL)
            subprocess.run(["git", "-C", tree, "checkout", "--quiet", "--detach", head],
                           check=True, stdin=subprocess.DEVNULL)
            made[name] = package_in(tree, umask)
        export = os.path.join(scratch, "export")
        os.mkdir(export)
        archive = subprocess.run(["git", "-C", ROOT, "archive", head], check=True,
                                 stdout=subprocess.PIPE).stdout
        subprocess.run(["tar", "-x", "-C", export], input=archive, check=True)
        made["export"] = package_in(export, 0o022)
        first_name, first_bytes = made["clone"]
        self.assertEqual(first_name, os.path.basename(package_path()))
        for name, (deb_name, deb_bytes) in made.items():
            self.assertEqual(deb_name, first_name, name)
            self.assertTrue(deb_bytes == first_bytes, f"the {name}'s package differs")
        # Dated by the commit, not by the build.
        commit = int(out(["git", "-C", ROOT, "log", "-1", "--format=%ct", head]))
        data = subprocess.run(["dpkg-deb", "--fsys-tarfile", "/dev/stdin"], check=True,
                              input=first_bytes, stdout=subprocess.PIPE).stdout
        with tarfile.open(fileobj=io.BytesIO(data)) as tar:
            self.assertEqual({m.mtime for m in tar.getmembers()}, {commit})


if __name__ == "__main__":
    unittest.main()
