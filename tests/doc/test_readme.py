"""The README's first command, run as a new user runs it (with the binary
under test in place of build/release/arcut): it prints what the README
shows, and the subfiles hold the example archive's members."""

import os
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


if __name__ == "__main__":
    unittest.main()
