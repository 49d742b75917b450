/*
 * Feeds short hand-built byte strings to source_form through a temporary file and compares the
 * form and archive kind it reports. Two small builders make LZH and ARJ headers, and one changed
 * argument, such as level 4 or a header size of 2601, turns an accepted header into an unknown
 * one. Further tests hold that errno survives the call and that bytes taken for an LZH also pass
 * scan_lzh.
 */
#include "scan/source_form.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>

#include "scan/scan.h"
#include "support/checks.h"
#include "support/temp_file.h"

namespace arcut {
namespace {

using Shows = SourceForm::Shows;
using test::TempFile;

// The first 21 bytes of an LZH header of the method and level, and a name.
std::string lzh_head(const std::string& method, char level) {
    std::string h(2, '\x20');  // header size, checksum
    h += method;
    h += std::string(13, '\0');  // sizes, time stamp, attribute
    // The level lands at offset 20, after 2 + 5 + 13 bytes, so a head cut to 20 bytes has its
    // whole method text but no level.
    h += level;
    // A name length of 1 and the name itself, which makes the head 23 bytes long.
    return h + '\1' + 'A';
}

// An ARJ main header's first 11 bytes: id, basic header size, ..., file type.
std::string arj_head(uint16_t B, char type) {
    // 0xEA60 with its low byte first; the size that follows is split the same way, so 2601
    // (0x0A29) becomes 29 0A.
    std::string h = "\x60\xEA";
    h += static_cast<char>(B & 0xFF);
    h += static_cast<char>(B >> 8);
    h += std::string(6, '\0');
    return h + type;
}

const std::string ZIP_HEAD("PK\x03\x04", 4);

// source_form takes a descriptor, not a stream, so the bytes go through a real file; the result is
// held by value and outlives the closed stream.
SourceForm form_of_bytes(const std::string& bytes) {
    const TempFile file(bytes);
    FILE* fp = file.open();
    const SourceForm form = source_form(fileno(fp));
    std::fclose(fp);
    return form;
}

TEST(SourceForm, FirstBytesByTheFormatsHeaderTests) {
    // The 200 filler bytes put the embedded header at offset 202, so it can be found only by
    // looking past the program's first bytes.
    const std::string stub = "MZ" + std::string(200, 'x');
    const struct {
        const char* what;
        std::string bytes;
        Shows shows;
        ArchiveKind kind;
    } cases[] = {
        {"LZH level 1", lzh_head("-lh5-", 1), Shows::archive, ArchiveKind::LZH},
        {"LZH level 0", lzh_head("-lh0-", 0), Shows::archive, ArchiveKind::LZH},
        {"LZH level 2", lzh_head("-lh7-", 2), Shows::archive, ArchiveKind::LZH},
        {"LZH level 3", lzh_head("-lh5-", 3), Shows::archive, ArchiveKind::LZH},
        {"LArc method", lzh_head("-lz4-", 1), Shows::archive, ArchiveKind::LZH},
        {"PMarc method", lzh_head("-pm2-", 1), Shows::archive, ArchiveKind::LZH},
        {"no level 4", lzh_head("-lh5-", 4), Shows::nothing_known, ArchiveKind::other},
        {"no such method", lzh_head("-lx5-", 1), Shows::nothing_known, ArchiveKind::other},
        {"-lz without its dash", lzh_head("-lz4x", 1), Shows::nothing_known, ArchiveKind::other},
        {"LZH cut before its level", lzh_head("-lh5-", 1).substr(0, 20), Shows::nothing_known,
         ArchiveKind::other},
        {"ARJ main header", arj_head(40, 2), Shows::archive, ArchiveKind::ARJ},
        {"ARJ header of another type", arj_head(40, 1), Shows::nothing_known, ArchiveKind::other},
        {"ARJ header too long", arj_head(2601, 2), Shows::nothing_known, ArchiveKind::other},
        {"ZIP", ZIP_HEAD + std::string(26, '\0'), Shows::archive, ArchiveKind::ZIP},
        {"empty", "", Shows::nothing_known, ArchiveKind::other},
        {"text", "hello, world\n", Shows::nothing_known, ArchiveKind::other},
        {"program with a ZIP", stub + ZIP_HEAD, Shows::program, ArchiveKind::ZIP},
        {"program with an ARJ", stub + arj_head(40, 2), Shows::program, ArchiveKind::ARJ},
        {"program with an LZH",
         "\x7F"
         "ELF" +
             std::string(60, '\0') + lzh_head("-lh5-", 2),
         Shows::program, ArchiveKind::LZH},
        {"program alone", stub, Shows::program, ArchiveKind::other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const SourceForm form = form_of_bytes(c.bytes);
        EXPECT_EQ(form.shows, c.shows);
        EXPECT_EQ(form.kind, c.kind);
    }
}

TEST(SourceForm, LeavesErrnoAsItWas) {
    const TempFile file("MZ");
    FILE* fp = file.open();
    // Set after the file is opened and compared before it is closed, since both of those calls may
    // change errno themselves.
    errno = 1234;
    source_form(fileno(fp));
    EXPECT_EQ(errno, 1234);
    std::fclose(fp);
    errno = 1234;
    source_form(-1);  // every read fails
    EXPECT_EQ(errno, 1234);
}

// What the sniffing calls an LZH, the scan reads: the form's remedy is a cut
// under the archive's name, which must not then end in a check.
TEST(SourceForm, WhatItCallsAnLzhTheScanReads) {
    for (const char* method : {"-lh5-", "-lz4-", "-lz5-", "-lzs-", "-pm0-", "-pm2-"}) {
        SCOPED_TRACE(method);
        std::string member = lzh_head(method, 1);
        // The size byte counts what follows the first two bytes: 21 + 2 + 5 = 28 bytes in the
        // member, less 2, is 26. The sizes in the head are zero, so no data follows and the second
        // copy begins at offset 28.
        member[0] = 26;                  // S = n + 25, n = 1
        member += std::string(5, '\0');  // CRC-16, OS id, no extended header
        ASSERT_EQ(form_of_bytes(member + member).kind, ArchiveKind::LZH);
        // The zero byte after the two members is the LZH end mark, where a header size would
        // otherwise stand.
        const TempFile file(member + member + '\0');
        FILE* fp = file.open();
        auto table = std::make_unique<FileTable>();
        const auto failure = test::failed_check([&] { scan_lzh(fp, *table); });
        std::fclose(fp);
        EXPECT_FALSE(failure.has_value()) << failure.value_or(test::CheckFailure{}).expr;
        EXPECT_EQ(table->count, 2);
    }
}

}  // namespace
}  // namespace arcut
