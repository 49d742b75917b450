/* A library preloaded into the program by the end-to-end tests, never built
 * into it. It plays a bad disk and a busy directory on the source file:
 *
 *   FAIL_READ_PATH    the source's path, exactly as the program opens it
 *   FAIL_READ_OFFSET  the byte of it whose reads fail with EIO; a read
 *                     that reaches it from before delivers the bytes before
 *   FAIL_READ_TIMES   n: only the first n such reads fail, and later ones
 *                     succeed, as on a disk that recovers; unset, every one
 *   REPLACE_ON_OPEN   n: the n-th open of that path first puts
 *   REPLACE_WITH      this path in its place (the file there is unlinked,
 *                     the other renamed over it)
 *
 * Only the program's own calls are seen (open, pread, preadv2,
 * copy_file_range, and their 64 names): the C library's stdio reads do not
 * go through the symbols a preload replaces. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include "interpose.h"

enum { MAX_FDS = 1024 };
static char tracked[MAX_FDS];
static int opens;
static long long failures;

static const char* env(const char* name) {
    const char* value = getenv(name);
    return value != NULL && *value != '\0' ? value : NULL;
}

static int is_source(const char* path) {
    const char* source = env("FAIL_READ_PATH");
    return source != NULL && path != NULL && strcmp(path, source) == 0;
}

static void before_open(const char* path) {
    if (!is_source(path)) return;
    const char* at = env("REPLACE_ON_OPEN");
    const char* with = env("REPLACE_WITH");
    if (++opens != (at != NULL ? atoi(at) : -1) || with == NULL) return;
    const int saved = errno;
    unlink(path);
    rename(with, path);
    errno = saved;
}

static int after_open(const char* path, int fd) {
    if (fd >= 0 && fd < MAX_FDS) tracked[fd] = (char)is_source(path);
    return fd;
}

typedef int (*open_fn)(const char*, int, ...);

static int open_through(const char* name, const char* path, int flags, va_list ap) {
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(ap, mode_t) : 0;
    before_open(path);
    open_fn real;
    interpose_next(name, &real, sizeof real);
    return after_open(path, real(path, flags, mode));
}

INTERPOSE(int, open_plain, open, (const char* path, int flags, ...)) {
    va_list ap;
    va_start(ap, flags);
    const int fd = open_through("open", path, flags, ap);
    va_end(ap);
    return fd;
}

INTERPOSE(int, open_64, open64, (const char* path, int flags, ...)) {
    va_list ap;
    va_start(ap, flags);
    const int fd = open_through("open64", path, flags, ap);
    va_end(ap);
    return fd;
}

/* How many of count bytes from offset may be read; -1 when not one may. A
 * read that may not wait finds the bad byte outside the page cache, as a
 * real one would: it fails, but is no failure of the disk and not counted. */
static long long allowed(int fd, long long offset, size_t count, int waits) {
    const char* at = env("FAIL_READ_OFFSET");
    const char* times = env("FAIL_READ_TIMES");
    if (fd < 0 || fd >= MAX_FDS || !tracked[fd] || at == NULL) return (long long)count;
    if (times != NULL && failures >= atoll(times)) return (long long)count;
    const long long bad = atoll(at);
    if (bad < offset || bad >= offset + (long long)count) return (long long)count;
    if (bad > offset) return bad - offset;
    if (waits) ++failures;
    errno = waits ? EIO : EAGAIN;
    return -1;
}

/* pread and pread64, each with its own offset type. */
#define FAILING_PREAD(c_name, symbol, off_type)                                            \
    INTERPOSE(ssize_t, c_name, symbol, (int fd, void* buf, size_t count, off_type offset)) { \
        const long long n = allowed(fd, offset, count, 1);                                 \
        if (n < 0) return -1;                                                              \
        ssize_t (*real)(int, void*, size_t, off_type);                                     \
        interpose_next(#symbol, &real, sizeof real);                                       \
        return real(fd, buf, (size_t)n, offset);                                           \
    }
FAILING_PREAD(pread_plain, pread, __off_t)
FAILING_PREAD(pread_64, pread64, __off64_t)

/* preadv2 and preadv64v2; the program reads one buffer at a time. */
#define FAILING_PREADV2(c_name, symbol, off_type)                                        \
    INTERPOSE(ssize_t, c_name, symbol,                                                   \
              (int fd, const struct iovec* iov, int iovcnt, off_type offset, int flags)) { \
        const long long n =                                                              \
            iovcnt == 1 ? allowed(fd, offset, iov[0].iov_len, !(flags & RWF_NOWAIT)) : 0; \
        if (n < 0) return -1;                                                            \
        struct iovec part = iovcnt == 1 ? iov[0] : (struct iovec){0, 0};                 \
        part.iov_len = (size_t)n;                                                        \
        ssize_t (*real)(int, const struct iovec*, int, off_type, int);                   \
        interpose_next(#symbol, &real, sizeof real);                                     \
        return iovcnt == 1 ? real(fd, &part, 1, offset, flags)                           \
                           : real(fd, iov, iovcnt, offset, flags);                       \
    }
FAILING_PREADV2(preadv2_plain, preadv2, __off_t)
FAILING_PREADV2(preadv2_64, preadv64v2, __off64_t)

typedef ssize_t (*cfr_fn)(int, loff_t*, int, loff_t*, size_t, unsigned);

ssize_t copy_file_range(int in, loff_t* in_off, int out, loff_t* out_off, size_t len,
                        unsigned flags) {
    const off_t from = in_off != NULL ? *in_off : lseek(in, 0, SEEK_CUR);
    const long long n = allowed(in, from, len, 1);
    if (n < 0) return -1;
    cfr_fn real;
    interpose_next("copy_file_range", &real, sizeof real);
    return real(in, in_off, out, out_off, (size_t)n, flags);
}
