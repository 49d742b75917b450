#pragma once

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>

#include "support/temp_file.h"

namespace arcut::test {

// A scratch folder that is the working directory while it lives, so that
// the names a test gives are those a user types, relative to it.
class WorkingFolder {
public:
    WorkingFolder() {
        char was[PATH_MAX];
        if (getcwd(was, sizeof was) == nullptr || chdir(dir_.path().c_str()) != 0)
            throw std::runtime_error("cannot enter a scratch folder");
        was_ = was;
    }
    ~WorkingFolder() {
        if (chdir(was_.c_str()) != 0) std::perror(was_.c_str());
    }
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;

    // A file of that name holding bytes.
    static void make(const std::string& name, const std::string& bytes = "") {
        std::ofstream(name, std::ios::binary) << bytes;
    }

private:
    TempDir dir_;
    std::string was_;
};

}  // namespace arcut::test
