#include "platform/file_io.h"

#include <sys/uio.h>
#include <unistd.h>

namespace arcut {

ssize_t read_at(int fd, void* buffer, size_t n, off_t at) {
    return retry_interrupted([&] { return pread(fd, buffer, n, at); });
}

ssize_t read_cached_at(int fd, void* buffer, size_t n, off_t at) {
    iovec part{buffer, n};
    return retry_interrupted([&] { return preadv2(fd, &part, 1, at, RWF_NOWAIT); });
}

ssize_t write_at(int fd, const void* buffer, size_t n, off_t at) {
    return retry_interrupted([&] { return pwrite(fd, buffer, n, at); });
}

ssize_t write_to(int fd, const void* buffer, size_t n) {
    return retry_interrupted([&] { return write(fd, buffer, n); });
}

ssize_t copy_in_kernel(int from_fd, off_t from, int to_fd, off_t to, size_t n) {
    return retry_interrupted([&] {
        loff_t in = from, out = to;
        return copy_file_range(from_fd, &in, to_fd, &out, n, 0);
    });
}

bool status_of(int fd, struct stat& st) {
    return retry_interrupted([&] { return fstat(fd, &st); }) == 0;
}

bool status_of(const char* path, struct stat& st) {
    return retry_interrupted([&] { return stat(path, &st); }) == 0;
}

bool entry_status_of(const char* path, struct stat& st) {
    return retry_interrupted([&] { return lstat(path, &st); }) == 0;
}

}  // namespace arcut
