#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace arcut::test {

// Which of the first length bytes of a file, page by page, the page cache
// holds; empty where the host cannot tell.
std::vector<bool> cached_pages(const std::string& path, size_t length);

// Drops the file's pages from the page cache, as vmtouch -e does; false
// where the host keeps them (tmpfs does).
bool evict(const std::string& path, size_t length);

}  // namespace arcut::test
