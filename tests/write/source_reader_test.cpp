#include "write/source_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>
#include <vector>

#include "platform/read_ahead.h"
#include "support/temp_file.h"

namespace arcut {
namespace {

std::string random_bytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng() & 0xFF);
    return s;
}

// Drops the file's pages from the page cache, as vmtouch -e does; false
// where the host keeps them (tmpfs does).
bool evict(const std::string& path, size_t length) {
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    fdatasync(fd);
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    void* map = mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    if (map == MAP_FAILED) return false;
    std::vector<unsigned char> pages((length + 4095) / 4096);
    const bool kept = mincore(map, length, pages.data()) != 0 || (pages[0] & 1) != 0;
    munmap(map, length);
    return !kept;
}

// The direct reads give the same bytes whether the source is in the page
// cache or not; a read that had to wait marks the source cold, and errno
// stays as it was either way.
TEST(SourceReader, DirectReadsTellAColdSource) {
    const std::string bytes = random_bytes(1 << 20, 4);
    const test::TempFile source(bytes);
    std::string got(300000, '\0');
    for (bool cold : {false, true}) {
        SCOPED_TRACE(cold ? "evicted" : "cached");
        FILE* fp = source.open();
        SourceReader in(fileno(fp));
        if (cold) {
            if (!evict(source.path(), bytes.size())) GTEST_SKIP() << "the host keeps the pages";
        } else {
            std::string all(bytes.size(), '\0');
            ASSERT_EQ(pread(in.fd, all.data(), all.size(), 0), static_cast<ssize_t>(all.size()));
        }
        seek_source(in, 1000);
        errno = 4321;
        EXPECT_EQ(read_source_direct(in, got.data(), got.size()), got.size());
        EXPECT_EQ(errno, 4321);
        EXPECT_TRUE(got == bytes.substr(1000, got.size()));
        EXPECT_EQ(in.cold, cold);
        // Short at the end of the file, with every byte there is.
        seek_source(in, 900000);
        EXPECT_EQ(read_source_direct(in, got.data(), got.size()), bytes.size() - 900000);
        EXPECT_EQ(errno, 4321);
        EXPECT_TRUE(got.compare(0, bytes.size() - 900000, bytes, 900000) == 0);
        EXPECT_EQ(in.pos, static_cast<off_t>(bytes.size()));
        EXPECT_FALSE(in.error);
        std::fclose(fp);
    }
}

TEST(ReadAhead, AdviceLeavesErrnoAlone) {
    const test::TempFile source(random_bytes(10000, 5));
    FILE* fp = source.open();
    for (uint64_t length : {uint64_t{0}, uint64_t{5000}, uint64_t{1} << 40}) {
        errno = 99;
        advise_read_ahead(fileno(fp), 100, length);
        EXPECT_EQ(errno, 99);
    }
    errno = 98;
    advise_read_ahead(-1, 0, 4096);  // refused by the host: nothing changes
    EXPECT_EQ(errno, 98);
    std::fclose(fp);
}

}  // namespace
}  // namespace arcut
