#include "platform/source_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/errno_restorer.h"
#include "platform/file_io.h"

namespace arcut {

namespace {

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

}  // namespace arcut
