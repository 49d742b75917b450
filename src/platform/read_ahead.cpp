#include "platform/read_ahead.h"

#include <fcntl.h>

#include <cerrno>

namespace arcut {

void advise_read_ahead(int fd, uint64_t offset, uint64_t length) {
    const int saved = errno;
    if (length > 0)
        posix_fadvise(fd, static_cast<off_t>(offset), static_cast<off_t>(length),
                      POSIX_FADV_WILLNEED);
    errno = saved;
}

}  // namespace arcut
