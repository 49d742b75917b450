#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "scan/scan_note.h"

namespace arcut::test {

// What a scan's note hands its teller before the report: the cause it holds
// and the damage the scan saw, as data (the words are write/own_lines.h's).
struct Told {
    ScanCause cause = ScanCause::none;
    Damage what = Damage::none;
    int number = 0;
    uint32_t offset = 0;
    std::string name = {};
    uint64_t value = 0;

    bool operator==(const Told&) const = default;
};

inline void PrintTo(const Told& t, std::ostream* os) {
    *os << "{cause " << static_cast<int>(t.cause) << ", damage " << static_cast<int>(t.what)
        << ", member " << t.number << " at " << t.offset << " \"" << t.name << "\", value "
        << t.value << "}";
}

// Keeps what it is handed; nothing before the first report.
class ToldDamage final : public DamageTeller {
public:
    void tell_damage(const ScanNote& note, const DamageSeen& seen) const override {
        told = Told{note.cause, seen.what, seen.number, seen.offset, std::string(seen.name),
                    seen.value};
    }
    mutable std::optional<Told> told;
};

}  // namespace arcut::test
