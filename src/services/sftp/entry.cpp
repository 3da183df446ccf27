// Entry kinds, the listing order and the lower-case form it compares.
#include "services/sftp/entry.h"

#include <glib.h>

#include <algorithm>
#include <utility>

#include "json/utf8.h"

namespace services::sftp {

namespace {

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

bool is_cased(gunichar c) {
    return g_unichar_isupper(c) || g_unichar_islower(c) || g_unichar_istitle(c);
}

void append(std::string& out, gunichar c) {
    char bytes[6];
    out.append(bytes, static_cast<std::size_t>(g_unichar_to_utf8(c, bytes)));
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

// GLib's g_utf8_strdown follows the process locale (Turkish dotless i): map code point by code
// point instead, adding the two mappings of the default full mapping that are not one-to-one.
std::string lower_case_name(std::string_view name) {
    constexpr gunichar capital_i_with_dot = 0x130;
    constexpr gunichar capital_sigma = 0x3A3;
    const std::string text = json::to_utf8_lossy(name);
    std::string out;
    out.reserve(text.size());
    gunichar previous = 0;
    for (const char* at = text.c_str(); at < text.c_str() + text.size(); at = g_utf8_next_char(at)) {
        const gunichar c = g_utf8_get_char(at);
        if (c == capital_i_with_dot) {
            append(out, 'i');
            append(out, 0x307);
        } else if (c == capital_sigma) {
            const char* next = g_utf8_next_char(at);
            const bool followed_by_cased = next < text.c_str() + text.size() && is_cased(g_utf8_get_char(next));
            append(out, is_cased(previous) && !followed_by_cased ? 0x3C2 : 0x3C3);
        } else {
            append(out, g_unichar_tolower(c));
        }
        previous = c;
    }
    return out;
}

void sort_entries(std::vector<SftpEntry>& entries) {
    struct Keyed {
        int group;
        std::string lower;
        SftpEntry entry;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(entries.size());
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
