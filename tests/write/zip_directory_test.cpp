#include "write/zip_directory.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "support/checks.h"
#include "support/temp_file.h"
#include "support/zip_bytes.h"
#include "write/subfile_probe.h"

namespace arcut {
namespace {

using test::TempDir;
using test::TempFile;
using test::ZipBytes;

// Low byte first whatever the host's own order; bits above the width are dropped. le(300, 2) gives
// the bytes 2C 01.
std::string le(uint32_t v, int width) {
    std::string s;
    for (int i = 0; i < width; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
    return s;
}

FileEntry& add_member(FileTable& table, uint8_t subfile, uint32_t position, uint32_t dirpos,
                      uint32_t size2) {
    FileEntry& e = new_entry(table, {"r\n", "n\n", "t\n"});
    e.subfile = subfile;
    e.position = position;
    e.dirpos = dirpos;
    e.size2 = size2;
    ++table.count;
    return e;
}

struct Close {
    void operator()(FILE* f) const { std::fclose(f); }
};
using Stream = std::unique_ptr<FILE, Close>;

// Runs the directory writer for subfile n behind outpos bytes of members
// and returns what it wrote behind them; outpos is left as the subfile
// counts it. A full target takes the members and nothing more, and shows a
// failed write at once.
std::string write_directory(const std::string& source, const FileTable& table, uint8_t n,
                            uint32_t& outpos, bool full = false) {
    TempFile src(source);
    TempDir dir;
    const std::string out = dir.path() + "/out.zip";
    OpenFiles s;
    if (!s.source.open_typed(src.path())) throw std::runtime_error("cannot open " + src.path());
    ProgressLine line;
    Subfile sub(s, line);
    sub.begin(out, 0);
    std::optional<test::FileSizeLimit> limit;
    if (full) {
        test::SubfileProbe::write_through(sub);
        limit.emplace(outpos);
    }
    const std::string members(outpos, 'm');
    sub.write_framing(members.data(), members.size(), nullptr);
    SourceReader in(s.source.descriptor());
    write_zip_directory(table, n, in, sub);
    outpos = sub.outpos();
    sub.finish(s.source);
    return test::read_file(out).substr(members.size());
}

// The source's central header as a subfile holds it, at its new offset.
std::string moved_central(const std::string& source, uint32_t dirpos, uint32_t size2,
                          uint32_t position) {
    // The local header's offset fills bytes 42 to 45 of a central header and is all that changes.
    // With size2 at 46 the last slice is empty.
    return source.substr(dirpos, 42) + le(position, 4) + source.substr(dirpos + 46, size2 - 46);
}

// A.TXT is second in the source but alone in its subfile, so its offset becomes 0 and B.TXT must
// not be listed.
TEST(ZipDirectory, OneMemberSubfile) {
    ZipBytes zip;
    const uint32_t b = zip.local("B.TXT", 40);
    const uint32_t a = zip.local("A.TXT", 100);
    zip.central("B.TXT", b);
    const uint32_t a_dir = zip.central("A.TXT", a);
    const uint32_t end = zip.end();
    FileTable table;
    table.eocdpos = end;
    add_member(table, 1, 0, a_dir, 51);
    // A.TXT's local header of 30 bytes, its name of 5 and its data of 100. The directory adds 51
    // and the end record 22, which gives the 73 and 208 below.
    uint32_t outpos = 135;
    const std::string tail = write_directory(zip.bytes, table, 1, outpos);
    EXPECT_EQ(outpos, 208u);
    ASSERT_EQ(tail.size(), 73u);
    EXPECT_EQ(tail.substr(0, 51), moved_central(zip.bytes, a_dir, 51, 0));
    // The signature and disk numbers are taken from the source's end record; the fields after them
    // are made anew.
    EXPECT_EQ(tail.substr(51, 8), zip.bytes.substr(end, 8));
    // Entries on this disk, entries in all, directory size, directory offset and comment length.
    EXPECT_EQ(tail.substr(59), le(1, 2) + le(1, 2) + le(51, 4) + le(135, 4) + le(0, 2));
}

// Only the subfile's own members, in table order, each at its subfile offset;
// the source's archive comment ends every subfile.
TEST(ZipDirectory, ListsItsOwnMembersInTableOrder) {
    ZipBytes zip;
    const uint32_t p0 = zip.local("first", 10, 9);
    const uint32_t p1 = zip.local("second", 20);
    const uint32_t p2 = zip.local("third", 30);
    const uint32_t d0 = zip.central("first", p0, 5, 3);
    const uint32_t d1 = zip.central("second", p1);
    const uint32_t d2 = zip.central("third", p2, 0, 12);
    const std::string comment = "archive comment";
    const uint32_t end = zip.end(comment);
    FileTable table;
    table.eocdpos = end;
    table.fsize2 = static_cast<uint16_t>(comment.size());
    // in table order: third (subfile 2), then first and second (subfile 2 and 3)
    add_member(table, 2, 0, d2, 46 + 5 + 12);
    // Stands between the two members of subfile 2, so the writer has to pass over it and go on.
    add_member(table, 3, 0, d1, 46 + 6);
    add_member(table, 2, 77, d0, 46 + 5 + 5 + 3);
    uint32_t outpos = 150;
    const std::string tail = write_directory(zip.bytes, table, 2, outpos);
    // third comes first although its header is last in the source, so the writer has to go back
    // for first. The lengths 63 and 59 make the directory size of 122.
    const std::string dir =
        moved_central(zip.bytes, d2, 63, 0) + moved_central(zip.bytes, d0, 59, 77);
    EXPECT_EQ(tail, dir + zip.bytes.substr(end, 8) + le(2, 2) + le(2, 2) + le(122, 4) + le(150, 4) +
                        le(15, 2) + comment);
    EXPECT_EQ(outpos, 150u + 122 + 22 + 15);
}

// Header tails and archive comments longer than the copy buffer go through
// whole; a header with nothing behind its offset field is copied as it is.
TEST(ZipDirectory, TailsOfAnyLength) {
    const struct {
        const char* what;
        std::string name;
        uint16_t extra, comment;
        // At most 65535, since it is narrowed to 16 bits for the table and the end record.
        size_t archive_comment;
    } cases[] = {
        {"empty tail, no comment", "", 0, 0, 0},
        {"tail of one buffer, comment of one buffer", std::string(48, 'n'), 2000, 0, 2048},
        {"tail and comment one byte over a buffer", "n", 2000, 48, 2049},
        {"long extra field and comment", "name.bin", 3000, 2500, 5000},
        {"longest fields", std::string(65535, 'n'), 65535, 65535, 65535},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ZipBytes zip;
        const uint32_t p = zip.local(c.name, 3);
        const uint32_t d = zip.central(c.name, p, c.extra, c.comment);
        const std::string comment = ZipBytes::filler(c.archive_comment, 'z');
        const uint32_t end = zip.end(comment);
        const uint32_t size2 = 46u + static_cast<uint32_t>(c.name.size()) + c.extra + c.comment;
        FileTable table;
        table.eocdpos = end;
        table.fsize2 = static_cast<uint16_t>(comment.size());
        add_member(table, 1, 0, d, size2);
        // The source has one member, so its directory starts at d, and the subfile's does too.
        uint32_t outpos = d;
        const std::string tail = write_directory(zip.bytes, table, 1, outpos);
        EXPECT_EQ(tail, moved_central(zip.bytes, d, size2, 0) + zip.bytes.substr(end, 8) +
                            le(1, 2) + le(1, 2) + le(size2, 4) + le(d, 4) +
                            le(static_cast<uint32_t>(comment.size()), 2) + comment);
        EXPECT_EQ(outpos, d + size2 + 22 + comment.size());
    }
}

// A header read through its Zip64 extra field gets its offset where the
// source's stands, the rest of it (a disk field of 0xFFFF, the extra field's
// disk) as it is; an end record's disk fields of 0xFFFF are written 0, the
// source's Zip64 end records staying behind.
TEST(ZipDirectory, Zip64FieldsRewrittenWhereTheyStand) {
    const struct {
        const char* what;
        test::Zip64Fields z;
        uint32_t offset64_at;  // in the header: 46 + name + the blocks before it
    } cases[] = {
        {"offset in the 32-bit field, disk in the extra field", {true, false, false, true}, 0},
        {"offset alone in the extra field", {false, false, true, false}, 46 + 4 + 4},
        {"offset behind both sizes and another block", {true, true, true, false, 13},
         46 + 4 + 13 + 4 + 16},
        {"offset and disk in the extra field", {false, true, true, true}, 46 + 4 + 4 + 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ZipBytes zip;
        const uint32_t p = zip.local64("name", 40);
        const uint32_t d = zip.central_of("name", p, 40, c.z);
        const uint32_t size2 = zip.size() - d;
        const uint32_t end = zip.end64({4, 6, 16});
        FileTable table;
        table.eocdpos = end;
        table.end_disks_maxed = true;
        add_member(table, 1, 0x01020304, d, size2).offset64_at = c.offset64_at;
        uint32_t outpos = 300;
        const std::string tail = write_directory(zip.bytes, table, 1, outpos);
        std::string central = zip.bytes.substr(d, size2);
        if (c.offset64_at == 0)
            central.replace(42, 4, le(0x01020304, 4));
        else
            central.replace(c.offset64_at, 8, le(0x01020304, 4) + le(0, 4));
        EXPECT_EQ(tail, central + zip.bytes.substr(end, 4) + le(0, 2) + le(0, 2) + le(1, 2) +
                            le(1, 2) + le(size2, 4) + le(300, 4) + le(0, 2));
        EXPECT_EQ(outpos, 300 + size2 + 22);
    }
}

TEST(ZipDirectory, ReadAndWriteFailures) {
    ZipBytes zip;
    const uint32_t p = zip.local("A", 3);
    // The comment of 3000 makes a tail of 3001 bytes, more than one piece, so the cut source can
    // end inside the first.
    const uint32_t d = zip.central("A", p, 0, 3000);
    const uint32_t end = zip.end(std::string(100, 'c'));
    // Each source breaks off in a different read. Cut at d + 1000, it holds the fixed 46 bytes but
    // only 954 of the tail; cut at end + 60, it holds the end record's 22 bytes and 38 of the
    // comment's 100.
    const struct {
        const char* what;
        std::string source;
        uint32_t dirpos;
        uint16_t fsize2;
        bool full;
        const char* expr;
        const char* msg;
    } cases[] = {
        {"header past the end", zip.bytes, zip.size() + 10, 100, false, "fread(buffer,1,42,fp)==42",
         "Read error\n"},
        {"header tail cut", zip.bytes.substr(0, d + 1000), d, 100, false,
         "fread(buffer,1,piece,fp)==piece", "Read error\n"},
        {"archive comment cut", zip.bytes.substr(0, end + 60), d, 100, false,
         "fread(buffer,1,fsize2,fp)==fsize2", "Read error\n"},
        {"full disk", zip.bytes, d, 100, true, "fwrite(buffer,1,42,sfp)==42", "Write error\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FileTable table;
        table.eocdpos = end;
        table.fsize2 = c.fsize2;
        add_member(table, 1, 0, c.dirpos, 46 + 1 + 3000);
        // No members are written, so the full disk has room for nothing and the header's first 42
        // bytes are what fails.
        uint32_t outpos = 0;
        test::expect_check([&] { write_directory(c.source, table, 1, outpos, c.full); }, c.expr,
                           c.msg);
    }
}

}  // namespace
}  // namespace arcut
