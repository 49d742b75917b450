"""A job-control shell of the smallest kind, for tests of a stop at the
terminal: it leads the session of its standard input (a terminal), runs one
command as the foreground job in a process group of its own, and when the
job stops takes the terminal back, reports the stop and waits for the word
fg (the job gets the terminal again and continues) or bg (it continues
without it). A job in such a group is not orphaned, so a stop stops it.

Usage: job_shell.py CONTROL_FD REPORT_FD COMMAND...
Reports, a line each: "stopped SIGNAL", then "exited CODE" or "killed SIGNAL".
JOB_PRELOAD becomes the command's LD_PRELOAD, and only the command's.
JOB_BACKGROUND=1 starts the job in the background, as `command &` does: its
first change of the terminal's mode stops it."""

import os
import signal
import sys


def run_job(command, control, report, background, ttou):
    pid = os.fork()
    if pid == 0:
        os.close(control)
        os.close(report)
        os.setpgid(0, 0)
        if not background:
            os.tcsetpgrp(0, os.getpid())
        # What a shell gives its jobs, not what Python or the shell set for
        # itself: TTOU as the shell had it from its own parent.
        for sig in (signal.SIGPIPE, signal.SIGXFSZ):
            signal.signal(sig, signal.SIG_DFL)
        signal.signal(signal.SIGTTOU, ttou)
        env = dict(os.environ)
        preload = env.pop("JOB_PRELOAD", "")
        env.pop("JOB_BACKGROUND", None)
        if preload:
            env["LD_PRELOAD"] = preload
        os.execve(command[0], command, env)
    try:
        os.setpgid(pid, pid)
    except OSError:
        pass  # the job did it first
    return pid


def main():
    control, report = int(sys.argv[1]), int(sys.argv[2])
    # Ignored, so that the shell may take the terminal back.
    ttou = signal.signal(signal.SIGTTOU, signal.SIG_IGN)
    background = os.environ.get("JOB_BACKGROUND") == "1"
    pid = run_job(sys.argv[3:], control, report, background, ttou)
    if not background:
        os.tcsetpgrp(0, pid)
    words = os.fdopen(control)
    while True:
        _, status = os.waitpid(pid, os.WUNTRACED)
        if os.WIFSTOPPED(status):
            os.tcsetpgrp(0, os.getpgrp())
            os.write(report, f"stopped {os.WSTOPSIG(status)}\n".encode())
            if words.readline().strip() == "fg":
                os.tcsetpgrp(0, pid)
            os.killpg(pid, signal.SIGCONT)
        elif os.WIFEXITED(status):
            os.write(report, f"exited {os.WEXITSTATUS(status)}\n".encode())
            return
        else:
            os.write(report, f"killed {os.WTERMSIG(status)}\n".encode())
            return


if __name__ == "__main__":
    main()
