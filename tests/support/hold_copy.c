/* Preloaded into arcut by the end-to-end tests, to hold it in the middle of
 * a member's copy without depending on timing. The first pwrite or
 * copy_file_range whose output range reaches offset ARCUT_HOLD_AT writes up
 * to that offset, creates ARCUT_HOLD_DIR/held and waits until
 * ARCUT_HOLD_DIR/release exists; then it writes the rest, so that the
 * program sees one whole call. Without ARCUT_HOLD_AT nothing is held.
 *
 * ARCUT_HOLD_WRITE holds a write() to the terminal instead: the
 * ARCUT_HOLD_WRITE_NTH'th (default the first) write of exactly those bytes
 * (a cursor sequence, say) is held the same way once it has written them,
 * as if the call were slow to return; with ARCUT_HOLD_WRITE_BEFORE set, it
 * is held before any of them is written, as by a terminal that takes
 * nothing (Ctrl-S).
 *
 * ARCUT_HOLD_SEEK=N holds the program's N'th fseeko, the scan's skip past a
 * member's data, before it moves, in the same way but through the files
 * seek-held and seek-release, so that a run may be held in its scan and
 * again in its copy. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include "interpose.h"

typedef ssize_t (*write_fn)(int, const void*, size_t);
typedef ssize_t (*copy_fn)(int, loff_t*, int, loff_t*, size_t, unsigned);

static int held;

/* Whether [offset, offset + length) reaches the hold; *first is what lies
 * before it. */
static int reaches(off_t offset, size_t length, size_t* first) {
    const char* text = getenv("ARCUT_HOLD_AT");
    if (held || text == NULL) return 0;
    const off_t at = (off_t)strtoll(text, NULL, 10);
    if (offset > at || offset + (off_t)length <= at) return 0;
    *first = (size_t)(at - offset);
    return 1;
}

/* Creates ARCUT_HOLD_DIR/<prefix>held and waits for <prefix>release. */
static void hold_named(const char* prefix) {
    const int saved = errno;
    const char* dir = getenv("ARCUT_HOLD_DIR");
    char path[4096];
    snprintf(path, sizeof path, "%s/%sheld", dir != NULL ? dir : ".", prefix);
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) close(fd);
    snprintf(path, sizeof path, "%s/%srelease", dir != NULL ? dir : ".", prefix);
    const struct timespec pause = {0, 10 * 1000 * 1000};
    while (access(path, F_OK) != 0) nanosleep(&pause, NULL);
    errno = saved;
}

static void hold(void) { hold_named(""); }

/* pwrite and pwrite64, each with its own offset type. */
#define HELD_PWRITE(c_name, symbol, off_type)                                                  \
    INTERPOSE(ssize_t, c_name, symbol, (int fd, const void* buf, size_t n, off_type offset)) { \
        ssize_t (*real)(int, const void*, size_t, off_type);                                   \
        interpose_next(#symbol, &real, sizeof real);                                           \
        size_t first;                                                                          \
        if (!reaches(offset, n, &first)) return real(fd, buf, n, offset);                      \
        const ssize_t a = first > 0 ? real(fd, buf, first, offset) : 0;                        \
        if (a < (ssize_t)first) return a;                                                      \
        held = 1;                                                                              \
        hold();                                                                                \
        const ssize_t b = real(fd, (const char*)buf + first, n - first,                        \
                               offset + (off_type)first);                                      \
        return b < 0 ? (a > 0 ? a : b) : a + b;                                                \
    }
HELD_PWRITE(held_pwrite, pwrite, __off_t)
HELD_PWRITE(held_pwrite64, pwrite64, __off64_t)

ssize_t copy_file_range(int in, loff_t* in_off, int out, loff_t* out_off, size_t n,
                        unsigned flags) {
    copy_fn real;
    interpose_next("copy_file_range", &real, sizeof real);
    const off_t at = out_off != NULL ? *out_off : lseek(out, 0, SEEK_CUR);
    size_t first;
    if (!reaches(at, n, &first)) return real(in, in_off, out, out_off, n, flags);
    const ssize_t a = first > 0 ? real(in, in_off, out, out_off, first, flags) : 0;
    if (a < (ssize_t)first) return a;
    held = 1;
    hold();
    const ssize_t b = real(in, in_off, out, out_off, n - first, flags);
    return b < 0 ? (a > 0 ? a : b) : a + b;
}

static int writes_seen;

/* Whether this write of buf is the one to hold. */
static int to_hold(const void* buf, size_t n) {
    const char* text = getenv("ARCUT_HOLD_WRITE");
    if (text == NULL || n != strlen(text) || memcmp(buf, text, n) != 0) return 0;
    const char* nth = getenv("ARCUT_HOLD_WRITE_NTH");
    return ++writes_seen == (nth != NULL ? atoi(nth) : 1);
}

ssize_t write(int fd, const void* buf, size_t n) {
    write_fn real;
    interpose_next("write", &real, sizeof real);
    if (getenv("ARCUT_HOLD_WRITE_BEFORE") != NULL) {
        if (to_hold(buf, n)) hold();
        return real(fd, buf, n);
    }
    const ssize_t done = real(fd, buf, n);
    if (done == (ssize_t)n && to_hold(buf, n)) hold();
    return done;
}

static int seeks_seen;

/* fseeko and fseeko64, each with its own offset type. */
#define HELD_FSEEKO(c_name, symbol, off_type)                                  \
    INTERPOSE(int, c_name, symbol, (FILE * fp, off_type offset, int whence)) { \
        int (*real)(FILE*, off_type, int);                                     \
        interpose_next(#symbol, &real, sizeof real);                           \
        const char* nth = getenv("ARCUT_HOLD_SEEK");                           \
        if (nth != NULL && ++seeks_seen == atoi(nth)) hold_named("seek-");     \
        return real(fp, offset, whence);                                       \
    }
HELD_FSEEKO(held_fseeko, fseeko, __off_t)
HELD_FSEEKO(held_fseeko64, fseeko64, __off64_t)
