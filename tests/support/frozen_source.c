/* A library preloaded into the program by the end-to-end tests, never built
 * into it. It hides a change of the source from everything but a lease:
 *
 *   FROZEN_PATH        the source (any path to it): every stat call on that
 *                      file reports the size and the modification and status
 *                      change times of the first one, whatever the file is
 *                      now, so that only a lease can tell of a writer
 *   FROZEN_LEASE_FAILS an error number: fcntl(F_SETLEASE, F_RDLCK) fails
 *                      with it, as where the host refuses leases
 *
 * Built to interpose the symbols this host's C library exports, with its own
 * types, whether or not the build asks for 64-bit offsets and times: this
 * half defines the plain and the large-file names (stat, stat64, fcntl,
 * fcntl64, ...); frozen_source_time64.c the 64-bit-time names of a host
 * whose time is 32 bits by default (__stat64_time64, __fcntl_time64, ...). */
#undef _FILE_OFFSET_BITS
#undef _TIME_BITS
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "frozen_source.h"

static const char* env(const char* name) {
    const char* value = getenv(name);
    return value != NULL && *value != '\0' ? value : NULL;
}

void frozen_next(const char* name, void* fn, unsigned long size) {
    void* sym = dlsym(RTLD_NEXT, name);
    memcpy(fn, &sym, size); /* object to function pointer, as POSIX allows */
}

/* Which file is frozen, found at the first call; then its first state. */
static int looked_up, recorded;
static unsigned long long frozen_dev, frozen_ino;
static struct frozen_state first;

static void look_up(void) {
    looked_up = 1;
    const char* path = env("FROZEN_PATH");
    int (*real)(const char*, struct stat64*);
    frozen_next("stat64", &real, sizeof real);
    struct stat64 st;
    const int saved = errno;
    if (path != NULL && real(path, &st) == 0) {
        frozen_dev = (unsigned long long)st.st_dev;
        frozen_ino = (unsigned long long)st.st_ino;
    } else {
        looked_up = 2; /* nothing to freeze */
    }
    errno = saved;
}

int frozen_apply(unsigned long long dev, unsigned long long ino, struct frozen_state* st) {
    if (!looked_up) look_up();
    if (looked_up != 1 || dev != frozen_dev || ino != frozen_ino) return 0;
    if (!recorded) {
        recorded = 1;
        first = *st;
        return 0;
    }
    *st = first;
    return 1;
}

int frozen_lease_fails(int cmd, long arg) {
    const char* error = env("FROZEN_LEASE_FAILS");
    if (cmd != F_SETLEASE || arg != F_RDLCK || error == NULL) return 0;
    errno = atoi(error);
    return 1;
}

FROZEN_STAT_CALLS(stat, fstat, lstat, fstatat, struct stat, "stat", "fstat", "lstat", "fstatat")
FROZEN_STAT_CALLS(stat64, fstat64, lstat64, fstatat64, struct stat64, "stat64", "fstat64",
                  "lstat64", "fstatat64")
FROZEN_FCNTL(fcntl, "fcntl")
FROZEN_FCNTL(fcntl64, "fcntl64")
