/* The 64-bit-time half of the frozen_source library (frozen_source.c): on a
 * host whose time is 32 bits by default, a program built with 64-bit times
 * calls __stat64_time64, __fstat64_time64, ... and __fcntl_time64, to which
 * the C library's headers send the plain names here. Elsewhere it is
 * empty. */
#undef _FILE_OFFSET_BITS
#undef _TIME_BITS
#define _FILE_OFFSET_BITS 64
#define _TIME_BITS 64
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdarg.h>
#include <sys/stat.h>

#include "frozen_source.h"

#ifdef __USE_TIME_BITS64
FROZEN_STAT_CALLS(stat, fstat, lstat, fstatat, struct stat, "__stat64_time64", "__fstat64_time64",
                  "__lstat64_time64", "__fstatat64_time64")
FROZEN_FCNTL(fcntl, "__fcntl_time64")
#else
typedef int frozen_source_time64_unused; /* an empty unit is not ISO C */
#endif
