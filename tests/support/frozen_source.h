/* Shared by the two halves of the frozen_source library (frozen_source.c). */
#ifndef ARCUT_FROZEN_SOURCE_H
#define ARCUT_FROZEN_SOURCE_H

/* One file's state as the stat calls report it. */
struct frozen_state {
    long long size, mtime_sec, mtime_nsec, ctime_sec, ctime_nsec;
};

/* For a successful result of the source file (dev, ino): the first is
 * recorded and returns 0; each later one gets *st replaced by the first and
 * returns 1. Any other file returns 0. */
int frozen_apply(unsigned long long dev, unsigned long long ino, struct frozen_state* st)
    __attribute__((visibility("hidden")));

/* The next definition of the symbol, the C library's. */
void frozen_next(const char* name, void* fn, unsigned long size)
    __attribute__((visibility("hidden")));

/* Whether an F_SETLEASE of this argument is to fail, with errno set. */
int frozen_lease_fails(int cmd, long arg) __attribute__((visibility("hidden")));

/* Applies frozen_apply to any of the stat structures, by their members'
 * names, so that every layout the C library has is served alike. */
#define FROZEN_FIX(st)                                                                     \
    do {                                                                                   \
        struct frozen_state now = {(long long)(st)->st_size, (long long)(st)->st_mtim.tv_sec, \
                                   (long long)(st)->st_mtim.tv_nsec,                        \
                                   (long long)(st)->st_ctim.tv_sec,                         \
                                   (long long)(st)->st_ctim.tv_nsec};                       \
        if (frozen_apply((unsigned long long)(st)->st_dev, (unsigned long long)(st)->st_ino, \
                         &now)) {                                                          \
            (st)->st_size = now.size;                                                      \
            (st)->st_mtim.tv_sec = now.mtime_sec;                                          \
            (st)->st_mtim.tv_nsec = now.mtime_nsec;                                        \
            (st)->st_ctim.tv_sec = now.ctime_sec;                                          \
            (st)->st_ctim.tv_nsec = now.ctime_nsec;                                        \
        }                                                                                  \
    } while (0)

/* The stat calls of one structure type: name, its fstat, lstat and fstatat
 * names, the structure, and the C library's symbol for each. */
#define FROZEN_STAT_CALLS(stat_name, fstat_name, lstat_name, fstatat_name, type, sym_stat,  \
                          sym_fstat, sym_lstat, sym_fstatat)                                \
    int stat_name(const char* path, type* st) {                                             \
        int (*real)(const char*, type*);                                                    \
        frozen_next(sym_stat, &real, sizeof real);                                          \
        const int result = real(path, st);                                                  \
        if (result == 0) FROZEN_FIX(st);                                                    \
        return result;                                                                      \
    }                                                                                       \
    int lstat_name(const char* path, type* st) {                                            \
        int (*real)(const char*, type*);                                                    \
        frozen_next(sym_lstat, &real, sizeof real);                                         \
        const int result = real(path, st);                                                  \
        if (result == 0) FROZEN_FIX(st);                                                    \
        return result;                                                                      \
    }                                                                                       \
    int fstat_name(int fd, type* st) {                                                      \
        int (*real)(int, type*);                                                            \
        frozen_next(sym_fstat, &real, sizeof real);                                         \
        const int result = real(fd, st);                                                    \
        if (result == 0) FROZEN_FIX(st);                                                    \
        return result;                                                                      \
    }                                                                                       \
    int fstatat_name(int dir, const char* path, type* st, int flags) {                      \
        int (*real)(int, const char*, type*, int);                                          \
        frozen_next(sym_fstatat, &real, sizeof real);                                       \
        const int result = real(dir, path, st, flags);                                      \
        if (result == 0) FROZEN_FIX(st);                                                    \
        return result;                                                                      \
    }

/* fcntl under the given name, the C library's symbol behind it. */
#define FROZEN_FCNTL(name, sym)                                                             \
    int name(int fd, int cmd, ...) {                                                        \
        va_list ap;                                                                         \
        va_start(ap, cmd);                                                                  \
        void* arg = va_arg(ap, void*); /* every command's argument fits, as in the C library */ \
        va_end(ap);                                                                         \
        if (frozen_lease_fails(cmd, (long)arg)) return -1;                                  \
        int (*real)(int, int, ...);                                                         \
        frozen_next(sym, &real, sizeof real);                                               \
        return real(fd, cmd, arg);                                                          \
    }

#endif
