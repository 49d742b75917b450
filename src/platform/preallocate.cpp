#include "platform/preallocate.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/errno_restorer.h"
#include "platform/file_io.h"

namespace arcut {

// Only a reservation that leaves the size alone will do: posix_fallocate is
// no substitute, as it grows the file to the length, and a subfile cut short
// would then end in zeros. Without FALLOC_FL_KEEP_SIZE nothing is reserved.
#if ARCUT_HAVE_FALLOCATE && ARCUT_HAVE_FALLOC_FL_KEEP_SIZE
void preallocate(int fd, uint64_t length) {
    const ErrnoRestorer guard;
    // Past the file-size limit the call would raise SIGXFSZ before a single
    // byte is written; the writes are left to meet the limit as they would.
    struct rlimit limit;
    const bool within = getrlimit(RLIMIT_FSIZE, &limit) == 0 &&
                        (limit.rlim_cur == RLIM_INFINITY || length <= limit.rlim_cur);
    if (within && length > 0) fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(length));
}
#else
void preallocate(int, uint64_t) {}
#endif

void release_preallocation(int fd) {
    const ErrnoRestorer guard;
    struct stat st;
    // Cut to the size the file has, never to where a stream thinks it is:
    // nothing may be added to it.
    // Where it fails, the blocks stay reserved; the file is whole all the same.
    if (status_of(fd, st) && S_ISREG(st.st_mode)) ignore_result(ftruncate(fd, st.st_size));
}

}  // namespace arcut
