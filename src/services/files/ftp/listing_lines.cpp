// Listing-line parsers: a small tokenizer over the line, no regular expressions (a hostile server
// can send lines of any length); and the entries of a whole listing.
#include "services/files/ftp/listing_lines.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

#include "services/files/local_ops.h"
#include "services/files/local_paths.h"
#include "storage/models/common.h"

namespace services::files::ftp {

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// Empty text is not a number here, so callers need no separate check. The explicit range keeps
// signs out and doesn't depend on the locale.
bool all_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Walks the line token by token; tokens are separated by runs of blanks.
class Tokens {
public:
    // Tokens are views into the line, not copies, so the line must outlive the tokenizer and
    // everything it returned.
    explicit Tokens(std::string_view line) : m_rest(line) {}

    // The next token, which must be preceded by at least one blank unless it is the first.
    std::optional<std::string_view> next() {
        // After a token the remainder is either empty or begins with a blank, so a failed skip
        // here means the line has ended. For "a  b" the calls give "a", then "b", then nothing,
        // and further calls keep giving nothing.
        if (!skip_blanks())
            return std::nullopt;
        const auto end = std::find_if(m_rest.begin(), m_rest.end(), is_blank);
        const std::string_view token(m_rest.data(), static_cast<std::size_t>(end - m_rest.begin()));
        m_rest.remove_prefix(token.size());
        m_first = false;
        return token.empty() ? std::nullopt : std::optional(token);
    }
    // Everything after the blanks that follow the last token.
    std::optional<std::string_view> rest() {
        // The remainder is returned whole, so blanks inside a name such as "my file.txt" survive.
        // Call this once after the last token: the blanks are used up by then, and a second call
        // would find none and return nothing.
        if (!skip_blanks() || m_rest.empty())
            return std::nullopt;
        return m_rest;
    }

private:
    bool skip_blanks() {
        const auto start = std::find_if_not(m_rest.begin(), m_rest.end(), is_blank);
        const bool skipped = start != m_rest.begin();
        m_rest.remove_prefix(static_cast<std::size_t>(start - m_rest.begin()));
        // Only the first token may start without a blank before it; next() clears the flag once it
        // has taken a token.
        return skipped || m_first;
    }

    std::string_view m_rest;
    bool m_first = true;
};

// The digits must be used up to the end and fit 64 bits. 18446744073709551615 is accepted, while
// one more overflows from_chars and gives no value.
std::optional<std::uint64_t> number(std::string_view digits) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return value;
}

// Both bounds are included and leading zeros are fine: "07" counts as 7. Text that is not all
// digits, or too large to read, is simply out of range.
bool in_range(std::string_view digits, std::uint64_t low, std::uint64_t high) {
    const auto value = all_digits(digits) ? number(digits) : std::nullopt;
    return value && *value >= low && *value <= high;
}

bool is_month_name(std::string_view text) {
    static constexpr std::array<std::string_view, 12> months{"jan", "feb", "mar", "apr", "may", "jun",
                                                             "jul", "aug", "sep", "oct", "nov", "dec"};
    if (text.size() != 3)
        return false;
    std::string lower(text);
    // The cast to unsigned char matters: tolower is undefined for negative values, which bytes
    // above 127 can be in a plain char.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return std::find(months.begin(), months.end(), lower) != months.end();
}

// "H:MM" or "HH:MM" on a 24-hour clock, or a four-digit year.
bool is_time_or_year(std::string_view text) {
    // A time such as "9:05" also has four characters, but its colon fails the digit test and it
    // goes on to the clock check.
    if (text.size() == 4 && all_digits(text))
        return true;
    const auto colon = text.find(':');
    // Demands one or two characters before the colon and exactly two after it. "12:00" has its
    // colon at 2 and a length of 5, which is 2 + 3; "12:0" and "12:000" fail.
    if (colon == std::string_view::npos || colon == 0 || colon > 2 || text.size() != colon + 3)
        return false;
    return in_range(text.substr(0, colon), 0, 23) && in_range(text.substr(colon + 1), 0, 59);
}

bool is_permission_character(char c) {
    return std::string_view("-rwxsStT").find(c) != std::string_view::npos;
}

bool is_am_or_pm(std::string_view text) {
    if (text.size() != 2)
        return false;
    const char first = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    const char second = static_cast<char>(std::toupper(static_cast<unsigned char>(text[1])));
    return (first == 'A' || first == 'P') && second == 'M';
}

// "MM-DD-YY".
bool is_dos_date(std::string_view text) {
    // The length is tested first, so the fixed positions below exist. In "01-16-02" the month is
    // at 0, the day at 3 and the year at 6. The day is not matched to the month, and a four-digit
    // year makes the text too long.
    return text.size() == 8 && text[2] == '-' && text[5] == '-' && in_range(text.substr(0, 2), 1, 12) &&
           in_range(text.substr(3, 2), 1, 31) && all_digits(text.substr(6, 2));
}

// "HH:MM" on a 12-hour clock.
bool is_dos_clock(std::string_view text) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon > 2 || text.size() != colon + 3)
        return false;
    // Hour 0 is accepted next to 1 to 12, and 13 is refused. The AM or PM mark is checked by the
    // caller.
    return in_range(text.substr(0, colon), 0, 12) && in_range(text.substr(colon + 1), 0, 59);
}

} // namespace

std::optional<ListingLine> parse_posix_line(std::string_view line) {
    // The length test comes first because the type letter and the nine permission characters are
    // read by position.
    if (line.size() < 10 || std::string_view("-dl").find(line[0]) == std::string_view::npos)
        return std::nullopt;
    if (!std::all_of(line.begin() + 1, line.begin() + 10, is_permission_character))
        return std::nullopt;
    std::size_t mode_length = 10;
    // An access list ("+"), extended attributes ("@") or a security context (".") after the bits.
    if (line.size() > 10 && std::string_view("+@.").find(line[10]) != std::string_view::npos)
        mode_length = 11;
    // A blank must follow the mode, which keeps a longer word that merely begins like one from
    // matching. It also guarantees the blank in front of the link count.
    if (line.size() == mode_length || !is_blank(line[mode_length]))
        return std::nullopt;

    // All fields are read first and checked together, which works because next() keeps returning
    // nothing past the end. A listing without a group column shifts the fields, so the month lands
    // in the size and the line is refused.
    Tokens tokens(line.substr(mode_length));
    const auto links = tokens.next();
    const auto owner = tokens.next();
    const auto group = tokens.next();
    const auto size = tokens.next();
    const auto month = tokens.next();
    const auto day = tokens.next();
    const auto time = tokens.next();
    if (!links || !all_digits(*links) || !owner || !group || !size || !all_digits(*size) || !month ||
        !is_month_name(*month) || !day || day->size() > 2 || !in_range(*day, 1, 31) || !time || !is_time_or_year(*time))
        return std::nullopt;
    const auto name = tokens.rest();
    // The size has passed the digit check already, but it can still be too large for 64 bits, and
    // then the line is refused.
    const auto bytes = number(*size);
    if (!name || !bytes)
        return std::nullopt;

    ListingLine parsed;
    parsed.size = *bytes;
    parsed.name = std::string(*name);
    switch (line[0]) {
    case 'd':
        parsed.kind = sftp::EntryKind::Directory;
        break;
    case 'l':
        parsed.kind = sftp::EntryKind::Symlink;
        // Cut at the first arrow, and only for links: a file or folder whose name contains " -> "
        // keeps it whole.
        if (const auto arrow = parsed.name.find(" -> "); arrow != std::string::npos)
            parsed.name.resize(arrow);
        break;
    default:
        parsed.kind = sftp::EntryKind::File;
        break;
    }
    return parsed;
}

std::optional<ListingLine> parse_dos_line(std::string_view line) {
    Tokens tokens(line);
    const auto date = tokens.next();
    if (!date || !is_dos_date(*date))
        return std::nullopt;
    auto time = tokens.next();
    if (!time)
        return std::nullopt;
    // "11:14AM", or "11:14 AM" with the half of the day as a token of its own.
    if (time->size() > 2 && is_am_or_pm(time->substr(time->size() - 2))) {
        if (!is_dos_clock(time->substr(0, time->size() - 2)))
            return std::nullopt;
    } else {
        const auto half = tokens.next();
        if (!is_dos_clock(*time) || !half || !is_am_or_pm(*half))
            return std::nullopt;
    }
    const auto what = tokens.next();
    const auto name = tokens.rest();
    if (!what || !name)
        return std::nullopt;

    ListingLine parsed;
    parsed.name = std::string(*name);
    // The match is exact. Any other word in this column, such as "<JUNCTION>", fails the digit
    // loop below and the line is refused.
    if (*what == "<DIR>") {
        parsed.kind = sftp::EntryKind::Directory;
        return parsed;
    }
    std::string digits;
    for (const char c : *what) {
        // Grouping commas are dropped wherever they stand, so "1,234" becomes 1234. A column of
        // commas alone leaves no digits and is refused below.
        if (c == ',')
            continue;
        if (c < '0' || c > '9')
            return std::nullopt;
        digits.push_back(c);
    }
    const auto bytes = digits.empty() ? std::nullopt : number(digits);
    if (!bytes)
        return std::nullopt;
    parsed.kind = sftp::EntryKind::File;
    parsed.size = *bytes;
    return parsed;
}

namespace {

// The entry's path: the folder and the name with one "/" between them.
std::string entry_path(std::string_view folder, std::string_view name) {
    std::string path(folder);
    // The root already ends in a slash: "/" and "pub" give "/pub", while "/pub" and "a" give
    // "/pub/a".
    if (!path.ends_with('/'))
        path.push_back('/');
    return path.append(name);
}

std::string trimmed_text(std::string_view text) {
    return storage::models::optional(std::string(text)).value_or("");
}

} // namespace

Result<FtpListing> entries_from_lines(std::string_view folder, const std::vector<std::string>& lines) {
    FtpListing listing;
    for (const auto& raw : lines) {
        const std::string line = trimmed_text(raw);
        if (line.empty() || line.starts_with("total "))
            continue;
        // The order of the parsers doesn't change the outcome, since a POSIX line begins with "-",
        // "d" or "l" and a DOS line with a digit.
        auto parsed = parse_posix_line(line);
        if (!parsed)
            parsed = parse_dos_line(line);
        if (!parsed)
            continue;
        // Trimmed again because cutting off a link's target can leave blanks: "a  -> b" is cut to
        // "a " and becomes "a" here.
        const std::string name = trimmed_text(parsed->name);
        if (name.empty() || name == "." || name == "..")
            continue;
        // Tested only once a further usable entry has turned up, so skipped lines don't count and
        // a folder with exactly the limit is not marked truncated. The name beyond the limit is
        // never checked.
        if (listing.entries.size() == listing_limit) {
            listing.truncated = true;
            break;
        }
        std::string clean = TRY(sanitize_entry_name(name));
        std::optional<std::uint64_t> size;
        // Only files report a size; the number a server prints for a folder or a link is dropped.
        if (parsed->kind == sftp::EntryKind::File)
            size = parsed->size;
        std::string path = entry_path(folder, clean);
        listing.entries.push_back({std::move(clean), std::move(path), parsed->kind, size});
    }
    // Sorting comes after the cut, so a truncated listing holds the entries the server sent first,
    // not the first ones in sorted order.
    sftp::sort_entries(listing.entries);
    return listing;
}

} // namespace services::files::ftp
