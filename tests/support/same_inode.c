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
 * The program's stat, lstat and fstatat calls (and their 64-bit names) are
 * seen; glibc since 2.33 exports them as symbols of their own. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

typedef int (*stat_fn)(const char*, struct stat*);
typedef int (*fstatat_fn)(int, const char*, struct stat*, int);

static const char* env(const char* name) {
    const char* value = getenv(name);
    return value != NULL && *value != '\0' ? value : NULL;
}

static void next(const char* name, void* fn, size_t size) {
    void* sym = dlsym(RTLD_NEXT, name);
    memcpy(fn, &sym, size); /* object to function pointer, as POSIX allows */
}

/* Gives st, the result of a successful call on path, the twin's identity. */
static void disguise(const char* path, struct stat* st) {
    const char* target = env("SAME_INODE_PATH");
    const char* as = env("SAME_INODE_AS");
    if (target == NULL || as == NULL || path == NULL || strcmp(path, target) != 0) return;
    stat_fn real;
    next("stat", &real, sizeof real);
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
    next(name, &real, sizeof real);
    const int result = real(path, st);
    if (result == 0) disguise(path, st);
    return result;
}

int stat(const char* path, struct stat* st) { return stat_through("stat", path, st); }
int stat64(const char* path, struct stat64* st) {
    return stat_through("stat64", path, (struct stat*)st); /* one layout on 64-bit hosts */
}
int lstat(const char* path, struct stat* st) { return stat_through("lstat", path, st); }
int lstat64(const char* path, struct stat64* st) {
    return stat_through("lstat64", path, (struct stat*)st);
}

static int fstatat_through(const char* name, int dir, const char* path, struct stat* st,
                           int flags) {
    fstatat_fn real;
    next(name, &real, sizeof real);
    const int result = real(dir, path, st, flags);
    if (result == 0 && dir == AT_FDCWD) disguise(path, st);
    return result;
}

int fstatat(int dir, const char* path, struct stat* st, int flags) {
    return fstatat_through("fstatat", dir, path, st, flags);
}

int fstatat64(int dir, const char* path, struct stat64* st, int flags) {
    return fstatat_through("fstatat64", dir, path, (struct stat*)st, flags);
}
