#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_io.h"
#include "support/page_cache.h"
#include "support/temp_file.h"

namespace arcut {
namespace {

constexpr size_t PAGE = 4096;
constexpr size_t FILE_PAGES = 1024;

// The pages that the page cache holds once those of want are in it, which
// the kernel reads in the background; empty when they never come.
std::vector<bool> cached_once(const std::string& path, const std::vector<size_t>& want) {
    for (int tries = 0; tries < 1000; ++tries) {
        std::vector<bool> cached = test::cached_pages(path, FILE_PAGES * PAGE);
        bool all = !cached.empty();
        for (size_t page : want) all = all && cached[page];
        if (all) return cached;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
}

// The advice brings what it names into the page cache, and nothing for a
// length of 0, which posix_fadvise would take as "to the end of the file".
// errno stays as it was, also when the host refuses the advice: it returns
// its error rather than setting errno.
TEST(ReadAhead, AdviceReadsWhatItNamesAndLeavesErrnoAlone) {
    const test::TempFile source(std::string(FILE_PAGES * PAGE, 'r'));
    if (!test::evict(source.path(), FILE_PAGES * PAGE)) GTEST_SKIP() << "the host keeps the pages";
    FILE* fp = source.open();
    errno = 99;
    advise_read_ahead(fileno(fp), 0, 0);
    advise_read_ahead(fileno(fp), 300 * PAGE, 16 * PAGE);
    advise_read_ahead(fileno(fp), 700 * PAGE + 100, 1);
    EXPECT_EQ(errno, 99);
#if !ARCUT_HAVE_POSIX_FADVISE
    const std::vector<bool> none = test::cached_pages(source.path(), FILE_PAGES * PAGE);
    EXPECT_EQ(std::count(none.begin(), none.end(), true), 0);
    std::fclose(fp);
    GTEST_SKIP() << "built without posix_fadvise: no advice is given";
#endif
    std::vector<size_t> named;
    for (size_t page = 300; page < 316; ++page) named.push_back(page);
    named.push_back(700);
    const std::vector<bool> cached = cached_once(source.path(), named);
    ASSERT_EQ(cached.size(), FILE_PAGES) << "the named pages never reached the cache";
    size_t others = 0;
    for (bool c : cached) others += c ? 1 : 0;
    EXPECT_EQ(others, named.size()) << "pages besides the named ones were read";
    std::fclose(fp);
    errno = 98;
    advise_read_ahead(-1, 0, 4096);  // EBADF
    EXPECT_EQ(errno, 98);
}

}  // namespace
}  // namespace arcut
