#include "platform/key_split.h"

#include <algorithm>

namespace arcut {

namespace {

constexpr unsigned char ESC = 0x1b;

bool in(unsigned char c, unsigned char low, unsigned char high) { return c >= low && c <= high; }

struct Sequence {
    size_t end;     // one past its last byte within the bytes at hand
    bool complete;  // false: its rest may still come
};

// The escape sequence that starts at bytes[i], within n.
Sequence sequence_at(const unsigned char* bytes, size_t i, size_t n) {
    if (i + 1 == n) return {n, false};
    const unsigned char kind = bytes[i + 1];
    if (kind == 'O') return {std::min(i + 3, n), i + 3 <= n};
    if (kind != '[') return {i + 2, true};
    const size_t bound = std::min(i + 2 + SEQUENCE_BYTES_MAX, n);
    size_t j = i + 2;
    while (j < bound && in(bytes[j], 0x30, 0x3F)) ++j;
    while (j < bound && in(bytes[j], 0x20, 0x2F)) ++j;
    if (j < n && in(bytes[j], 0x40, 0x7E)) return {j + 1, true};
    // Cut off by a byte that is not its own, or by the bound: ended all the
    // same. Only at the end of the bytes may the final byte still come.
    return {j, j < n};
}

}  // namespace

void split_keys(const unsigned char* bytes, size_t n, std::deque<int>& keys) {
    for (size_t i = 0; i < n;) {
        if (bytes[i] != ESC) {
            keys.push_back(bytes[i++]);
            continue;
        }
        keys.push_back(KEY_NONE);
        i = sequence_at(bytes, i, n).end;
    }
}

bool ends_inside_sequence(const unsigned char* bytes, size_t n) {
    for (size_t i = 0; i < n;) {
        if (bytes[i] != ESC) {
            ++i;
            continue;
        }
        const Sequence s = sequence_at(bytes, i, n);
        if (s.end == n) return !s.complete;
        i = s.end;
    }
    return false;
}

}  // namespace arcut
