#include "platform/source_lease.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>

#include "platform/file_io.h"
#include "platform/signals.h"
#include "support/temp_file.h"

namespace arcut {
namespace {

using test::TempFile;

// The signal that tells of a break: the last real-time one; 0 where leases
// are never taken.
int lease_signal() {
#if ARCUT_HAVE_F_SETLEASE && ARCUT_HAVE_F_SETSIG && ARCUT_HAVE_SIGRTMIN
    return SIGRTMAX;
#else
    return 0;
#endif
}

// The file open read-only, as the source is, until the end of the scope.
struct ReadOnly {
    explicit ReadOnly(const TempFile& file) : fd(open(file.path().c_str(), O_RDONLY)) {}
    ~ReadOnly() { close(fd); }
    ReadOnly(const ReadOnly&) = delete;
    ReadOnly& operator=(const ReadOnly&) = delete;
    int fd;
};

// A lease taken on file, skipping the test where this host gives none.
#define TAKE_OR_SKIP(file)                                          \
    do {                                                            \
        const ReadOnly source(file);                                \
        const LeaseTaken taken = take_source_lease(source.fd);      \
        if (taken == LeaseTaken::refused) {                         \
            end_source_lease();                                     \
            GTEST_SKIP() << "no read leases for " << (file).path(); \
        }                                                           \
        ASSERT_EQ(taken, LeaseTaken::held);                         \
    } while (0)

// Opens path for writing in a child; with a pipe, it then writes a byte to
// it and waits for the parent's before it ends. An open that waited for the
// kernel's lease-break time (45 s) instead of the release would be ended by
// the alarm: the child ends with 0 only where its open went on.
pid_t writer(const std::string& path, const int* pipes = nullptr) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    alarm(10);
    const int fd = open(path.c_str(), O_WRONLY);
    char byte = 'x';
    if (pipes != nullptr && (write(pipes[1], &byte, 1) != 1 || read(pipes[2], &byte, 1) != 1))
        _exit(2);
    _exit(fd >= 0 ? 0 : 1);
}

int wait_for(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The lease lives on its own descriptor: the source's may close. A writer's
// open goes on at once and the break is seen.
TEST(SourceLease, AWriterBreaksItAndIsNotHeldUp) {
    const TempFile file("archive bytes");
    TAKE_OR_SKIP(file);
    EXPECT_FALSE(source_lease_broken());
    EXPECT_EQ(wait_for(writer(file.path())), 0);
    EXPECT_TRUE(source_lease_broken());
    end_source_lease();
    // Its signal ends the program again, as the other ending signals do.
    struct sigaction now, ending;
    sigaction(lease_signal(), nullptr, &now);
    sigaction(SIGUSR1, nullptr, &ending);
    EXPECT_EQ(now.sa_flags & SA_SIGINFO, 0);
    EXPECT_EQ(now.sa_handler, ending.sa_handler);
}

// Open for writing elsewhere, by a descriptor or only by a shared writable
// mapping: no lease, and the next one is taken once the writer is gone.
TEST(SourceLease, NoneWhileTheFileIsOpenForWriting) {
    for (const bool mapping : {false, true}) {
        SCOPED_TRACE(mapping ? "mapping" : "descriptor");
        const TempFile file("archive bytes");
        {
            const ReadOnly probe(file);
            const LeaseTaken taken = take_source_lease(probe.fd);
            end_source_lease();
            if (taken == LeaseTaken::refused) GTEST_SKIP() << "no read leases here";
        }
        int fd = open(file.path().c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        void* map = nullptr;
        if (mapping) {
            map = mmap(nullptr, 13, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            ASSERT_NE(map, MAP_FAILED);
            close(fd);
            fd = -1;
        }
        {
            const ReadOnly source(file);
            EXPECT_EQ(take_source_lease(source.fd), LeaseTaken::writers);
            end_source_lease();
        }
        if (mapping) munmap(map, 13);
        if (fd >= 0) close(fd);
        TAKE_OR_SKIP(file);
        end_source_lease();
    }
}

// Released (for a stop), the lease lets a writer open without breaking it;
// the retake takes it again, unless that writer still has the file open,
// which is told once.
TEST(SourceLease, AReleaseLetsAWriterInAndTheRetakeTakesItAgain) {
    const TempFile file("archive bytes");
    TAKE_OR_SKIP(file);
    int opened[2], done[2];
    ASSERT_EQ(pipe(opened), 0);
    ASSERT_EQ(pipe(done), 0);
    const int pipes[] = {opened[0], opened[1], done[0]};
    release_source_lease();
    const pid_t pid = writer(file.path(), pipes);
    char byte;
    ASSERT_EQ(read(opened[0], &byte, 1), 1);
    retake_source_lease();
    EXPECT_TRUE(source_lease_lost_to_writers());
    EXPECT_FALSE(source_lease_lost_to_writers());
    ASSERT_EQ(write(done[1], "x", 1), 1);
    EXPECT_EQ(wait_for(pid), 0);
    EXPECT_FALSE(source_lease_broken());
    end_source_lease();
    for (int fd : {opened[0], opened[1], done[0], done[1]}) close(fd);

    SCOPED_TRACE("taken again without a writer");
    TAKE_OR_SKIP(file);
    release_source_lease();
    retake_source_lease();
    EXPECT_FALSE(source_lease_lost_to_writers());
    EXPECT_EQ(wait_for(writer(file.path())), 0);
    EXPECT_TRUE(source_lease_broken());
    end_source_lease();
}

constexpr char LINE[] = "\narcut: DAY1.LZH is incomplete\n";
void tell_line() { write_all(STDERR_FILENO, LINE, sizeof LINE - 1); }
constexpr SignalSteps LINE_STEPS = {tell_line, nullptr, nullptr};

// The lease's signal sent by anyone ends the program as every other ending
// signal does: with the steps of the guard in force.
TEST(SourceLeaseDeathTest, TheSignalFromAnyoneElseStillEndsTheProgram) {
    if (lease_signal() == 0) GTEST_SKIP() << "no leases in this build";
    const TempFile file("archive bytes");
    for (const bool writing : {false, true}) {
        SCOPED_TRACE(writing ? "while writing" : "between guards");
        EXPECT_EXIT(
            {
                const ReadOnly source(file);
                take_source_lease(source.fd);
                if (writing) begin_signal_guard(SignalGuard::writing, &LINE_STEPS);
                raise(lease_signal());
                _exit(0);
            },
            testing::KilledBySignal(lease_signal()), testing::Eq(writing ? LINE : ""));
    }
}

// A later report names the error a call of the run left: the take leaves
// errno as it was, the lease held, refused for a writer (EAGAIN), refused on
// a descriptor that takes none (EINVAL), or not the program's to take.
TEST(SourceLease, TheTakeLeavesErrnoAsItWas) {
    const TempFile file("archive bytes");
    int pipes[2];
    ASSERT_EQ(pipe(pipes), 0);
    const int writer_fd = open(file.path().c_str(), O_RDWR);
    ASSERT_GE(writer_fd, 0);
    struct Case {
        const char* what;
        int fd;
        bool signal_ignored;
    };
    const ReadOnly source(file);
    const Case cases[] = {
        {"a writer", source.fd, false},
        {"a pipe", pipes[0], false},
        {"the signal ignored", source.fd, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        struct sigaction ignore = {}, before = {};
        ignore.sa_handler = SIG_IGN;
        if (c.signal_ignored && lease_signal() != 0) sigaction(lease_signal(), &ignore, &before);
        errno = EDOM;
        EXPECT_NE(take_source_lease(c.fd), LeaseTaken::held);
        EXPECT_EQ(errno, EDOM);
        end_source_lease();
        EXPECT_EQ(errno, EDOM);
        if (c.signal_ignored && lease_signal() != 0) sigaction(lease_signal(), &before, nullptr);
    }
    close(writer_fd);
    SCOPED_TRACE("held");
    errno = EDOM;
    const LeaseTaken taken = take_source_lease(source.fd);
    EXPECT_EQ(errno, EDOM);
    end_source_lease();
    EXPECT_EQ(errno, EDOM);
    for (int fd : pipes) close(fd);
    if (taken == LeaseTaken::refused) GTEST_SKIP() << "no read leases for " << file.path();
    EXPECT_EQ(taken, LeaseTaken::held);
}

bool blocked(int sig) {
    sigset_t now;
    sigprocmask(SIG_BLOCK, nullptr, &now);
    return sigismember(&now, sig) == 1;
}

// A mask inherited with the signal blocked would keep a break from being
// heard, and the writer's open would wait for the kernel's break time: the
// lease lets it in, and puts the block back at its end.
TEST(SourceLease, ItsSignalIsLetInWhateverTheMaskInherited) {
    if (lease_signal() == 0) GTEST_SKIP() << "no leases in this build";
    const TempFile file("archive bytes");
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, lease_signal());
    sigprocmask(SIG_BLOCK, &only, nullptr);
    {
        const ReadOnly source(file);
        const LeaseTaken taken = take_source_lease(source.fd);
        if (taken == LeaseTaken::refused) {
            end_source_lease();
            sigprocmask(SIG_UNBLOCK, &only, nullptr);
            GTEST_SKIP() << "no read leases for " << file.path();
        }
        ASSERT_EQ(taken, LeaseTaken::held);
    }
    EXPECT_FALSE(blocked(lease_signal()));
    EXPECT_EQ(wait_for(writer(file.path())), 0);
    EXPECT_TRUE(source_lease_broken());
    end_source_lease();
    EXPECT_TRUE(blocked(lease_signal()));
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
}

// A signal ignored at the start stays ignored, and no lease is taken: its
// break would then go unheard and a writer would wait.
TEST(SourceLease, NoneWhereTheSignalIsNotTheProgramsToTake) {
    if (lease_signal() == 0) GTEST_SKIP() << "no leases in this build";
    const TempFile file("archive bytes");
    struct sigaction ignore = {}, before;
    ignore.sa_handler = SIG_IGN;
    sigaction(lease_signal(), &ignore, &before);
    {
        const ReadOnly source(file);
        EXPECT_EQ(take_source_lease(source.fd), LeaseTaken::refused);
    }
    end_source_lease();
    struct sigaction now;
    sigaction(lease_signal(), &before, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
}

}  // namespace
}  // namespace arcut
