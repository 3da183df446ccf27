// FTP listing lines (a server's LIST answer): each line read in the POSIX and the DOS form, and the
// whole listing turned into entries as the file manager does.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/utf8.h"
#include "services/files/ftp/listing_lines.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string_view line = text.substr(at, end - at);
        (void)services::files::ftp::parse_posix_line(line);
        (void)services::files::ftp::parse_dos_line(line);
        // The client hands the lines on as UTF-8, invalid bytes replaced.
        lines.push_back(json::to_utf8_lossy(line.ends_with('\r') ? line.substr(0, line.size() - 1) : line));
        at = end + 1;
    }
    (void)services::files::ftp::entries_from_lines("/pub/folder", lines);
    return 0;
}
