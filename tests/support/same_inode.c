/* A library preloaded into the program by the end-to-end tests, never built
 * into it. It makes one file look like another one's twin, without a mount:
 *
 *   SAME_INODE_PATH    a path, exactly as the program names it
 *   SAME_INODE_AS      another path: the first is reported with this one's
 *                      inode number
 *   SAME_INODE_DEVICE  "same": also with its device, so that the two are one
 *                      file; anything else: on another device, as a file of
 *                      another file system that happens to have that number
 *
 * The program's stat, lstat and fstatat calls are seen, under every name of
 * them that takes this build's struct stat (interpose.h): on 64-bit hosts
 * the plain and the 64 names (glibc since 2.33 exports the plain ones as
 * symbols of their own), on 32-bit hosts the __*64_time64 names. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "interpose.h"

typedef int (*stat_fn)(const char*, struct stat*);
typedef int (*fstatat_fn)(int, const char*, struct stat*, int);

static const char* env(const char* name) {
    const char* value = getenv(name);
    return value != NULL && *value != '\0' ? value : NULL;
}

/* Gives st, the result of a successful call on path, the twin's identity. */
static void disguise(const char* path, struct stat* st) {
    const char* target = env("SAME_INODE_PATH");
    const char* as = env("SAME_INODE_AS");
    if (target == NULL || as == NULL || path == NULL || strcmp(path, target) != 0) return;
    stat_fn real;
    interpose_next(STAT_SYMBOL, &real, sizeof real);
    const int saved = errno;
    struct stat twin;
    if (real(as, &twin) == 0) {
        const char* device = env("SAME_INODE_DEVICE");
        st->st_ino = twin.st_ino;
        st->st_dev = device != NULL && strcmp(device, "same") == 0 ? twin.st_dev : twin.st_dev ^ 1;
    }
    errno = saved;
}

static int stat_through(const char* name, const char* path, struct stat* st) {
    stat_fn real;
    interpose_next(name, &real, sizeof real);
    const int result = real(path, st);
    if (result == 0) disguise(path, st);
    return result;
}

static int fstatat_through(const char* name, int dir, const char* path, struct stat* st,
                           int flags) {
    fstatat_fn real;
    interpose_next(name, &real, sizeof real);
    const int result = real(dir, path, st, flags);
    if (result == 0 && dir == AT_FDCWD) disguise(path, st);
    return result;
}

/* stat, lstat and fstatat under one set of names. */
#define DISGUISED(stat_symbol, lstat_symbol, fstatat_symbol)                                    \
    INTERPOSE(int, stat_##stat_symbol, stat_symbol, (const char* path, struct stat* st)) {     \
        return stat_through(#stat_symbol, path, st);                                           \
    }                                                                                          \
    INTERPOSE(int, lstat_##lstat_symbol, lstat_symbol, (const char* path, struct stat* st)) {  \
        return stat_through(#lstat_symbol, path, st);                                          \
    }                                                                                          \
    INTERPOSE(int, fstatat_##fstatat_symbol, fstatat_symbol,                                   \
              (int dir, const char* path, struct stat* st, int flags)) {                       \
        return fstatat_through(#fstatat_symbol, dir, path, st, flags);                         \
    }

#if STAT_SYMBOLS_PLAIN
DISGUISED(stat, lstat, fstatat)
#endif
#if STAT_SYMBOLS_64
DISGUISED(stat64, lstat64, fstatat64)
#endif
#if STAT_SYMBOLS_TIME64
DISGUISED(__stat64_time64, __lstat64_time64, __fstatat64_time64)
#endif
