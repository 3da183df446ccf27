// SftpEntry: one entry of a folder listing (this computer, an SFTP server or an FTP server), and
// the one order every listing is sorted in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace services::sftp {

enum class EntryKind { Directory, Symlink, File };

// "directory", "symlink" or "file": the kind's JSON text, also used as a transfer item's kind.
std::string_view entry_kind_name(EntryKind kind);

struct SftpEntry {
    // The entry's own name, as the file system or the server gives it.
    std::string name;
    // The entry's full path on its endpoint.
    std::string path;
    EntryKind kind = EntryKind::File;
    // Bytes; listings give it for files only.
    std::optional<std::uint64_t> size;

    bool operator==(const SftpEntry&) const = default;
};

// Sorts stably: folders, then links, then everything else; within a group by the name's Unicode
// lower-case form (full mapping) compared as UTF-8 bytes. Entries equal in both keep their order.
void sort_entries(std::vector<SftpEntry>& entries);

// The name's lower-case form by Unicode's full default mapping, whatever the process locale;
// bytes that are not UTF-8 count as U+FFFD.
std::string lower_case_name(std::string_view name);

} // namespace services::sftp
