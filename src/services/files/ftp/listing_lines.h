// The two parsers of FTP listing lines, the POSIX "ls -l" form and the DOS form, and the listing
// they make of a folder's lines.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/result.h"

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

struct FtpListing {
    std::vector<sftp::SftpEntry> entries;
    // More than 5000 entries were listed; the first 5000 are kept.
    bool truncated = false;
};

// The entries of a folder's listing lines in the entry order: "total" lines, lines neither parser
// reads (devices, pipes, sockets, other date forms), "." and ".." are left out; a name that is not
// one plain path component fails the whole listing with "That file name is not allowed.".
Result<FtpListing> entries_from_lines(std::string_view folder, const std::vector<std::string>& lines);

} // namespace services::files::ftp
