"""The README's first command, run as a new user runs it (with the binary
under test in place of build/release/arcut): it prints what the README
shows, and the subfiles hold the example archive's members. The examples
of the README and the man page that cut into a directory create it first,
and work as written in an empty folder."""

import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests", "cli"))
import clitest  # noqa: E402


def readme_first_run():
    """(command, shown output) of the README's First run section."""
    with open(os.path.join(ROOT, "README.md")) as f:
        section = f.read().split("## First run", 1)[1].split("\n## ", 1)[0]
    blocks = re.findall(r"((?:\n {4}.*)+)", section)
    command, shown = (re.sub(r"(?m)^ {4}", "", b).strip("\n") for b in blocks[:2])
    return command, shown + "\n"


class FirstRun(unittest.TestCase):
    def test_first_command_prints_what_the_readme_shows(self):
        command, shown = readme_first_run()
        self.assertTrue(command.startswith("scripts/build && "), command)
        cut = command[len("scripts/build && "):].replace("build/release/arcut", '"$ARCUT"')
        scratch = tempfile.mkdtemp(prefix="arcut-readme-")
        self.addCleanup(shutil.rmtree, scratch, ignore_errors=True)
        env = dict(os.environ, TMPDIR=scratch)  # where mktemp -d makes the scratch folder
        proc = subprocess.run(["bash", "-c", f"set -e; {cut}; echo \"$out\" >&2"], cwd=ROOT,
                              env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              stdin=subprocess.DEVNULL)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        out = proc.stderr.decode().strip()
        self.assertTrue(out.startswith(scratch), out)
        printed = clitest.strip_progress(proc.stdout.decode("latin-1"))
        shown_dir = re.search(r"file (\S+)/MONTH1\.LZH", shown).group(1)
        self.assertEqual(printed.replace(out, shown_dir), "\n" + shown)
        extracted = {}
        for name in sorted(os.listdir(out)):
            part = tempfile.mkdtemp(dir=scratch)
            clitest.tool(["lhasa", "xq", os.path.join(out, name)], cwd=part)
            extracted.update(clitest.tree_contents(part))
        whole = tempfile.mkdtemp(dir=scratch)
        clitest.tool(["lhasa", "xq", os.path.join(ROOT, "examples", "month.lzh")], cwd=whole)
        self.assertEqual(extracted, clitest.tree_contents(whole))



def example_commands():
    """The commands of the README's Usage block and of the man page's
    EXAMPLES, comments left out."""
    with open(os.path.join(ROOT, "README.md")) as f:
        section = f.read().split("## Usage", 1)[1].split("\n## ", 1)[0]
    commands = [re.sub(r"\s+#.*", "", line[4:]) for line in section.splitlines()
                if line.startswith("    ")]
    with open(os.path.join(ROOT, "doc", "arcut.1")) as f:
        page = f.read().split("\n.SH EXAMPLES\n", 1)[1].split("\n.SH ", 1)[0]
    for block in re.findall(r"\n\.nf\n(.*?)\n\.fi", page, re.S):
        commands += [roff_text(line) for line in block.splitlines()]
    return commands


def roff_text(line):
    """A line of a man page's literal block as it reads."""
    return line.replace("\\-", "-").replace("\\(aq", "'").replace("\\e", "\\")


def usage_example():
    """The usage text's own first example, as a command."""
    usage = subprocess.run([clitest.ARCUT], stdout=subprocess.PIPE, text=True).stdout
    return "arcut " + re.search(r"Examples:  ARCUT (month\.lzh \S+ \S+)", usage).group(1)


def month_commands():
    """Every example that cuts month.lzh: the usage text's, those of the
    README's Usage block and text, and those of the man page's EXAMPLES."""
    with open(os.path.join(ROOT, "README.md")) as f:
        inline = re.findall(r"`(arcut month\.lzh [^`]*)`", f.read())
    found = [usage_example()] + [c for c in example_commands() + inline
                                 if re.search(r"\barcut month\.lzh ", c)]
    return list(dict.fromkeys(found))


class Examples(unittest.TestCase):
    # The sources the examples name, each big enough for two subfiles.
    SOURCES = {"backup.arj": (["arj", "a", "-y", "-m0"], 1 << 20),
               "photos.zip": (["zip", "-q", "-0"], 13_000_000)}
    TESTERS = {".ARJ": ["arj", "t"], ".ZIP": ["unzip", "-tq"]}

    def test_examples_into_a_directory_create_it_and_work(self):
        into_dirs = {}
        for command in example_commands():
            m = re.search(r"\barcut (\S+) (\S+/) (\S+)$", command)
            if m:
                self.assertEqual(command, f"mkdir -p {m.group(2).rstrip('/')} && {m.group(0)}")
                into_dirs[command] = m
        self.assertEqual(len(into_dirs), 2, into_dirs)  # the floppy and the mail example
        for command, m in into_dirs.items():
            with self.subTest(command):
                self.run_example(command, m.group(1), m.group(2))

    def test_examples_of_the_example_archive_cut_it(self):
        commands = month_commands()
        self.assertIn("arcut month.lzh day 720K", commands)
        self.assertEqual(sum("| sed " in c for c in commands), 2, commands)  # README, man page
        source = os.path.join(ROOT, "examples", "month.lzh")
        whole = tempfile.mkdtemp(prefix="arcut-example-")
        self.addCleanup(shutil.rmtree, whole, ignore_errors=True)
        clitest.tool(["lhasa", "xq", source], cwd=whole)
        members = clitest.tree_contents(whole)
        for command in commands:
            with self.subTest(command):
                scratch = tempfile.mkdtemp(prefix="arcut-example-")
                self.addCleanup(shutil.rmtree, scratch, ignore_errors=True)
                shutil.copyfile(source, os.path.join(scratch, "month.lzh"))
                proc = subprocess.run(
                    ["bash", "-c", "set -eo pipefail; " + command.replace("arcut", '"$ARCUT"', 1)],
                    cwd=scratch, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                    stderr=subprocess.PIPE, env=dict(os.environ, ARCUT=clitest.ARCUT))
                self.assertEqual((proc.returncode, proc.stderr), (0, b""), proc.stdout)
                subfiles = sorted(n for n in os.listdir(scratch) if n.endswith(".LZH"))
                self.assertGreaterEqual(len(subfiles), 2, proc.stdout)
                got = {}
                for name in subfiles:
                    path = os.path.join(scratch, name)
                    self.assertLessEqual(os.path.getsize(path), 730112)
                    clitest.tool(["lhasa", "t", path], cwd=scratch)
                    part = tempfile.mkdtemp(dir=scratch)
                    clitest.tool(["lhasa", "xq", path], cwd=part)
                    held = clitest.tree_contents(part)
                    self.assertFalse(set(held) & set(got), "a member in two subfiles")
                    got.update(held)
                self.assertEqual(got, members)
                if "| sed " in command:
                    self.assertSedShowsTheCounts(command, proc.stdout, scratch, subfiles)

    def assertSedShowsTheCounts(self, command, out, scratch, subfiles):
        """What sed leaves: each subfile's line with its byte count alone."""
        log = re.search(r"> (\S+)$", command)
        if log:
            with open(os.path.join(scratch, log.group(1)), "rb") as f:
                out = f.read()
        self.assertNotIn(b"\b", out)
        self.assertEqual(re.findall(rb"(?m)^\.\.\.writing file (\S+) - +(\d+) bytes$", out),
                         [(n.encode(), str(os.path.getsize(os.path.join(scratch, n))).encode())
                          for n in subfiles])

    def run_example(self, command, source, folder):
        scratch = tempfile.mkdtemp(prefix="arcut-example-")
        self.addCleanup(shutil.rmtree, scratch, ignore_errors=True)
        archiver, size = self.SOURCES[source]
        rng = random.Random(source)
        for name in ("a.bin", "b.bin"):
            with open(os.path.join(scratch, name), "wb") as f:
                f.write(rng.randbytes(size))
        clitest.tool(archiver + [source, "a.bin", "b.bin"], cwd=scratch)
        for name in ("a.bin", "b.bin"):
            os.remove(os.path.join(scratch, name))
        proc = subprocess.run(["bash", "-c", "set -e; " + command.replace("arcut", '"$ARCUT"', 1)],
                              cwd=scratch, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, env=dict(os.environ, ARCUT=clitest.ARCUT))
        self.assertEqual(proc.returncode, 0, proc.stdout + proc.stderr)
        made = sorted(os.listdir(os.path.join(scratch, folder)))
        stem, ext = os.path.splitext(source.upper())
        self.assertEqual(made, [f"{stem}1{ext}", f"{stem}2{ext}"])
        for name in made:
            clitest.tool(self.TESTERS[ext] + [os.path.join(folder, name)], cwd=scratch)


if __name__ == "__main__":
    unittest.main()
