#pragma once

#include <cstdint>

namespace arcut {

// Allocates the disk blocks of a file that is about to be written to the
// given length, without changing its size: the file system then allocates
// once instead of page by page. Only a hint: where the host cannot, or the
// length passes the process's file-size limit, nothing happens, and the
// writes that follow meet whatever they would have met. errno is untouched.
void preallocate(int fd, uint64_t length);

// Gives back what preallocate reserved past the file's present end, for a
// file that stops short of its planned length. Its bytes stay as they are.
// Safe in a signal handler; errno is untouched.
void release_preallocation(int fd);

}  // namespace arcut
