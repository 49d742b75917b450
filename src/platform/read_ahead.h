#pragma once

#include <cstdint>

namespace arcut {

// Tells the kernel that the bytes of a file from offset on will be read soon,
// so that it reads them in the background. Only a hint: whether the host
// takes it changes nothing else, and errno is untouched.
void advise_read_ahead(int fd, uint64_t offset, uint64_t length);

}  // namespace arcut
