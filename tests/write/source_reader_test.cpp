#include "write/source_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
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
            ASSERT_EQ(pread(in.fd(), all.data(), all.size(), 0), static_cast<ssize_t>(all.size()));
        }
        in.seek(1000);
        errno = 4321;
        EXPECT_EQ(in.read_direct(got.data(), got.size()), got.size());
        EXPECT_EQ(errno, 4321);
        EXPECT_TRUE(got == bytes.substr(1000, got.size()));
        // Built without reads that may not wait, every source is cold.
        EXPECT_EQ(in.cold(), cold || !(ARCUT_HAVE_PREADV2 && ARCUT_HAVE_RWF_NOWAIT));
        // Short at the end of the file, with every byte there is.
        in.seek(900000);
        EXPECT_EQ(in.read_direct(got.data(), got.size()), bytes.size() - 900000);
        EXPECT_EQ(errno, 4321);
        EXPECT_TRUE(got.compare(0, bytes.size() - 900000, bytes, 900000) == 0);
        EXPECT_EQ(in.pos(), static_cast<off_t>(bytes.size()));
        EXPECT_FALSE(in.failed());
        std::fclose(fp);
    }
}

// A lent buffer is the window only while the loan lives: once it ends, what
// its owner then puts in the buffer never comes back as the source's bytes.
TEST(SourceReader, TheLoanOfAWindowEndsWithIt) {
    const std::string bytes = random_bytes(100000, 6);
    const test::TempFile source(bytes);
    FILE* fp = source.open();
    SourceReader in(fileno(fp));
    std::vector<unsigned char> lent(65536);
    std::string got(1000, '\0');
    {
        const SourceReader::WindowLoan loan(in, lent);
        EXPECT_EQ(in.window_size(), lent.size());
        in.seek(5000);
        in.prefetch(60000);
        ASSERT_EQ(in.read_next(got.data(), got.size()), got.size());
        EXPECT_TRUE(got == bytes.substr(5000, got.size()));
    }
    std::fill(lent.begin(), lent.end(), 'x');  // the owner's again
    in.seek(20000);
    ASSERT_EQ(in.read_next(got.data(), got.size()), got.size());
    EXPECT_TRUE(got == bytes.substr(20000, got.size()));
    std::fclose(fp);
}

}  // namespace
}  // namespace arcut
