#include "platform/file_io.h"

#include <sys/uio.h>
#include <unistd.h>

#include "platform/errno_restorer.h"

namespace arcut {

ssize_t read_at(int fd, void* buffer, size_t n, off_t at) {
    return retry_interrupted([&] { return pread(fd, buffer, n, at); });
}

#if ARCUT_HAVE_PREADV2 && ARCUT_HAVE_RWF_NOWAIT
ssize_t read_cached_at(int fd, void* buffer, size_t n, off_t at) {
    const ErrnoRestorer keep;
    iovec part{buffer, n};
    return retry_interrupted([&] { return preadv2(fd, &part, 1, at, RWF_NOWAIT); });
}
#else
// No read here can tell the page cache from the disk: the caller takes the
// source as cold, as it does where the call fails.
ssize_t read_cached_at(int, void*, size_t, off_t) { return -1; }
#endif

ssize_t write_at(int fd, const void* buffer, size_t n, off_t at) {
    return retry_interrupted([&] { return pwrite(fd, buffer, n, at); });
}

void write_all(int fd, const void* bytes, size_t n) {
    const char* from = static_cast<const char*>(bytes);
    while (n > 0) {
        const ssize_t put = retry_interrupted([&] { return write(fd, from, n); });
        if (put <= 0) return;
        from += put;
        n -= static_cast<size_t>(put);
    }
}

#if ARCUT_HAVE_COPY_FILE_RANGE
// Its offsets are loff_t on Linux and off_t elsewhere: copies of the same
// 64-bit type.
ssize_t copy_in_kernel(int from_fd, off_t from, int to_fd, off_t to, size_t n) {
    const ErrnoRestorer keep;
    return retry_interrupted([&] {
        auto in = from, out = to;
        return copy_file_range(from_fd, &in, to_fd, &out, n, 0);
    });
}
#else
ssize_t copy_in_kernel(int, off_t, int, off_t, size_t) { return -1; }
#endif

bool status_of(int fd, struct stat& st) {
    return retry_interrupted([&] { return fstat(fd, &st); }) == 0;
}

bool status_of(const char* path, struct stat& st) {
    return retry_interrupted([&] { return stat(path, &st); }) == 0;
}

bool entry_status_of(const char* path, struct stat& st) {
    return retry_interrupted([&] { return lstat(path, &st); }) == 0;
}

size_t read_start(int fd, void* buffer, size_t n) {
    const ErrnoRestorer keep;
    size_t got = 0;
    while (got < n) {
        const ssize_t more =
            read_at(fd, static_cast<char*>(buffer) + got, n - got, static_cast<off_t>(got));
        if (more <= 0) break;
        got += static_cast<size_t>(more);
    }
    return got;
}

bool entry_exists(const char* path) {
    const ErrnoRestorer keep;
    struct stat st;
    return entry_status_of(path, st);
}

bool is_directory(const char* path) {
    const ErrnoRestorer keep;
    struct stat st;
    return status_of(path, st) && S_ISDIR(st.st_mode);
}

off_t regular_length(int fd) {
    const ErrnoRestorer keep;
    struct stat st;
    return status_of(fd, st) && S_ISREG(st.st_mode) ? st.st_size : -1;
}

}  // namespace arcut
