#include "platform/file_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "support/temp_file.h"

namespace arcut {
namespace {

using test::TempDir;
using test::TempFile;

// Whether the build reads the file times to the second only.
constexpr bool WHOLE_SECONDS = !ARCUT_HAVE_ST_MTIM && !ARCUT_HAVE_ST_MTIMESPEC;

TEST(OpenSourceFile, RegularFileOpensWithItsIdentity) {
    const TempFile file("abc", "SRC.ZIP");
    FileIdentity id;
    errno = EXDEV;
    FILE* fp = open_source_file(file.path().c_str(), &id);
    ASSERT_NE(fp, nullptr);
    EXPECT_EQ(errno, EXDEV);
    struct stat st;
    ASSERT_EQ(stat(file.path().c_str(), &st), 0);
    EXPECT_EQ(id.dev, st.st_dev);
    EXPECT_EQ(id.ino, st.st_ino);
    EXPECT_EQ(id.size, 3);
#if ARCUT_HAVE_ST_MTIM
    EXPECT_EQ(id.mtime_nsec, st.st_mtim.tv_nsec);
    EXPECT_EQ(id.ctime_sec, st.st_ctim.tv_sec);
    EXPECT_EQ(id.ctime_nsec, st.st_ctim.tv_nsec);
#else
    EXPECT_EQ(id.mtime_sec, st.st_mtime);
    EXPECT_EQ(id.ctime_sec, st.st_ctime);
    EXPECT_EQ(id.mtime_nsec + id.ctime_nsec, 0) << "built with whole-second file times";
#endif
    EXPECT_EQ(std::getc(fp), 'a');  // blocking reads again, from the start
    FileIdentity again;
    EXPECT_TRUE(identity_of(fp, again));
    EXPECT_EQ(again, id);
    std::fclose(fp);
}

// None of these may open, and none may keep the run waiting: a FIFO without
// a writer would block an ordinary open for ever.
TEST(OpenSourceFile, WhatIsNoRegularFileFailsAsAFailedOpen) {
    const TempDir dir;
    const std::string fifo = dir.path() + "/fifo.zip";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string sock = dir.path() + "/sock.zip";
    const int s = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, sock.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    const struct {
        std::string path;
        int error;
    } cases[] = {
        {dir.path(), EISDIR},
        {fifo, ESPIPE},
        {sock, ESPIPE},
        {"/dev/null", ENOTSUP},
        {dir.path() + "/missing.zip", ENOENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        errno = 0;
        FileIdentity id;
        EXPECT_EQ(open_source_file(c.path.c_str(), &id), nullptr);
        EXPECT_EQ(errno, c.error);
    }
    close(s);
}

TEST(IdentityOf, ChangesWithTheFile) {
    const TempFile file("abc", "SRC.ZIP");
    FILE* fp = open_source_file(file.path().c_str(), nullptr);
    ASSERT_NE(fp, nullptr);
    FileIdentity before, after;
    ASSERT_TRUE(identity_of(fp, before));
    // Same size, an older modification time given back to the nanosecond:
    // only the nanoseconds differ; built with whole-second times, only the
    // seconds.
    struct timespec times[2] = {{0, UTIME_OMIT},
                                WHOLE_SECONDS ? timespec{before.mtime_sec ^ 1, 0}
                                              : timespec{before.mtime_sec, before.mtime_nsec ^ 1}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.path().c_str(), times, 0), 0);
    ASSERT_TRUE(identity_of(fp, after));
    EXPECT_NE(after, before);
    std::fclose(fp);
    cookie_io_functions_t none{};
    FILE* no_descriptor = fopencookie(nullptr, "rb", none);
    errno = EXDEV;
    EXPECT_FALSE(identity_of(no_descriptor, after));
    EXPECT_EQ(errno, EXDEV);
    std::fclose(no_descriptor);
}

// A writer can put the modification time back; the status change then
// still tells. A mode change alone is one too: accepted, since a refusal
// loses nothing.
TEST(IdentityOf, ChangesWithTheStatusAlone) {
    const TempFile file("abc", "SRC.ZIP");
    FILE* fp = open_source_file(file.path().c_str(), nullptr);
    ASSERT_NE(fp, nullptr);
    FileIdentity before, after;
    ASSERT_TRUE(identity_of(fp, before));
    // A change in the same tick of the clock that stamps file times would
    // carry the same time.
    const auto stamped = [&] {
        struct timespec now;
        clock_gettime(CLOCK_REALTIME_COARSE, &now);
        return now.tv_sec > before.ctime_sec ||
               (!WHOLE_SECONDS && now.tv_sec == before.ctime_sec &&
                now.tv_nsec > before.ctime_nsec);
    };
    while (!stamped()) {
        const struct timespec pause = {0, 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    ASSERT_EQ(chmod(file.path().c_str(), 0600), 0);
    ASSERT_TRUE(identity_of(fp, after));
    EXPECT_EQ(after.mtime_sec, before.mtime_sec);
    EXPECT_EQ(after.mtime_nsec, before.mtime_nsec);
    EXPECT_EQ(after.size, before.size);
    EXPECT_NE(after, before);
    std::fclose(fp);
}

}  // namespace
}  // namespace arcut
