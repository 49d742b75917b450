#include "scan/source_io.h"

#include "common/le_bytes.h"
#include "platform/file_io.h"

namespace arcut {

uint16_t read_u16(FILE* fp) {
    unsigned char bytes[2] = {0, 0};
    ignore_result(std::fread(bytes, 1, sizeof bytes, fp));  // bytes not there stay 0
    return get_u16(bytes);
}

uint32_t read_u32(FILE* fp) {
    unsigned char bytes[4] = {0, 0, 0, 0};
    ignore_result(std::fread(bytes, 1, sizeof bytes, fp));  // bytes not there stay 0
    return get_u32(bytes);
}

// glibc makes every fseek a system call, even one that stays within the
// stream's buffer, and the scans skip a few bytes several times per header:
// a short skip is read instead, and where the read meets the end of the
// file, the seek of what is left puts the stream where fseek alone would.
void skip(FILE* fp, off_t distance) {
    constexpr off_t SHORT_SKIP = 4096;
    if (distance == 0 && !std::feof(fp)) return;
    if (distance > 0 && distance <= SHORT_SKIP) {
        char scratch[SHORT_SKIP];
        distance -= static_cast<off_t>(std::fread(scratch, 1, static_cast<size_t>(distance), fp));
        if (distance == 0) return;
    }
    fseeko(fp, distance, SEEK_CUR);
}

off_t stream_length(FILE* fp) {
    const off_t at = ftello(fp);
    if (at < 0 || fseeko(fp, 0, SEEK_END) != 0) return -1;
    const off_t length = ftello(fp);
    fseeko(fp, at, SEEK_SET);
    return length;
}

}  // namespace arcut
