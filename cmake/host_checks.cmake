# What the host offers beyond POSIX. Each check gives a definition
# ARCUT_HAVE_<NAME> of 1 or 0 to the program and its tests; the platform
# layer falls back where it is 0. ARCUT_PORTABLE makes every one 0, so that
# the fallbacks are built and tested on a host that has them all.
include(CheckCXXSymbolExists)
include(CheckStructHasMember)

option(ARCUT_PORTABLE "Build every host fallback instead of the host's own call" OFF)

# Sizes and offsets of 64 bits, and times past 2038, on 32-bit hosts too, so
# that every build cuts a source of up to 4294967295 bytes alike. For every
# target, the checks below included: glibc renames the calls (pread to
# pread64, stat to __stat64_time64 on i386...), and the checks and preload
# libraries of the tests must see the names the program calls. Elsewhere,
# and on 64-bit hosts, they change nothing.
add_compile_definitions(_FILE_OFFSET_BITS=64 _TIME_BITS=64)
set(CMAKE_REQUIRED_DEFINITIONS -D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64)

set(ARCUT_HOST_FEATURES)
# arcut_host_check(NAME SYMBOL HEADERS...): ARCUT_HAVE_NAME when SYMBOL exists.
function(arcut_host_check name symbol)
  check_cxx_symbol_exists(${symbol} "${ARGN}" ARCUT_FOUND_${name})
  set(ARCUT_HOST_${name} ${ARCUT_FOUND_${name}} PARENT_SCOPE)
  set(ARCUT_HOST_FEATURES ${ARCUT_HOST_FEATURES} ${name} PARENT_SCOPE)
endfunction()

arcut_host_check(PREADV2 preadv2 sys/uio.h)
arcut_host_check(RWF_NOWAIT RWF_NOWAIT sys/uio.h)
arcut_host_check(COPY_FILE_RANGE copy_file_range unistd.h)
arcut_host_check(FALLOCATE fallocate fcntl.h)
arcut_host_check(FALLOC_FL_KEEP_SIZE FALLOC_FL_KEEP_SIZE fcntl.h)
arcut_host_check(STRERRORDESC_NP strerrordesc_np string.h)
arcut_host_check(POSIX_FADVISE posix_fadvise fcntl.h)
arcut_host_check(PPOLL ppoll poll.h)
arcut_host_check(SIGRTMIN SIGRTMIN signal.h)
arcut_host_check(F_SETLEASE F_SETLEASE fcntl.h)
arcut_host_check(F_SETSIG F_SETSIG fcntl.h)
# Whether SIGRTMAX may size an array: on glibc it is a call.
include(CheckCXXSourceCompiles)
check_cxx_source_compiles("#include <csignal>\nint room[SIGRTMAX + 1];\nint main() { return 0; }"
  ARCUT_FOUND_SIGRTMAX_CONSTANT)
set(ARCUT_HOST_SIGRTMAX_CONSTANT ${ARCUT_FOUND_SIGRTMAX_CONSTANT})
list(APPEND ARCUT_HOST_FEATURES SIGRTMAX_CONSTANT)
check_struct_has_member("struct stat" st_mtim sys/stat.h ARCUT_FOUND_ST_MTIM LANGUAGE CXX)
check_struct_has_member("struct stat" st_mtimespec sys/stat.h ARCUT_FOUND_ST_MTIMESPEC
  LANGUAGE CXX)
set(ARCUT_HOST_ST_MTIM ${ARCUT_FOUND_ST_MTIM})
set(ARCUT_HOST_ST_MTIMESPEC ${ARCUT_FOUND_ST_MTIMESPEC})
list(APPEND ARCUT_HOST_FEATURES ST_MTIM ST_MTIMESPEC)

# One definition per feature, 1 or 0, for `#if ARCUT_HAVE_NAME`; the names
# of those at 0 in ARCUT_HOST_FALLBACKS, for the tests to know.
set(ARCUT_HOST_DEFINITIONS)
set(ARCUT_HOST_FALLBACKS)
foreach(name ${ARCUT_HOST_FEATURES})
  if(ARCUT_HOST_${name} AND NOT ARCUT_PORTABLE)
    list(APPEND ARCUT_HOST_DEFINITIONS ARCUT_HAVE_${name}=1)
  else()
    list(APPEND ARCUT_HOST_DEFINITIONS ARCUT_HAVE_${name}=0)
    list(APPEND ARCUT_HOST_FALLBACKS ${name})
  endif()
endforeach()
