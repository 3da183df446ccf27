// Entry kinds, the listing order and the lower-case form it compares.
#include "services/sftp/entry.h"

#include <algorithm>
#include <utility>

#include "json/utf8.h"
#include "storage/models/common.h"

namespace services::sftp {

namespace {

// Sorting runs on a temporary vector in which each entry carries its group number and lower-cased
// name, so both keys are computed once per entry and not at every comparison. The group decides
// first and the name second, and the sorted entries are then moved back into the caller's vector.
int group_of(EntryKind kind) {
    switch (kind) {
    case EntryKind::Directory:
        return 0;
    case EntryKind::Symlink:
        return 1;
    case EntryKind::File:
        return 2;
    }
    return 2;
}

} // namespace

std::string_view entry_kind_name(EntryKind kind) {
    switch (kind) {
    case EntryKind::Directory:
        return "directory";
    case EntryKind::Symlink:
        return "symlink";
    case EntryKind::File:
        return "file";
    }
    return "file";
}

std::string lower_case_name(std::string_view name) {
    return storage::models::to_lower(json::to_utf8_lossy(name));
}

void sort_entries(std::vector<SftpEntry>& entries) {
    struct Keyed {
        int group;
        std::string lower;
        SftpEntry entry;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(entries.size());
    // The braces evaluate left to right, so the kind and name are read before the entry is moved
    // away. Until the last loop refills them, the caller's entries are in a moved-from state.
    for (auto& entry : entries)
        keyed.push_back({group_of(entry.kind), lower_case_name(entry.name), std::move(entry)});
    // std::string compares as unsigned bytes (char_traits<char>::compare is memcmp), a prefix first.
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        if (a.group != b.group)
            return a.group < b.group;
        return a.lower < b.lower;
    });
    for (std::size_t i = 0; i < keyed.size(); ++i)
        entries[i] = std::move(keyed[i].entry);
}

} // namespace services::sftp
