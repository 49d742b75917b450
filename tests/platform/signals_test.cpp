#include "platform/signals.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "platform/file_io.h"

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
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigs.push_back(sig);
#endif
    return sigs;
}

// From the first guard, every signal that would end the program is caught,
// and the stop with its continue, for the rest of the run; a signal ignored
// at the start, or given a handler by the process that hosts the run, keeps
// what it had. The rest keep what they had: SIGPIPE and SIGXFSZ ignored so
// that a write fails into its report, the faults for the sanitizers, the
// others harmless.
TEST(Signals, TheHandlersCatchEverySignalThatWouldEndTheRun) {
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
    begin_signal_guard(SignalGuard::writing, nullptr);
    end_signal_guard(SignalGuard::writing);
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
            begin_signal_guard(SignalGuard::writing, nullptr);
            const bool kept = handler_of(SIGALRM) == host_handler;
            const bool taken = handler_of(SIGUSR1) != SIG_DFL;
            end_signal_guard(SignalGuard::writing);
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
            begin_signal_guard(SignalGuard::writing, nullptr);
            expect("while writing", true);
            end_signal_guard(SignalGuard::writing);
            expect("after writing", true);
            std::fputs(wrong.c_str(), stderr);
            _exit(0);
        },
        testing::ExitedWithCode(0), testing::Eq(""));
}

// What each step tells, for the tests of the steps' order.
void tell(const char* text) { write_all(STDERR_FILENO, text, std::strlen(text)); }
void tell_lease() { tell("lease "); }
void tell_cursor() { tell("cursor "); }
void tell_guard() { tell("guard\n"); }
void tell_stop() { tell("stop "); }
void tell_resume() { tell("resume "); }
constexpr SignalSteps LEASE_STEPS = {tell_lease, nullptr, nullptr};
constexpr SignalSteps CURSOR_STEPS = {tell_cursor, nullptr, nullptr};
constexpr SignalSteps GUARD_STEPS = {tell_guard, nullptr, nullptr};
constexpr SignalSteps STOP_STEPS = {nullptr, tell_stop, tell_resume};

// An ending signal runs the steps published, the lease's first and the
// guard's last, and then ends the program as if nothing had caught it.
TEST(Signals, AnEndingSignalRunsThePublishedStepsAndEndsByItself) {
    std::vector<int> sigs = {SIGUSR1, SIGALRM, SIGXCPU};
#if ARCUT_HAVE_SIGRTMIN
    sigs.insert(sigs.end(), {SIGRTMIN, SIGRTMAX});
#endif
    for (int sig : sigs) {
        SCOPED_TRACE(strsignal(sig));
        EXPECT_EXIT(
            {
                begin_signal_guard(SignalGuard::writing, &GUARD_STEPS);
                publish_signal_steps(SignalStepsOwner::cursor, &CURSOR_STEPS);
                publish_signal_steps(SignalStepsOwner::source_lease, &LEASE_STEPS);
                raise(sig);
                _exit(0);
            },
            testing::KilledBySignal(sig), testing::Eq("lease cursor guard\n"));
    }
}

// Only the steps in force run: a guard's go with it, also under the next
// guard, and a step withdrawn by its owner runs no more.
TEST(Signals, OnlyThePublishedStepsRun) {
    auto end_after = [](bool ended) {
        begin_signal_guard(SignalGuard::writing, &CURSOR_STEPS);
        end_signal_guard(SignalGuard::writing);
        begin_signal_guard(SignalGuard::writing, &GUARD_STEPS);
        publish_signal_steps(SignalStepsOwner::source_lease, &LEASE_STEPS);
        publish_signal_steps(SignalStepsOwner::source_lease, nullptr);
        if (ended) {
            end_signal_guard(SignalGuard::writing);
            const struct termios mode {};
            guard_key_read(-1, mode);
        }
        raise(SIGTERM);
        _exit(0);
    };
    EXPECT_EXIT(end_after(true), testing::KilledBySignal(SIGTERM), testing::Eq(""));
    EXPECT_EXIT(end_after(false), testing::KilledBySignal(SIGTERM), testing::Eq("guard\n"));
}

// A stop runs its steps, stops, and runs the resuming ones when the program
// runs again, with its handler back in place; a continue runs them too and is
// told once. In a session of its own the process group is orphaned, and the
// kernel discards the stop itself.
TEST(SignalsDeathTest, AStopRunsItsStepsBeforeAndAfter) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            if (setsid() < 0) _exit(2);
            publish_signal_steps(SignalStepsOwner::cursor, &STOP_STEPS);
            begin_signal_guard(SignalGuard::writing, nullptr);
            raise(SIGTSTP);
            raise(SIGTSTP);
            end_signal_guard(SignalGuard::writing);
            const struct termios mode {};
            guard_key_read(-1, mode);
            const bool before = continue_came();
            raise(SIGCONT);
            const bool once = continue_came() && !continue_came();
            unguard_key_read();
            _exit(!before && once ? 0 : 1);
        },
        testing::ExitedWithCode(0), testing::Eq("stop resume stop resume resume "));
}

TEST(Signals, OneGuardAtATime) {
    EXPECT_EQ(active_signal_guard(), SignalGuard::none);
    begin_signal_guard(SignalGuard::writing, nullptr);
    EXPECT_EQ(active_signal_guard(), SignalGuard::writing);
    end_signal_guard(SignalGuard::writing);
    EXPECT_EQ(active_signal_guard(), SignalGuard::none);
    struct termios mode {};
    EXPECT_DEATH(
        {
            begin_signal_guard(SignalGuard::writing, nullptr);
            guard_key_read(-1, mode);
        },
        "");
    EXPECT_DEATH(end_signal_guard(SignalGuard::writing), "");
    EXPECT_DEATH(
        {
            guard_key_read(-1, mode);
            end_signal_guard(SignalGuard::writing);
        },
        "");
}

}  // namespace
}  // namespace arcut
