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
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include "interpose.h"

static const char* env(const char* name) {
    const char* value = getenv(name);
    return value != NULL && *value != '\0' ? value : NULL;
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

/* Whether a read of the source that may not wait gets part of what it asks
 * for (*part, a copy of *iov), or fails (-1 with errno set), or goes as it is
 * (0). */
static int cached_part(int fd, const struct iovec* iov, int iovcnt, int flags,
                       struct iovec* part) {
    const char* cached = env("PART_CACHED");
    if (!(flags & RWF_NOWAIT) || iovcnt != 1 || cached == NULL || !is_source(fd)) return 0;
    if (strcmp(cached, "none") == 0) {
        errno = EAGAIN;
        return -1;
    }
    *part = iov[0];
    if (strcmp(cached, "half") == 0 && part->iov_len > 1) part->iov_len /= 2;
    return 1;
}

/* preadv2 and preadv64v2, each with its own offset type; the program reads
 * one buffer at a time. */
#define CACHED_PREADV2(c_name, symbol, off_type)                                         \
    INTERPOSE(ssize_t, c_name, symbol,                                                   \
              (int fd, const struct iovec* iov, int iovcnt, off_type offset, int flags)) { \
        ssize_t (*real)(int, const struct iovec*, int, off_type, int);                   \
        interpose_next(#symbol, &real, sizeof real);                                     \
        struct iovec part;                                                               \
        const int cut = cached_part(fd, iov, iovcnt, flags, &part);                      \
        if (cut < 0) return -1;                                                          \
        return cut ? real(fd, &part, 1, offset, flags) : real(fd, iov, iovcnt, offset, flags); \
    }
CACHED_PREADV2(preadv2_plain, preadv2, __off_t)
CACHED_PREADV2(preadv2_64, preadv64v2, __off64_t)

static void log_advice(int fd, long long offset, long long length, int advice) {
    const char* log = env("PART_CACHED_LOG");
    if (log == NULL || !is_source(fd)) return;
    const int saved = errno;
    FILE* f = fopen(log, "a");
    if (f != NULL) {
        fprintf(f, "%lld %lld %d\n", offset, length, advice);
        fclose(f);
    }
    errno = saved;
}

/* posix_fadvise and posix_fadvise64, each with its own offset type. */
#define LOGGED_FADVISE(c_name, symbol, off_type)                                               \
    INTERPOSE(int, c_name, symbol, (int fd, off_type offset, off_type length, int advice)) { \
        log_advice(fd, offset, length, advice);                                               \
        int (*real)(int, off_type, off_type, int);                                            \
        interpose_next(#symbol, &real, sizeof real);                                          \
        return real(fd, offset, length, advice);                                              \
    }
LOGGED_FADVISE(fadvise_plain, posix_fadvise, __off_t)
LOGGED_FADVISE(fadvise_64, posix_fadvise64, __off64_t)
