// The two parsers of FTP listing lines: the POSIX "ls -l" form and the DOS form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "services/sftp/entry.h"

namespace services::files::ftp {

// What one listing line says about an entry. The date is checked for its shape and dropped.
struct ListingLine {
    sftp::EntryKind kind = sftp::EntryKind::File;
    std::uint64_t size = 0;
    std::string name;
};

// "-rw-r--r-- 1 owner group 1234 Jan 01 12:00 name": a type of "-", "d" or "l", nine permission
// characters of "-rwxsStT" (an access-list or extended-attribute mark "+", "@" or "." may follow),
// link count, owner, group, size, a month name, a day and a time or year, then the name. A link's
// " -> target" is cut off. Other types (devices, pipes, sockets) do not match.
std::optional<ListingLine> parse_posix_line(std::string_view line);

// "01-16-02  11:14AM  <DIR>  name" or "01-16-02  11:14AM  1,234  name".
std::optional<ListingLine> parse_dos_line(std::string_view line);

} // namespace services::files::ftp
