#include "platform/signals.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "platform/preallocate.h"
#include "platform/source_lease.h"
#include "support/temp_file.h"

namespace arcut {
namespace {

using Handler = void (*)(int);

Handler handler_of(int sig) {
    struct sigaction now;
    sigaction(sig, nullptr, &now);
    return now.sa_handler;
}

std::vector<int> ending_signals() {
    std::vector<int> sigs = {SIGHUP,  SIGINT,    SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2,
                             SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGPOLL, SIGPWR};
#if ARCUT_HAVE_SIGRTMIN
    // The lease's own is in source_lease_test.cpp.
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) {
        if (sig != lease_signal()) sigs.push_back(sig);
    }
#endif
    return sigs;
}

// While writing, every signal that would end the program is caught, and the
// stop with its continue; a signal ignored at the start, or given a handler
// by the process that hosts the run, keeps what it had.
// The rest keep what they had: SIGPIPE and SIGXFSZ ignored so that a write
// fails into its report, the faults for the sanitizers, the others harmless.
TEST(Signals, TheWritingGuardCatchesEverySignalThatWouldEndTheRun) {
    std::vector<int> caught = ending_signals();
    // The stops: Ctrl-Z's, and a background job's at the terminal.
    caught.insert(caught.end(), {SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT});
    std::vector<int> left = {SIGPIPE, SIGXFSZ, SIGSEGV, SIGBUS,  SIGFPE,   SIGILL,
                             SIGABRT, SIGTRAP, SIGSYS,  SIGCHLD, SIGWINCH, SIGURG};
#if !ARCUT_HAVE_SIGRTMIN
    left.insert(left.end(), {SIGRTMIN, SIGRTMAX});  // built without them: unhandled
#endif
    std::vector<Handler> before_caught, before_left;
    for (int sig : caught) before_caught.push_back(handler_of(sig));
    for (int sig : left) before_left.push_back(handler_of(sig));
    guard_writing(-1, "");
    for (size_t i = 0; i < caught.size(); ++i) {
        SCOPED_TRACE(strsignal(caught[i]));
        if (before_caught[i] == SIG_DFL)
            EXPECT_NE(handler_of(caught[i]), SIG_DFL);
        else
            EXPECT_EQ(handler_of(caught[i]), before_caught[i]);
    }
    for (size_t i = 0; i < left.size(); ++i) {
        SCOPED_TRACE(strsignal(left[i]));
        EXPECT_EQ(handler_of(left[i]), before_left[i]);
    }
    unguard_writing();
    for (size_t i = 0; i < caught.size(); ++i) {
        SCOPED_TRACE(strsignal(caught[i]));
        EXPECT_EQ(handler_of(caught[i]), before_caught[i]);
    }
}

void host_handler(int) {}

// A run hosted in a process that handles a signal itself (a fuzzer's timer
// alarm) leaves that handler in place: a fresh process, since which signals
// are taken over is fixed at the first guard.
TEST(SignalsDeathTest, AHandlerOfTheHostingProcessStaysInPlace) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::signal(SIGALRM, host_handler);
            guard_writing(-1, "");
            const bool kept = handler_of(SIGALRM) == host_handler;
            const bool taken = handler_of(SIGUSR1) != SIG_DFL;
            unguard_writing();
            _exit(kept && taken ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// From the start of the run the stops and their continue have handlers, so
// that a stop outside the guards gives the source's lease up: with
// SA_RESTART, as while writing, so that a line written at the stop's moment
// is not lost; without it while a key is read, whose wait must end at a
// stop to set its mode again. A stop ignored at the start stays ignored.
TEST(SignalsDeathTest, TheStopsAreHandledForTheWholeRun) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::signal(SIGTTIN, SIG_IGN);
            prepare_signals();
            std::string wrong;
            auto expect = [&wrong](const char* when, bool restarting) {
                for (int sig : {SIGTSTP, SIGTTOU, SIGCONT}) {
                    struct sigaction now;
                    sigaction(sig, nullptr, &now);
                    const bool restarts = (now.sa_flags & SA_RESTART) != 0;
                    if (now.sa_handler == SIG_DFL || restarts != restarting)
                        wrong += std::string(when) + ": " + strsignal(sig) + "\n";
                }
                if (handler_of(SIGTTIN) != SIG_IGN) wrong += std::string(when) + ": TTIN\n";
            };
            expect("between guards", true);
            const struct termios mode {};
            guard_key_read(-1, mode);
            expect("at the key read", false);
            unguard_key_read();
            expect("after the key read", true);
            guard_writing(-1, "");
            expect("while writing", true);
            unguard_writing();
            expect("after writing", true);
            std::fputs(wrong.c_str(), stderr);
            _exit(0);
        },
        testing::ExitedWithCode(0), testing::Eq(""));
}

// Such a signal gives back the blocks reserved past what was written, says
// on the standard error that the subfile is cut short, and then ends the
// program as if nothing had caught it.
TEST(Signals, AnEndingSignalGivesBackTheReservedBlocksAndEndsByItself) {
    std::vector<int> sigs = {SIGUSR1, SIGALRM, SIGXCPU};
#if ARCUT_HAVE_SIGRTMIN
    sigs.insert(sigs.end(), {SIGRTMIN, SIGRTMAX - 1});
#endif
    for (int sig : sigs) {
        SCOPED_TRACE(strsignal(sig));
        test::TempDir dir;
        const std::string path = dir.path() + "/sub";
        const std::string line = "\narcut: \"" + path + "\" is incomplete; remove it\n";
        EXPECT_EXIT(
            {
                const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
                preallocate(fd, 4 << 20);
                if (write(fd, "written", 7) != 7) _exit(1);
                guard_writing(fd, line);
                raise(sig);
                _exit(0);
            },
            testing::KilledBySignal(sig), testing::Eq(line));
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_size, 7);
        EXPECT_LE(st.st_blocks * 512, st.st_blksize);
    }
}

// Once the writing guard has ended, a signal says nothing of its subfile,
// also under the key read's guard; a line longer than the state holds is
// cut, and still ends the line.
TEST(Signals, TheSubfilesLineOnlyWhileItIsPublished) {
    const std::string line = "\narcut: \"DAY2.LZH\" is incomplete; remove it\n";
    const std::string long_line = "\narcut: " + std::string(9000, 'x') + " is incomplete\n";
    auto end_after = [](const std::string& published, bool ended) {
        guard_writing(-1, "\narcut: \"DAY1.LZH\" is incomplete; remove it\n");
        unguard_writing();
        guard_writing(-1, published);
        if (ended) {
            unguard_writing();
            const struct termios mode {};
            guard_key_read(-1, mode);
        }
        raise(SIGTERM);
        _exit(0);
    };
    EXPECT_EXIT(end_after(line, true), testing::KilledBySignal(SIGTERM), testing::Eq(""));
    EXPECT_EXIT(end_after(line, false), testing::KilledBySignal(SIGTERM), testing::Eq(line));
    auto cut_short = [&long_line](const std::string& told) {
        return told.size() >= 4096 && told.size() < long_line.size() && told.back() == '\n' &&
               long_line.compare(0, told.size() - 1, told, 0, told.size() - 1) == 0;
    };
    EXPECT_EXIT(end_after(long_line, false), testing::KilledBySignal(SIGTERM),
                testing::Truly(cut_short));
}

TEST(Signals, OneGuardAtATime) {
    EXPECT_EQ(active_signal_guard(), SignalGuard::none);
    guard_writing(-1, "");
    EXPECT_EQ(active_signal_guard(), SignalGuard::writing);
    unguard_writing();
    EXPECT_EQ(active_signal_guard(), SignalGuard::none);
    struct termios mode {};
    EXPECT_DEATH(
        {
            guard_writing(-1, "");
            guard_key_read(-1, mode);
        },
        "");
    EXPECT_DEATH(unguard_writing(), "");
    EXPECT_DEATH(
        {
            guard_key_read(-1, mode);
            unguard_writing();
        },
        "");
}

}  // namespace
}  // namespace arcut
