// A subfile's central headers are the source's with the local header offset
// at 42 the member's offset in the subfile (in the Zip64 extra field, 8 bytes
// wide, where the 32-bit field says 0xFFFFFFFF; the rest of that field, a disk
// among it, is copied). Its end record is the source's with the counts at 8
// and 10, the directory's size at 12 and its offset at 16 the subfile's own; a
// disk field of 0xFFFF there stands for one in the source's Zip64 end record,
// which the subfile does not copy, and is written 0.

#include "write/zip_directory.h"

#include <algorithm>

#include "common/check.h"
#include "common/le_bytes.h"
#include "scan/archive_format.h"

namespace arcut {

namespace {

constexpr uint32_t CENTRAL_HEAD = 42;
constexpr size_t END_HEAD = 8;
constexpr long END_COUNTS_TO_COMMENT = 14;  // offsets 8 to 21 of the source's end record
constexpr PieceChecks PIECE = {"fread(buffer,1,piece,fp)==piece",
                               "fwrite(buffer,1,piece,sfp)==piece"};
constexpr PieceChecks HEAD = {"fread(buffer,1,42,fp)==42", "fwrite(buffer,1,42,sfp)==42"};
constexpr PieceChecks TAIL = {"fread(buffer,file[k]->size2-46,1,fp)==1",
                              "fwrite(buffer,file[k]->size2-46,1,sfp)==1"};
constexpr const char* POSITION_WRITE = "fwrite(&(file[k]->position),sizeof(long),1,sfp)==1";

void write_le(Subfile& sub, uint32_t value, size_t width, const char* expr) {
    unsigned char bytes[4];
    put_u32(bytes, value);
    sub.write_framing(bytes, width, expr);
}

// Copies a run of length bytes through buffer. A run that fits is one piece
// under the given texts; a longer one (a header tail or comment can reach
// 65535 bytes and more) goes in pieces of BUF_SIZ, so nothing overruns buffer.
void copy_run(SourceReader& in, Subfile& sub, uint32_t length, const PieceChecks& whole) {
    const PieceChecks& checks = length <= BUF_SIZ ? whole : PIECE;
    while (length != 0) {
        const size_t piece = std::min<size_t>(length, BUF_SIZ);
        sub.copy_piece(in, piece, checks);
        length -= static_cast<uint32_t>(piece);
    }
}

void copy_central_header(const FileEntry& entry, SourceReader& in, Subfile& sub) {
    in.seek(entry.dirpos);
    CHECK(!in.failed(), "!ferror(fp)", "Read error\n");
    in.prefetch(entry.size2);
    const bool zip64 = entry.offset64_at != 0;
    const uint32_t at = zip64 ? entry.offset64_at : CENTRAL_HEAD;
    const uint32_t width = zip64 ? 8 : 4;
    copy_run(in, sub, at, zip64 ? PIECE : HEAD);
    write_le(sub, entry.position, 4, POSITION_WRITE);
    if (zip64) write_le(sub, 0, 4, POSITION_WRITE);
    in.skip(width);
    // A header without name, extra field or comment has nothing behind its
    // offset field, which is copied as such rather than refused.
    copy_run(in, sub, entry.size2 - at - width, zip64 ? PIECE : TAIL);
}

// One read for the source's central directory and end record where they fit
// the window, as the headers come in size order, not in the source's. What it
// does not bring, or where it fails, each header's reads meet as they would.
void read_directory_ahead(const FileTable& table, SourceReader& in) {
    uint32_t first = table.eocdpos;
    for (int k = 0; k < table.count; ++k) first = std::min(first, table[k].dirpos);
    const uint64_t length = uint64_t{table.eocdpos} + ZIP_END_FIXED + table.fsize2 - first;
    if (length > in.window_size()) return;
    in.seek(first);
    in.prefetch(static_cast<size_t>(length));
}

}  // namespace

void write_zip_directory(const FileTable& table, SubfileNumber n, SourceReader& in, Subfile& sub) {
    // The gathering buffer has nothing to gather while the directory is
    // written: the source's directory is read through it.
    const SourceReader::WindowLoan loan(in, sub.lend_idle_buffer());
    read_directory_ahead(table, in);
    uint16_t count2 = 0;
    const uint32_t startdir = sub.outpos();
    for (int k = 0; k < table.count; ++k) {
        const FileEntry& entry = table[k];
        if (entry.subfile != n) continue;
        copy_central_header(entry, in, sub);
        ++count2;
    }
    const uint32_t dirsize = sub.outpos() - startdir;
    in.seek(table.eocdpos);
    CHECK(!in.failed(), "!ferror(fp)", "Read error\n");
    // The signature and the disk fields.
    unsigned char head[END_HEAD];
    CHECK(in.read_next(head, sizeof head) == sizeof head, "fread(buffer,1,8,fp)==8",
          "Read error\n");
    if (table.end_disks_maxed)
        for (size_t at : {size_t{4}, size_t{6}})
            if (get_u16(head + at) == ZIP_MAX16) put_u16(head + at, 0);
    sub.write_framing(head, sizeof head, "fwrite(buffer,1,8,sfp)==8");
    write_le(sub, count2, 2, "fwrite(&count2,sizeof(int),1,sfp)==1");
    write_le(sub, count2, 2, "fwrite(&count2,sizeof(int),1,sfp)==1");
    write_le(sub, dirsize, 4, "fwrite(&dirsize,sizeof(long),1,sfp)==1");
    write_le(sub, startdir, 4, "fwrite(&startdir,sizeof(long),1,sfp)==1");
    write_le(sub, table.fsize2, 2, "fwrite(&fsize2,sizeof(int),1,sfp)==1");
    in.skip(END_COUNTS_TO_COMMENT);
    copy_run(in, sub, table.fsize2,
             {"fread(buffer,1,fsize2,fp)==fsize2", "fwrite(buffer,1,fsize2,sfp)==fsize2"});
}

}  // namespace arcut
