/*
 * Ties scratch files and process-wide settings to the lifetime of objects: constructors create or
 * change, destructors remove or restore. The check handler and the size limit act on the whole
 * process, so their guards must end in reverse order of creation.
 */
#include "support/temp_file.h"

#include <sys/resource.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "common/check.h"

namespace arcut::test {

namespace {

std::string make_temp_dir() {
    // mkdtemp replaces the X's in place, hence the writable string.
    std::string templ = (std::filesystem::temp_directory_path() / "arcut-test-XXXXXX").string();
    if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return templ;
}

[[noreturn]] void throw_failure(const char* expr, const char* msg, int) {
    throw CheckFailure{expr, msg, std::string(unfinished_subfile_line())};
}

// One slot shared by all catchers: a nested one would overwrite the handler saved by the outer.
FatalHandler previous_handler = nullptr;

}  // namespace

// dir_ is declared before path_, so it is ready when path_ is built from it. The stream closes on
// return, which flushes the bytes before open() can read them.
TempFile::TempFile(std::string_view bytes, const std::string& name)
    : dir_(make_temp_dir()), path_(dir_ + "/" + name) {
    std::ofstream out(path_, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TempFile::~TempFile() { std::filesystem::remove_all(dir_); }

FILE* TempFile::open() const { return std::fopen(path_.c_str(), "rb"); }

TempDir::TempDir() : path_(make_temp_dir()) {}
TempDir::~TempDir() { std::filesystem::remove_all(path_); }

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

CheckCatcher::CheckCatcher() { previous_handler = set_fatal_handler(throw_failure); }
CheckCatcher::~CheckCatcher() { set_fatal_handler(previous_handler); }

FileSizeLimit::FileSizeLimit(unsigned long bytes) : xfsz_(std::signal(SIGXFSZ, SIG_IGN)) {
    struct rlimit limit;
    getrlimit(RLIMIT_FSIZE, &limit);
    before_ = limit.rlim_cur;
    // Only the soft limit moves; the hard one stays, so the destructor may raise it again without
    // privileges.
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit() {
    struct rlimit limit;
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = before_;
    setrlimit(RLIMIT_FSIZE, &limit);
    // Last, so that SIGXFSZ stays ignored while the lowered limit holds.
    std::signal(SIGXFSZ, xfsz_);
}

}  // namespace arcut::test
