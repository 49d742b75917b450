/*
 * Checks preallocate on real files in a temporary directory: blocks are reserved while the size
 * stays 0, errno survives success and failure, and a length above the file size limit reserves
 * nothing. Each test opens its own file and reads size and block count back through fstat.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/file_io.h"
#include "support/temp_file.h"

namespace arcut {
namespace {

constexpr uint64_t LENGTH = 2 << 20;

// dir is declared before fd because the initializer of fd uses its path; the destructor closes fd
// before dir is destroyed.
struct Opened {
    test::TempDir dir;
    int fd = open((dir.path() + "/sub").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ~Opened() { close(fd); }
    struct stat status() const {
        struct stat st {};
        fstat(fd, &st);
        return st;
    }
};

TEST(Preallocate, ReservesBlocksWithoutChangingTheSize) {
    Opened file;
    ASSERT_GE(file.fd, 0);
    errno = 1234;
    preallocate(file.fd, LENGTH);
    EXPECT_EQ(errno, 1234);
    const struct stat st = file.status();
    EXPECT_EQ(st.st_size, 0);
#if ARCUT_HAVE_FALLOCATE && ARCUT_HAVE_FALLOC_FL_KEEP_SIZE
    // Probing a second file tells a file system without support from a failed reservation, and
    // leaves the first file's blocks alone.
    Opened probe;
    if (fallocate(probe.fd, FALLOC_FL_KEEP_SIZE, 0, 4096) != 0)
        GTEST_SKIP() << "this file system cannot preallocate";
    // st_blocks counts units of 512 bytes, so 2 MiB needs at least 4096 of them.
    EXPECT_GE(static_cast<uint64_t>(st.st_blocks) * 512, LENGTH);
#else
    EXPECT_EQ(st.st_blocks, 0);
    GTEST_SKIP() << "built without fallocate: nothing is reserved";
#endif
}

// On a descriptor open for reading only, fallocate and ftruncate fail
// (EBADF, EINVAL); what they leave in errno must not reach a later report.
TEST(Preallocate, FailuresLeaveErrnoAlone) {
    Opened file;
    const int reading = open((file.dir.path() + "/sub").c_str(), O_RDONLY);
    ASSERT_GE(reading, 0);
#if ARCUT_HAVE_FALLOCATE && ARCUT_HAVE_FALLOC_FL_KEEP_SIZE
    ASSERT_NE(fallocate(reading, FALLOC_FL_KEEP_SIZE, 0, 4096), 0);
#endif
    errno = 1234;
    preallocate(reading, LENGTH);
    EXPECT_EQ(errno, 1234);
    release_preallocation(reading);
    EXPECT_EQ(errno, 1234);
    close(reading);
}

// Past the limit the call would end the process with SIGXFSZ.
TEST(Preallocate, LeavesAloneWhatPassesTheFileSizeLimit) {
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit lowered = saved;
    // Only the soft limit drops, to 1 MiB, so the saved value can be restored without privileges.
    lowered.rlim_cur = LENGTH / 2;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lowered), 0);
    Opened file;
    preallocate(file.fd, LENGTH);
    const struct stat st = file.status();
    // The limit holds for the whole process, so it is restored before the checks.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(st.st_blocks, 0);
}

}  // namespace
}  // namespace arcut
