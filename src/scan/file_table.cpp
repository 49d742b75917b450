/*
 * Allocates, names and sorts the records of the member table, whose count the scanners raise
 * themselves once a record is complete.
 */
#include "scan/file_table.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "common/check.h"

namespace arcut {

FileEntry& new_entry(FileTable& table, const EntryMessages& messages) {
    CHECK(table.count < MAX_SUB_FILES, "count<MAX_SUB_FILES", messages.too_many);
    // A scanner that meets the archive's end after this call leaves count as it was, so the blank
    // record is no member.
    auto& slot = table.file[static_cast<size_t>(table.count)];
    const NullOnFailedNew own;
    slot.reset(new (std::nothrow) FileEntry{});
    CHECK(slot != nullptr, "file[count]!=NULL", messages.record);
    return *slot;
}

void set_name(FileEntry& entry, std::string_view text, const EntryMessages& messages) {
    // With no zero byte the whole text stays; "AB\0C" becomes "AB" and takes 3 bytes.
    text = text.substr(0, text.find('\0'));
    const NullOnFailedNew own;
    entry.name.reset(new (std::nothrow) char[text.size() + 1]);
    CHECK(entry.name != nullptr, "file[count]->name!=NULL", messages.name);
    std::memcpy(entry.name.get(), text.data(), text.size());
    entry.name[text.size()] = '\0';
}

void sort_table(FileTable& table, int first) {
    if (table.count <= first + 1) return;
    auto begin = table.file.begin() + first;
    auto end = table.file.begin() + table.count;
    const NullOnFailedNew own;  // without memory for its buffer, it sorts in place
    // Only the owning pointers move: references to entries stay valid, while their indices change.
    std::stable_sort(begin, end, [](const auto& a, const auto& b) { return a->size > b->size; });
}

}  // namespace arcut
