"""The built program on a pseudo-terminal, watched in time: a session that
starts arcut as the terminal's foreground job (on its own, or under a small
job-control shell so that a stop really stops it), can hold it in the middle
of a member's copy (the preloaded hold library), type keys, send signals, and
replays what the terminal shows: carriage return, line feed, backspace,
ESC[K and the cursor's ESC[?25l / ESC[?25h."""

import fcntl
import os
import re
import resource
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time

from clitest import ARCUT, HOLD_LIBRARY, outliving, processes_in_session
JOB_SHELL = os.path.join(os.path.dirname(__file__), "job_shell.py")
HIDE, SHOW, CLEAR = b"\x1b[?25l", b"\x1b[?25h", b"\x1b[K"
WAIT = 30  # seconds for the program to show something; a hang fails the test
CSI = re.compile(rb"\x1b\[([0-?]*)([ -/]*)([@-~])")


class Screen:
    """What a terminal shows of the bytes fed to it, line by line."""

    def __init__(self):
        self.lines, self.row, self.col, self.cursor_shown = [[]], 0, 0, True

    def feed(self, data):
        i = 0
        while i < len(data):
            m = CSI.match(data, i)
            if m:
                self.control(m.group(1) + m.group(3))
                i = m.end()
                continue
            self.put(data[i])
            i += 1

    def control(self, seq):
        if seq == b"?25l":
            self.cursor_shown = False
        elif seq == b"?25h":
            self.cursor_shown = True
        elif seq == b"K":
            del self.lines[self.row][self.col:]

    def put(self, byte):
        line = self.lines[self.row]
        if byte == 0x0A:  # the program's line end; a terminal adds the return
            self.row, self.col = self.row + 1, 0
            if self.row == len(self.lines):
                self.lines.append([])
        elif byte == 0x0D:
            self.col = 0
        elif byte == 0x08:
            self.col = max(0, self.col - 1)
        elif byte >= 0x20:
            line.extend(" " * (self.col + 1 - len(line)))
            line[self.col] = chr(byte)
            self.col += 1

    @property
    def line(self):
        """The line the cursor is on."""
        return "".join(self.lines[self.row])


def open_pty(login=False, tostop=False):
    """(master, slave) of a fresh pseudo-terminal whose master reads the bytes
    the program wrote as written, with no echo but the program's own. login:
    in the mode a login terminal starts in instead (echo, canonical input,
    signals and output processing on), in which a key that the terminal
    echoes too shows twice. tostop: as after `stty tostop`, a background
    job's write stops it (SIGTTOU)."""
    master, slave = os.openpty()
    mode = termios.tcgetattr(slave)
    if login:
        mode[1] |= termios.OPOST | termios.ONLCR
        mode[3] |= termios.ECHO | termios.ICANON | termios.ISIG
    else:
        mode[1] &= ~termios.OPOST
        mode[3] &= ~(termios.ECHO | termios.TOSTOP)
    if tostop:
        mode[3] |= termios.TOSTOP
    termios.tcsetattr(slave, termios.TCSANOW, mode)
    return master, slave


def read_to_the_end(master):
    """What the master reads until nothing holds the slave open any more."""
    shown = b""
    while select.select([master], [], [], WAIT)[0]:
        try:
            data = os.read(master, 65536)
        except OSError:  # the last of the slave's holders has closed it
            break
        if not data:
            break
        shown += data
    return shown


class Session:
    """arcut ARGS in cwd on a fresh pseudo-terminal. hold_at: the subfile
    offset at which its copy waits until release(); hold_write: bytes whose
    hold_nth'th write to the terminal waits, once written (before, with
    hold_before), until release(); hold_seek: the number of the fseeko (a
    skip of the scan) that waits until release("seek-");
    job_control: run it under
    job_shell.py; background: there, as a background job; ignored: signals
    set to ignored before it starts (what nohup or a script gives it); term:
    TERM, None for unset; wrapper: a command that runs the program (strace
    with its options, say); login, tostop: the terminal in a login's mode,
    or stopping a background job's write (open_pty)."""

    def __init__(self, args, cwd, hold_at=None, job_control=False, stdout_pipe=False,
                 term="xterm", columns=None, ignored=(), file_size=None, stdout=None,
                 hold_write=None, hold_nth=1, hold_before=False, wrapper=(), login=False,
                 background=False, tostop=False, hold_seek=None):
        self.master, self.slave = open_pty(login, tostop)
        self.mode = termios.tcgetattr(self.slave)
        if columns is not None:
            self.resize(columns)
        self.raw, self.out, self.screen, self.reports = b"", b"", Screen(), b""
        self.ended = set()
        self.hold_dir = tempfile.mkdtemp(prefix="arcut-hold-")
        env = dict(os.environ)
        env.pop("TERM", None)
        if term is not None:
            env["TERM"] = term
        preload = ""
        if hold_at is not None:
            env.update(ARCUT_HOLD_AT=str(hold_at))
        if hold_write is not None:
            env.update(ARCUT_HOLD_WRITE=os.fsdecode(hold_write),
                       ARCUT_HOLD_WRITE_NTH=str(hold_nth))
            if hold_before:
                env.update(ARCUT_HOLD_WRITE_BEFORE="1")
        if hold_seek is not None:
            env.update(ARCUT_HOLD_SEEK=str(hold_seek))
        if hold_at is not None or hold_write is not None or hold_seek is not None:
            env.update(ARCUT_HOLD_DIR=self.hold_dir)
            # The hold library comes before the sanitizers' runtime.
            env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"
            preload = HOLD_LIBRARY
        argv = list(wrapper) + [ARCUT] + [str(a) for a in args]
        pass_fds, self.job = (), job_control
        if job_control:
            control, self.control = os.pipe()
            self.report, report = os.pipe()
            argv = [sys.executable, JOB_SHELL, str(control), str(report)] + argv
            pass_fds = (control, report)
            env["JOB_PRELOAD"] = preload
            if background:
                env["JOB_BACKGROUND"] = "1"
        elif preload:
            env["LD_PRELOAD"] = preload

        def start():
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)
            resource.setrlimit(resource.RLIMIT_CORE, (0, 0))  # a quit dumps no core here
            for sig in ignored:
                signal.signal(sig, signal.SIG_IGN)
            if file_size is not None:
                resource.setrlimit(resource.RLIMIT_FSIZE, (file_size, file_size))

        self.proc = subprocess.Popen(
            argv, cwd=cwd, stdin=self.slave, stderr=self.slave, env=env, pass_fds=pass_fds,
            stdout=subprocess.PIPE if stdout_pipe else stdout if stdout is not None else self.slave,
            start_new_session=True,
            preexec_fn=start)
        if job_control:
            os.close(control)
            os.close(report)

    def resize(self, columns):
        fcntl.ioctl(self.slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))

    def close(self):
        """Ends whatever still runs on the terminal; fails when something of
        it outlives the kill. Not the shell's group alone: the job shell gives
        the program a group of its own, which would spin on after a failed
        test, so every process of the terminal's session is killed."""
        if self.proc.poll() is None:
            self.release()
            self.release("seek-")
        for pid in processes_in_session(self.proc.pid):
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self.proc.wait()
        left = outliving(lambda: processes_in_session(self.proc.pid))
        if self.proc.stdout:
            self.proc.stdout.close()
        for fd in (self.master, self.slave) + ((self.control, self.report) if self.job else ()):
            os.close(fd)
        shutil.rmtree(self.hold_dir, ignore_errors=True)
        if left:
            raise AssertionError(f"processes {left} of the terminal's session outlive its close")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def pump(self, timeout=0.05):
        """Takes in what the terminal, the piped output and the job shell
        have for us; False when nothing came."""
        fds = [self.master] + ([self.proc.stdout] if self.proc.stdout else [])
        fds += [self.report] if self.job else []
        fds = [fd for fd in fds if fd not in self.ended]
        ready, _, _ = select.select(fds, [], [], timeout)
        for fd in ready:
            if fd == self.master:
                try:
                    data = os.read(self.master, 65536)
                except OSError:  # nothing holds the terminal open any more
                    data = b""
                self.raw += data
                self.screen.feed(data)
            elif fd == self.proc.stdout:
                data = os.read(self.proc.stdout.fileno(), 65536)
                self.out += data
            else:
                data = os.read(self.report, 4096)
                self.reports += data
            if not data:
                self.ended.add(fd)
        return bool(ready)

    def wait_for(self, cond, what):
        deadline = time.monotonic() + WAIT
        while not cond():
            if time.monotonic() > deadline:
                raise AssertionError(f"{what} not seen; terminal: {self.raw!r}")
            if not self.pump() and self.proc.poll() is not None and not cond():
                self.pump()
                if not cond():
                    raise AssertionError(f"ended before {what} (exit {self.proc.returncode});"
                                         f" terminal: {self.raw!r}")

    def wait_text(self, text):
        self.wait_for(lambda: text in self.raw, repr(text))

    def wait_held(self, which=""):
        self.wait_for(lambda: os.path.exists(os.path.join(self.hold_dir, which + "held")),
                      f"the {which}hold")
        # What the program wrote before its hold may still be on its way
        # through the terminal when the hold's file is seen.
        while self.pump():
            pass

    def release(self, which=""):
        open(os.path.join(self.hold_dir, which + "release"), "w").close()

    def type(self, keys):
        os.write(self.master, keys)

    def pending_input(self):
        """The bytes in the terminal's input queue that a read would take (in
        canonical mode, those of whole lines only)."""
        return struct.unpack("i", fcntl.ioctl(self.slave, termios.FIONREAD, b"\0" * 4))[0]

    def wait_key_mode(self):
        """Until the program waits for a key, its terminal out of canonical
        mode; a key typed before would meet the shell's mode."""
        self.wait_for(lambda: not termios.tcgetattr(self.slave)[3] & termios.ICANON,
                      "the terminal in its key mode")

    def interrupt(self, sig, key=None):
        """key, the terminal's character for sig (interrupt, quit), typed;
        without one, sig sent."""
        if key:
            self.type(key)
        else:
            self.proc.send_signal(sig)

    def job_pid(self):
        """The program's process id under the job shell."""
        pid, children = self.proc.pid, []

        def started():
            with open(f"/proc/{pid}/task/{pid}/children") as f:
                children[:] = f.read().split()
            return bool(children)

        self.wait_for(started, "the job")
        return int(children[0])

    def wait_stopped(self):
        """The signal number with which the job stopped."""
        self.wait_for(lambda: b"stopped" in self.reports, "a stop")
        line, self.reports = self.reports.split(b"\n", 1)
        return int(line.split()[1])

    def resume(self, word):
        os.write(self.control, word.encode() + b"\n")

    def finish(self):
        """The exit code, negative for a signal as subprocess gives it."""
        deadline = time.monotonic() + WAIT
        while self.proc.poll() is None or self.pump(0):
            if time.monotonic() > deadline:
                raise AssertionError(f"still running; terminal: {self.raw!r}")
            self.pump()
        while self.pump(0):
            pass
        if not self.job:
            return self.proc.returncode
        word, number = self.reports.split()[:2]
        return int(number) if word == b"exited" else -int(number)
