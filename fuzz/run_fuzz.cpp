// One whole run (scan, sort, plan, write) on an arbitrary source. The first
// byte picks the kind, the next two the size limit; the rest is the source,
// written into a private directory that is emptied after every run.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "driver/run.h"
#include "fuzz_support.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* SOURCES[] = {"SRC.LZH", "SRC.ARJ", "SRC.ZIP"};
constexpr size_t PREAMBLE = 3;

fs::path work_dir;

// Freed memory is filled with this byte, so that bytes which reach a subfile
// from a released buffer (a stream flushed after its buffer was freed: glibc
// writes it without a check by the sanitizer) show as a run of them.
constexpr char FREE_FILL = '\xBE';
const std::string FILL_RUN(32, FREE_FILL);

std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every byte of a subfile, finished or cut off by a CHECK, came from the
// source or from the program's own framing; none from freed memory.
void check_subfiles(const char* source, std::string_view data) {
    if (data.find(FILL_RUN) != std::string_view::npos) return;
    for (const auto& entry : fs::directory_iterator(work_dir)) {
        if (entry.path().filename() == source) continue;
        if (contents(entry.path()).find(FILL_RUN) != std::string::npos) {
            std::fprintf(stderr, "%s holds bytes of freed memory\n",
                         entry.path().filename().c_str());
            std::abort();
        }
    }
}

void write_source(const char* name, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(name, "wb");
    if (f == nullptr || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0) std::abort();
}

void empty_work_dir() {
    for (const auto& entry : fs::directory_iterator(work_dir)) fs::remove_all(entry.path());
}

}  // namespace

extern "C" const char* __asan_default_options() {
    return "max_free_fill_size=1048576:free_fill_byte=190";
}

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    arcut::fuzz::catch_checks();
    char templ[] = "/tmp/arcut-fuzz-run-XXXXXX";
    if (mkdtemp(templ) == nullptr || chdir(templ) != 0) std::abort();
    work_dir = templ;
    // The progress lines would only slow the fuzzer down.
    const int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd < 0 || dup2(null_fd, STDOUT_FILENO) < 0) std::abort();
    close(null_fd);
    std::atexit([] { fs::remove_all(work_dir); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < PREAMBLE) return 0;
    const char* source = SOURCES[data[0] % 3];
    // 64 to 65 599 bytes: any input can be cut into a few subfiles or into
    // as many as 254, and no run takes long.
    const unsigned max_size =
        64u + (static_cast<unsigned>(data[1]) | static_cast<unsigned>(data[2]) << 8);
    const std::string limit = std::to_string(max_size);
    write_source(source, data + PREAMBLE, size - PREAMBLE);
    const char* argv[] = {"arcut", source, limit.c_str(), nullptr};
    try {
        arcut::run(3, argv);
    } catch (const arcut::fuzz::CheckFailure&) {
        // the run was refused through a CHECK; its RAII owners have released it
    }
    std::fflush(stdout);
    check_subfiles(source, {reinterpret_cast<const char*>(data) + PREAMBLE, size - PREAMBLE});
    empty_work_dir();
    return 0;
}
