/*
 * Asks the kernel which pages of a file are resident, through a mapping whose bytes are never
 * touched, and uses the same query to confirm an eviction.
 */
#include "support/page_cache.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

namespace arcut::test {

namespace {

constexpr size_t PAGE = 4096;

}  // namespace

std::vector<bool> cached_pages(const std::string& path, size_t length) {
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return {};
    void* map = mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    // A length of 0 ends here too, since mmap refuses it.
    if (map == MAP_FAILED) return {};
    // Rounded up so that a partial last page counts: 4097 bytes give 2 entries.
    std::vector<unsigned char> pages((length + PAGE - 1) / PAGE);
    const bool known = mincore(map, length, pages.data()) == 0;
    munmap(map, length);
    if (!known) return {};
    std::vector<bool> cached(pages.size());
    std::transform(pages.begin(), pages.end(), cached.begin(),
                   [](unsigned char page) { return (page & 1) != 0; });
    return cached;
}

bool evict(const std::string& path, size_t length) {
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    // DONTNEED skips dirty pages, so they are written back first.
    fdatasync(fd);
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    close(fd);
    const std::vector<bool> cached = cached_pages(path, length);
    return !cached.empty() && std::none_of(cached.begin(), cached.end(), [](bool c) { return c; });
}

}  // namespace arcut::test
