/* How the preloaded libraries of the tests define a call of the C library
 * (glibc's names on Linux).
 *
 * The libraries, like the program, are built with _FILE_OFFSET_BITS=64 and
 * _TIME_BITS=64, under which glibc's headers rename calls: pread is declared
 * as the symbol pread64, and on 32-bit hosts stat as __stat64_time64. A
 * definition written as "ssize_t pread(...)" would then define pread64, and
 * one of pread64 besides it the same symbol twice. So each definition is
 * named by the symbol it defines, and takes that symbol's own types: the
 * plain offset calls __off_t, which is 32-bit on 32-bit hosts, and the
 * "64" ones __off64_t. */
#pragma once

#ifndef _GNU_SOURCE
#error "define _GNU_SOURCE before any include, for RTLD_NEXT and the 64 names"
#endif
#include <dlfcn.h>
#include <stddef.h>
#include <string.h>
#include <sys/types.h>

#if !defined __GLIBC__
#error "the preloaded libraries know glibc's symbols only"
#endif

/* INTERPOSE(type, c_name, symbol, (parameters)) { body } defines the
 * symbol, under c_name in this file. */
#define INTERPOSE(type, c_name, symbol, parameters) \
    type c_name parameters __asm__(#symbol);        \
    type c_name parameters

/* The layout of a struct stat of this build (64-bit offsets and times) is
 * that of these symbols' struct: those of 32-bit times, and on 32-bit hosts
 * those of 32-bit offsets, take a layout the headers here cannot name, and
 * only programs built without large-file support call them. */
#if defined __USE_TIME_BITS64
#define STAT_SYMBOLS_TIME64 1 /* __stat64_time64, __lstat64_time64... */
#define STAT_SYMBOLS_64 0
#define STAT_SYMBOLS_PLAIN 0
#define STAT_SYMBOL "__stat64_time64"
#elif __OFF_T_MATCHES_OFF64_T && __INO_T_MATCHES_INO64_T && __TIMESIZE == 64
#define STAT_SYMBOLS_TIME64 0
#define STAT_SYMBOLS_64 1 /* stat64, lstat64, fstatat64 */
#define STAT_SYMBOLS_PLAIN 1 /* stat, lstat, fstatat: one layout on 64-bit hosts */
#define STAT_SYMBOL "stat64"
#else
#define STAT_SYMBOLS_TIME64 0
#define STAT_SYMBOLS_64 1
#define STAT_SYMBOLS_PLAIN 0
#define STAT_SYMBOL "stat64"
#endif

/* The next definition of the symbol, the C library's. */
static inline void interpose_next(const char* name, void* fn, size_t size) {
    void* sym = dlsym(RTLD_NEXT, name);
    memcpy(fn, &sym, size); /* object to function pointer, as POSIX allows */
}
