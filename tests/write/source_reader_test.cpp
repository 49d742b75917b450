#include "write/source_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>
#include <vector>

#include "support/page_cache.h"
#include "support/temp_file.h"

namespace arcut {
namespace {

std::string random_bytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng() & 0xFF);
    return s;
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
            if (!test::evict(source.path(), bytes.size()))
                GTEST_SKIP() << "the host keeps the pages";
        } else {
            std::string all(bytes.size(), '\0');
            ASSERT_EQ(pread(in.fd, all.data(), all.size(), 0), static_cast<ssize_t>(all.size()));
        }
        seek_source(in, 1000);
        errno = 4321;
        EXPECT_EQ(read_source_direct(in, got.data(), got.size()), got.size());
        EXPECT_EQ(errno, 4321);
        EXPECT_TRUE(got == bytes.substr(1000, got.size()));
        // Built without reads that may not wait, every source is cold.
        EXPECT_EQ(in.cold, cold || !(ARCUT_HAVE_PREADV2 && ARCUT_HAVE_RWF_NOWAIT));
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

}  // namespace
}  // namespace arcut
