#include "platform/file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstring>

#include "platform/errno_restorer.h"

namespace arcut {

namespace {

// The call as retry_interrupted makes it, with errno put back after it.
template <class Call>
auto quietly(Call call) {
    const ErrnoRestorer keep;
    return retry_interrupted(call);
}

bool status_of(int fd, struct stat& st) {
    return retry_interrupted([&] { return fstat(fd, &st); }) == 0;
}

bool status_of(const char* path, struct stat& st) {
    return retry_interrupted([&] { return stat(path, &st); }) == 0;
}

// errno for a file that is there but is no archive that can be read twice.
int not_regular_error(mode_t mode) {
    if (S_ISDIR(mode)) return EISDIR;
    if (S_ISFIFO(mode) || S_ISSOCK(mode)) return ESPIPE;
    return ENOTSUP;  // a device
}

FileIdentity identity_from(const struct stat& st) {
#if ARCUT_HAVE_ST_MTIM
    const struct timespec m = st.st_mtim, c = st.st_ctim;
#elif ARCUT_HAVE_ST_MTIMESPEC
    const struct timespec m = st.st_mtimespec, c = st.st_ctimespec;
#else
    // Whole seconds: a change within the second of the last one goes unseen
    // unless it changes the size.
    const struct timespec m = {st.st_mtime, 0}, c = {st.st_ctime, 0};
#endif
    return {st.st_dev, st.st_ino, st.st_size, m.tv_sec, m.tv_nsec, c.tv_sec, c.tv_nsec};
}

FILE* fail_with(int fd, int error) {
    if (fd >= 0) close(fd);
    errno = error;
    return nullptr;
}

}  // namespace

ssize_t read_at(int fd, void* buffer, size_t n, off_t at) {
    return retry_interrupted([&] { return pread(fd, buffer, n, at); });
}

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

bool entry_status_of(const char* path, struct stat& st) {
    return retry_interrupted([&] { return lstat(path, &st); }) == 0;
}

FILE* open_source_file(const char* path, FileIdentity* identity) {
    struct stat st;
    // A FIFO or device is passed over without being opened at all.
    if (!status_of(path, st)) return nullptr;
    if (!S_ISREG(st.st_mode)) return fail_with(-1, not_regular_error(st.st_mode));
    // Whatever replaced the file since the test, the open must not wait for
    // a writer or take a terminal; the descriptor is tested again.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    if (!status_of(fd, st)) return fail_with(fd, errno);
    if (!S_ISREG(st.st_mode)) return fail_with(fd, not_regular_error(st.st_mode));
    const int flags = fcntl(fd, F_GETFL);
    if (flags == -1 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) return fail_with(fd, errno);
    FILE* fp = fdopen(fd, "rb");
    if (fp == nullptr) return fail_with(fd, errno);
    if (identity != nullptr) *identity = identity_from(st);
    return fp;
}

bool identity_of(FILE* fp, FileIdentity& identity) {
    const ErrnoRestorer guard;
    struct stat st;
    const int fd = fileno(fp);
    const bool known = fd >= 0 && status_of(fd, st);
    if (known) identity = identity_from(st);
    return known;
}

FileMatch match_file(const char* path, const FileIdentity& file) {
    const ErrnoRestorer guard;
    struct stat st;
    if (!status_of(path, st)) return {false, errno == ENOENT || errno == ENOTDIR ? 0 : errno};
    return {st.st_dev == file.dev && st.st_ino == file.ino, 0};
}

#if ARCUT_HAVE_PREADV2 && ARCUT_HAVE_RWF_NOWAIT
ssize_t read_cached_at(int fd, void* buffer, size_t n, off_t at) {
    iovec part{buffer, n};
    return quietly([&] { return preadv2(fd, &part, 1, at, RWF_NOWAIT); });
}
#else
// No read here can tell the page cache from the disk: the caller takes the
// source as cold, as it does where the call fails.
ssize_t read_cached_at(int, void*, size_t, off_t) { return -1; }
#endif

#if ARCUT_HAVE_COPY_FILE_RANGE
// Its offsets are loff_t on Linux and off_t elsewhere: copies of the same
// 64-bit type.
ssize_t copy_in_kernel(int from_fd, off_t from, int to_fd, off_t to, size_t n) {
    return quietly([&] {
        auto in = from, out = to;
        return copy_file_range(from_fd, &in, to_fd, &out, n, 0);
    });
}
#else
ssize_t copy_in_kernel(int, off_t, int, off_t, size_t) { return -1; }
#endif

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
    struct stat st;
    return quietly([&] { return lstat(path, &st); }) == 0;
}

bool is_directory(const char* path) {
    struct stat st;
    return quietly([&] { return stat(path, &st); }) == 0 && S_ISDIR(st.st_mode);
}

off_t regular_length(int fd) {
    struct stat st;
    return quietly([&] { return fstat(fd, &st); }) == 0 && S_ISREG(st.st_mode) ? st.st_size : -1;
}

bool directory_names(const std::string& dir, std::vector<std::string>& names) {
    const ErrnoRestorer keep;
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr) return false;
    while (const dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
            names.emplace_back(e->d_name);
    }
    closedir(d);
    return true;
}

// Only a reservation that leaves the size alone will do: posix_fallocate
// grows the file, and a subfile cut short would then end in zeros.
#if ARCUT_HAVE_FALLOCATE && ARCUT_HAVE_FALLOC_FL_KEEP_SIZE
void preallocate(int fd, uint64_t length) {
    const ErrnoRestorer keep;
    // Past the file-size limit the call would raise SIGXFSZ before a single
    // byte is written.
    struct rlimit limit;
    const bool within = getrlimit(RLIMIT_FSIZE, &limit) == 0 &&
                        (limit.rlim_cur == RLIM_INFINITY || length <= limit.rlim_cur);
    if (within && length > 0) fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(length));
}
#else
void preallocate(int, uint64_t) {}
#endif

void release_preallocation(int fd) {
    const ErrnoRestorer keep;
    struct stat st;
    // Cut to the size the file has, never to where a stream thinks it is:
    // nothing may be added. A failure leaves the blocks reserved, harmlessly.
    if (status_of(fd, st) && S_ISREG(st.st_mode)) ignore_result(ftruncate(fd, st.st_size));
}

#if ARCUT_HAVE_POSIX_FADVISE
// posix_fadvise returns its error, leaving errno alone.
void advise_read_ahead(int fd, uint64_t offset, uint64_t length) {
    if (length > 0)
        posix_fadvise(fd, static_cast<off_t>(offset), static_cast<off_t>(length),
                      POSIX_FADV_WILLNEED);
}
#else
// The host takes no advice: the kernel reads ahead as it sees the reads go.
void advise_read_ahead(int, uint64_t, uint64_t) {}
#endif

}  // namespace arcut
