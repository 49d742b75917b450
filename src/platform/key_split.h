#pragma once

#include <cstddef>
#include <deque>

namespace arcut {

// Keys that are no answer to any question.
constexpr int KEY_NONE = -2;  // a key that sends an escape sequence
constexpr int KEY_EOF = -1;   // no more input: nobody is there to answer

// The parameter and intermediate bytes that a CSI may have. Past them the
// sequence has ended, so that an endless one cannot hold the question; real
// keys send a few.
constexpr size_t SEQUENCE_BYTES_MAX = 32;

// Appends the keys in what one read of the terminal brought: a byte is a
// key, and an escape sequence is one KEY_NONE wherever it stands. A CSI
// (ESC [, up to SEQUENCE_BYTES_MAX parameter bytes 0x30-0x3F and
// intermediate bytes 0x20-0x2F, a final byte 0x40-0x7E) whose final byte is
// not in the read takes the rest of it; an SS3 (ESC O) takes one more byte;
// ESC and any other byte are two bytes; an ESC that ends the read stands
// alone.
void split_keys(const unsigned char* bytes, size_t n, std::deque<int>& keys);

// Whether the last key in bytes is an escape sequence whose rest has not
// come yet: a lone ESC, ESC O, or a CSI without its final byte and still
// within its bound.
bool ends_inside_sequence(const unsigned char* bytes, size_t n);

}  // namespace arcut
