/* A library preloaded into the program by the end-to-end tests, never built
 * into it. It plays a page cache that holds only part of the source, and
 * writes down the read-ahead advice the program gives for it:
 *
 *   PART_CACHED_PATH  the source's path
 *   PART_CACHED       "half": a read of the source that may not wait
 *                     (RWF_NOWAIT) gets the first half of what it asks for,
 *                     at least a byte, as from a cache that holds the start of
 *                     every block and not its end; "none": it fails with
 *                     EAGAIN; otherwise it gets all, as from a warm cache
 *   PART_CACHED_LOG   a file that gets a line "offset length advice" for each
 *                     posix_fadvise call on the source
 *
 * The source's descriptors are told by the file they stand for. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

static const char* env(const char* name) {
    const char* value = getenv(name);
    return value != NULL && *value != '\0' ? value : NULL;
}

static void next(const char* name, void* fn, size_t size) {
    void* sym = dlsym(RTLD_NEXT, name);
    memcpy(fn, &sym, size); /* object to function pointer, as POSIX allows */
}

static int is_source(int fd) {
    const char* path = env("PART_CACHED_PATH");
    struct stat a, b;
    const int saved = errno;
    const int same = path != NULL && fstat(fd, &a) == 0 && stat(path, &b) == 0 &&
                     a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    errno = saved;
    return same;
}

typedef ssize_t (*preadv2_fn)(int, const struct iovec*, int, off_t, int);

/* The program reads one buffer at a time. */
ssize_t preadv2(int fd, const struct iovec* iov, int iovcnt, off_t offset, int flags) {
    preadv2_fn real;
    next("preadv2", &real, sizeof real);
    const char* cached = env("PART_CACHED");
    if (!(flags & RWF_NOWAIT) || iovcnt != 1 || cached == NULL || !is_source(fd))
        return real(fd, iov, iovcnt, offset, flags);
    if (strcmp(cached, "none") == 0) {
        errno = EAGAIN;
        return -1;
    }
    struct iovec part = iov[0];
    if (strcmp(cached, "half") == 0 && part.iov_len > 1) part.iov_len /= 2;
    return real(fd, &part, 1, offset, flags);
}

typedef int (*fadvise_fn)(int, off_t, off_t, int);

int posix_fadvise(int fd, off_t offset, off_t length, int advice) {
    const char* log = env("PART_CACHED_LOG");
    if (log != NULL && is_source(fd)) {
        const int saved = errno;
        FILE* f = fopen(log, "a");
        if (f != NULL) {
            fprintf(f, "%lld %lld %d\n", (long long)offset, (long long)length, advice);
            fclose(f);
        }
        errno = saved;
    }
    fadvise_fn real;
    next("posix_fadvise", &real, sizeof real);
    return real(fd, offset, length, advice);
}

int posix_fadvise64(int fd, off_t offset, off_t length, int advice) {
    return posix_fadvise(fd, offset, length, advice);
}
