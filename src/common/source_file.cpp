/*
 * Keeps one stream on the source through two openings: open_typed for the scan and reopen for the
 * copy, with close_after_scan between them. The first opening alone records the identity and takes
 * the lease, and changes() sets the current stream against both. close() and the destructor go
 * through close_unfinished, which ends the lease and withdraws the signal steps.
 */
#include "common/source_file.h"

#include <utility>

#include "common/check.h"
#include "platform/dos_path.h"
#include "platform/signals.h"
#include "platform/source_lease.h"

namespace arcut {

namespace {

// A stopped holder would hold a writer's open until the continue, and an
// ending one until its last line is out: the lease goes before either, and
// is taken again once the program runs again.
constexpr SignalSteps LEASE_AT_SIGNAL = {release_source_lease, release_source_lease,
                                         retake_source_lease};

}  // namespace

bool SourceFile::open_typed(const std::string& typed) {
    const auto open_first = [this](const std::string& name) {
        name_ = name;
        fp_ = open_source_file(name_.c_str(), &identity_);
        if (fp_ == nullptr) return false;
        // Published before the lease is taken, so that a signal arriving right after the taking
        // already finds the step that releases it.
        publish_signal_steps(SignalStepsOwner::source_lease, &LEASE_AT_SIGNAL);
        writers_at_open_ = take_source_lease(fileno(fp_)) == LeaseTaken::writers;
        return true;
    };
    none_opened_ = false;
    if (!split_path(typed).ext.empty()) return open_first(typed);
    for (const char* ext : COMPLETIONS) {
        const std::string trial = typed + ext;
        if (FILE* f = open_source_file(trial.c_str(), nullptr)) {
            std::fclose(f);
            return open_first(trial);
        }
    }
    none_opened_ = true;
    // Tried once more although the loop has failed on it, so that name_ and errno belong to the
    // same name.
    return open_first(typed + ".ZIP");
}

void SourceFile::close_after_scan() { std::fclose(std::exchange(fp_, nullptr)); }

void SourceFile::reopen() {
    fp_ = open_source_file(name_.c_str(), nullptr);
    CHECK(fp_ != nullptr, "fp!=NULL", "\"Unable to open source file\"\n");
}

SourceFile::Changes SourceFile::changes() const {
    FileIdentity now;
    return {source_lease_lost_to_writers(), source_lease_broken(),
            identity_of(fp_, now) && now == identity_};
}

int SourceFile::close() {
    // Taken out of fp_ first, so that close_unfinished leaves the stream open for the fclose
    // below, whose result becomes the exit code.
    FILE* const fp = std::exchange(fp_, nullptr);
    close_unfinished();
    return std::fclose(fp) == 0 ? 0 : 255;
}

void SourceFile::close_unfinished() {
    end_source_lease();
    publish_signal_steps(SignalStepsOwner::source_lease, nullptr);
    if (FILE* const fp = std::exchange(fp_, nullptr)) std::fclose(fp);
}

}  // namespace arcut
