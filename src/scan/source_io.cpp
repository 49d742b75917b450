#include "scan/source_io.h"

namespace arcut {

uint16_t read_u16(FILE* fp) {
    unsigned char bytes[2] = {0, 0};
    if (std::fread(bytes, 1, sizeof bytes, fp) != sizeof bytes) {
        // the bytes that were not there stay 0
    }
    return get_u16(bytes);
}

uint32_t read_u32(FILE* fp) {
    unsigned char bytes[4] = {0, 0, 0, 0};
    if (std::fread(bytes, 1, sizeof bytes, fp) != sizeof bytes) {
        // the bytes that were not there stay 0
    }
    return get_u32(bytes);
}

void read_text(FILE* fp, size_t n, std::string& text) {
    text.resize(n);
    const size_t got = n == 0 ? 0 : std::fread(text.data(), 1, n, fp);
    text.resize(got);
}

void skip(FILE* fp, long distance) { std::fseek(fp, distance, SEEK_CUR); }

}  // namespace arcut
