#pragma once

#include <string_view>

#include "common/check.h"
#include "common/source_file.h"

namespace arcut {

// The files the run itself has open, from the source's first open to the
// end, as the fatal path closes them (OpenFilesTracking). The subfile's
// owner enters itself while it lives.
struct OpenFiles final : UnfinishedCloser {
    SourceFile source;
    UnfinishedCloser* subfile = nullptr;

    void close_unfinished() override {
        if (subfile != nullptr) subfile->close_unfinished();
        source.close_unfinished();
    }
    std::string_view incomplete_line() const override {
        return subfile != nullptr ? subfile->incomplete_line() : std::string_view{};
    }
};

}  // namespace arcut
