// A source whose read fails at one byte, for every byte of small real
// archives: the scan either never reads that byte and lists what it lists
// without the fault, or it ends in a check. It never lists fewer or other
// members as if the archive ended there.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "scan/scan.h"
#include "support/checks.h"
#include "support/temp_file.h"

namespace arcut {
namespace {

// The archive's bytes behind a stream that fails every read reaching the
// failing byte with EIO, as a bad sector does, and delivers the bytes before it.
struct FaultyBytes {
    const std::string& bytes;
    off64_t fail_at = -1;
    bool once = false;  // a read that fails once and then succeeds
    off64_t pos = 0;
    bool hit = false;
};

ssize_t faulty_read(void* cookie, char* buf, size_t size) {
    auto& f = *static_cast<FaultyBytes*>(cookie);
    const auto length = static_cast<off64_t>(f.bytes.size());
    if (f.pos >= length) return 0;
    off64_t n = std::min<off64_t>(static_cast<off64_t>(size), length - f.pos);
    if (f.fail_at >= f.pos && f.fail_at < f.pos + n && !(f.once && f.hit)) {
        if (f.fail_at == f.pos) {
            f.hit = true;
            errno = EIO;
            return -1;
        }
        n = f.fail_at - f.pos;
    }
    std::memcpy(buf, f.bytes.data() + f.pos, static_cast<size_t>(n));
    f.pos += n;
    return static_cast<ssize_t>(n);
}

int faulty_seek(void* cookie, off64_t* offset, int whence) {
    auto& f = *static_cast<FaultyBytes*>(cookie);
    const off64_t base = whence == SEEK_SET   ? 0
                         : whence == SEEK_CUR ? f.pos
                                              : static_cast<off64_t>(f.bytes.size());
    if (base + *offset < 0) {
        errno = EINVAL;
        return -1;
    }
    f.pos = base + *offset;
    *offset = f.pos;
    return 0;
}

// What a scan leaves: its table, or the check that ended it.
std::string outcome(void (*scan)(FILE*, FileTable&), FaultyBytes& source) {
    FILE* fp = fopencookie(&source, "rb", {faulty_read, nullptr, faulty_seek, nullptr});
    if (fp == nullptr) return "no stream";
    FileTable table;
    const auto failure = test::failed_check([&] { scan(fp, table); });
    std::fclose(fp);
    if (failure) return "check " + failure->expr + " " + failure->msg;
    std::string listed = "count " + std::to_string(table.count) + " fsize2 " +
                         std::to_string(table.fsize2) + " eocdpos " +
                         std::to_string(table.eocdpos) + "\n";
    for (int i = 0; i < table.count; ++i) {
        const FileEntry& e = table[i];
        listed += std::to_string(e.position) + " " + std::to_string(e.size) + " " +
                  std::to_string(e.size2) + " " + std::to_string(e.dirpos) + " " +
                  std::to_string(e.subfile) + " " + e.name.get() + "\n";
    }
    return listed;
}

std::string fixture(const char* kind, const char* name) {
    namespace fs = std::filesystem;
    return test::read_file(
        (fs::path(__FILE__).parent_path().parent_path() / "fixtures" / kind / name).string());
}

struct SweepCase {
    const char* kind;
    const char* name;
    void (*scan)(FILE*, FileTable&);
    std::set<std::string> reports;  // the checks that a fault that is read may end in
};

// The read check, or a check of damage that the walk meets first: a method
// text or header id that could not be read is no "-lh" or 0xEA60.
const std::string LZH_READ = "check !ferror(fp) Read error\n";
const std::string LZH_METHOD = "check !strncmp(temp,\"-lh\",3) LZH file has problems\n";
const std::string ARJ_READ = "check !ferror(fp) read error\n";
const std::string ARJ_MAIN_ID = "check hsize==0xEA60 ARJ main header file is corrupt\n";
const std::string ARJ_LOCAL_ID = "check hsize==0xEA60 ARJ local hdr file is corrupt\n";
const std::string ZIP_READ = "check !ferror(fp) Read error\n";

TEST(ReadFault, EveryByteOfSmallArchives) {
    const SweepCase cases[] = {
        {"lzh", "small.lzh", scan_lzh, {LZH_READ, LZH_METHOD}},
        {"lzh", "two.lzh", scan_lzh, {LZH_READ, LZH_METHOD}},
        {"lzh", "mixed.lzh", scan_lzh, {LZH_READ, LZH_METHOD}},  // levels 1, 2 and 0
        {"lzh", "level3.lzh", scan_lzh, {LZH_READ, LZH_METHOD}},
        {"arj", "comment.arj", scan_arj, {ARJ_READ, ARJ_MAIN_ID, ARJ_LOCAL_ID}},
        {"arj", "one.arj", scan_arj, {ARJ_READ, ARJ_MAIN_ID, ARJ_LOCAL_ID}},
        {"zip", "varied.zip", scan_zip, {ZIP_READ}},  // with an archive comment
        {"zip", "one.zip", scan_zip, {ZIP_READ}},
    };
    for (const SweepCase& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + "/" + c.name);
        const std::string bytes = fixture(c.kind, c.name);
        ASSERT_FALSE(bytes.empty());
        FaultyBytes clean{bytes};
        const std::string expected = outcome(c.scan, clean);
        ASSERT_EQ(expected.rfind("check", 0), std::string::npos) << expected;
        int read = 0;
        for (off64_t at = 0; at < static_cast<off64_t>(bytes.size()); ++at) {
            FaultyBytes faulty{bytes, at};
            const std::string got = outcome(c.scan, faulty);
            if (faulty.hit) {
                ++read;
                ASSERT_EQ(c.reports.count(got), 1u) << "fault at " << at << ": " << got;
            } else {
                ASSERT_EQ(got, expected) << "fault at " << at << " never read";
            }
        }
        EXPECT_GT(read, 0);
    }
}

// Where the fault is read decides the report; the two that the earlier code
// took for the end of the archive end in the read check.
TEST(ReadFault, ReadErrorIsNoEndOfTheWalk) {
    const std::string lzh = fixture("lzh", "small.lzh");  // members at 0, 103, 227, ...
    const std::string arj = fixture("arj", "one.arj");
    const std::string zip = fixture("zip", "one.zip");
    const struct {
        const std::string& bytes;
        off64_t at;
        bool once;
        void (*scan)(FILE*, FileTable&);
        const std::string& report;
    } cases[] = {
        // The third header's checksum, then the first's: the walk goes on,
        // one byte behind, and meets the method text.
        {lzh, 227 + 1, false, scan_lzh, LZH_METHOD},
        {lzh, 0 + 1, true, scan_lzh, LZH_METHOD},
        // A byte of the second member's data: the skip over it reads it,
        // and the next turn's read check reports it.
        {lzh, 217, false, scan_lzh, LZH_READ},
        {lzh, 217, true, scan_lzh, LZH_READ},
        {lzh, static_cast<off64_t>(lzh.size()) - 1, false, scan_lzh, LZH_READ},  // the end byte
        {zip, static_cast<off64_t>(zip.size()) - 2, false, scan_zip, ZIP_READ},  // comment length
        {zip, static_cast<off64_t>(zip.size()) - 2, true, scan_zip, ZIP_READ},
        {arj, 0, false, scan_arj, ARJ_MAIN_ID},
        {arj, static_cast<off64_t>(arj.size()) - 1, true, scan_arj, ARJ_READ},  // the end marker
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.at) + (c.once ? " once" : ""));
        FaultyBytes faulty{c.bytes, c.at, c.once};
        EXPECT_EQ(outcome(c.scan, faulty), c.report);
    }
}

}  // namespace
}  // namespace arcut
