#include "platform/read_ahead.h"

#include <fcntl.h>

namespace arcut {

#if ARCUT_HAVE_POSIX_FADVISE
// posix_fadvise returns its error instead of setting errno, which is why
// nothing here saves it.
void advise_read_ahead(int fd, uint64_t offset, uint64_t length) {
    if (length > 0)
        posix_fadvise(fd, static_cast<off_t>(offset), static_cast<off_t>(length),
                      POSIX_FADV_WILLNEED);
}
#else
// The host takes no advice: the kernel reads ahead as it sees the reads go.
void advise_read_ahead(int, uint64_t, uint64_t) {}
#endif

}  // namespace arcut
