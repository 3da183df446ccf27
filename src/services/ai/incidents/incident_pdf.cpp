// markdown_to_pdf through libharu: the document is built in memory, then saved into the opened
// file through an 8 KiB buffer.
#include "services/ai/incidents/incident_pdf.h"

#include <fcntl.h>
#include <unistd.h>

#include <hpdf.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "runtime/system_text.h"
#include "runtime/unique_fd.h"
#include "storage/models/common.h"

namespace services::ai::incident_pdf {

namespace {

// Turns Markdown into a paged PDF listing without interpreting its markup. markdown_to_pdf checks
// the path, has listing_lines cut the text into short UTF-8 pieces, converts each with to_win_ansi
// and draws it on a page held in memory. Splitting comes before conversion, so the line limit
// counts UTF-8 bytes, not the bytes that reach the page. libharu errors gather in one WriterError
// that is checked after drawing, and the target file is opened only after that check. The finished
// document then goes from libharu's memory stream to the file in chunks.
constexpr const char* document_title = "Harbrek Incident Report";
constexpr double points_per_mm = 2.834646;
// At the scale above this is 15 mm: 15 * 2.834646 = 42.51969.
constexpr double left_edge_pt = 42.51969;
// Baselines run from 280 down to 20 in steps of 5, so a page takes (280 - 20) / 5 + 1 = 53 lines.
// lines_per_page in the header states the same number and must follow a change here.
constexpr double first_baseline_mm = 280.0;
constexpr double lowest_baseline_mm = 20.0;
constexpr double line_step_mm = 5.0;
constexpr double font_size_pt = 10.0;
constexpr std::size_t save_buffer_bytes = 8192;

// The WinAnsiEncoding bytes 0x80-0x9F and the characters they stand for (five are unassigned).
constexpr std::array<std::pair<char32_t, unsigned char>, 27> win_ansi_specials{{
    {U'\u20AC', 0x80}, {U'\u201A', 0x82}, {U'\u0192', 0x83}, {U'\u201E', 0x84}, {U'\u2026', 0x85},
    {U'\u2020', 0x86}, {U'\u2021', 0x87}, {U'\u02C6', 0x88}, {U'\u2030', 0x89}, {U'\u0160', 0x8A},
    {U'\u2039', 0x8B}, {U'\u0152', 0x8C}, {U'\u017D', 0x8E}, {U'\u2018', 0x91}, {U'\u2019', 0x92},
    {U'\u201C', 0x93}, {U'\u201D', 0x94}, {U'\u2022', 0x95}, {U'\u2013', 0x96}, {U'\u2014', 0x97},
    {U'\u02DC', 0x98}, {U'\u2122', 0x99}, {U'\u0161', 0x9A}, {U'\u203A', 0x9B}, {U'\u0153', 0x9C},
    {U'\u017E', 0x9E}, {U'\u0178', 0x9F},
}};

bool is_continuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// Decodes the character at text[at]; its length in bytes is stored in length (1 for a byte that is
// not UTF-8, with the value 0xFFFFFFFF).
char32_t decode_at(std::string_view text, std::size_t at, std::size_t& length) {
    constexpr char32_t invalid = 0xFFFFFFFF;
    const auto lead = static_cast<unsigned char>(text[at]);
    // Set before the first return, so that a caller stepping by length moves on one byte after a
    // bad one and cannot stall.
    length = 1;
    std::size_t count = 0;
    char32_t value = 0;
    if (lead < 0x80)
        return lead;
    if ((lead & 0xE0) == 0xC0) {
        count = 2;
        value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        count = 3;
        value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        count = 4;
        value = lead & 0x07;
    } else {
        return invalid;
    }
    // A sequence cut off by the end of the text counts as invalid; without this test the loop
    // below would read past the view.
    if (at + count > text.size())
        return invalid;
    for (std::size_t i = 1; i < count; ++i) {
        const auto byte = static_cast<unsigned char>(text[at + i]);
        if (!is_continuation(byte))
            return invalid;
        // Each continuation byte adds six bits. For E2 82 AC the lead leaves 2, then 2 * 64 + 2 =
        // 130, then 130 * 64 + 44 = 8364, which is U+20AC.
        value = (value << 6) | (byte & 0x3F);
    }
    length = count;
    return value;
}

// Splits one source line into pieces of at most line_limit_bytes.
void append_wrapped(std::string_view line, std::vector<std::string>& lines) {
    while (line.size() > line_limit_bytes) {
        std::size_t cut = 0;
        if (const auto space = line.substr(0, line_limit_bytes).rfind(' '); space != std::string_view::npos) {
            // The space stays at the end of the piece, so the pieces joined together give back the
            // source line. With the last space in reach at index 100, the first piece is 101 bytes
            // long.
            cut = space + 1;
        } else {
            cut = line_limit_bytes;
            // Backs up until the next piece would start on a character's first byte. Reading
            // line[cut] is in range because the loop condition guarantees more than
            // line_limit_bytes bytes.
            while (cut > 0 && is_continuation(static_cast<unsigned char>(line[cut])))
                --cut;
            // A cut of zero would remove nothing from the line and the outer loop would never end.
            if (cut == 0) // no character starts within the limit: text that is not UTF-8
                cut = line_limit_bytes;
        }
        lines.emplace_back(line.substr(0, cut));
        line.remove_prefix(cut);
    }
    // Also runs for an empty line, which is how blank source lines keep their place in the
    // listing.
    lines.emplace_back(line);
}

// Collects the first libharu error of a document.
struct WriterError {
    HPDF_STATUS code = HPDF_OK;
    HPDF_STATUS detail = 0;

    std::string text() const {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "libharu error 0x%04X (detail %u)", static_cast<unsigned>(code),
                      static_cast<unsigned>(detail));
        return buffer;
    }
};

// Called back from libharu's C code, so it must not throw. Only the first error is kept, because
// later calls on a document that has already failed may report mere consequences.
void record_error(HPDF_STATUS code, HPDF_STATUS detail, void* user_data) noexcept {
    auto* error = static_cast<WriterError*>(user_data);
    if (error->code == HPDF_OK) {
        error->code = code;
        error->detail = detail;
    }
}

// Pages and fonts belong to the document, so this one call releases them too, and the handles must
// not be used afterwards.
struct DocFree {
    void operator()(HPDF_Doc doc) const noexcept { HPDF_Free(doc); }
};
using Document = std::unique_ptr<std::remove_pointer_t<HPDF_Doc>, DocFree>;

bool ends_with_pdf(std::string_view path) {
    if (path.size() < 4)
        return false;
    auto tail = path.substr(path.size() - 4);
    // Setting bit 0x20 turns an ASCII capital into its small letter: 'P' is 0x50 and becomes 0x70,
    // 'p'.
    return tail[0] == '.' && (tail[1] | 0x20) == 'p' && (tail[2] | 0x20) == 'd' && (tail[3] | 0x20) == 'f';
}

HPDF_Page add_a4_page(HPDF_Doc doc) {
    HPDF_Page page = HPDF_AddPage(doc);
    if (page)
        HPDF_Page_SetSize(page, HPDF_PAGE_SIZE_A4, HPDF_PAGE_PORTRAIT);
    return page;
}

// Writes every byte; false with errno set on failure.
bool write_all(int fd, const unsigned char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // write may accept fewer bytes than asked: if 5000 of 8192 are taken, the next round sends
        // the remaining 3192.
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

} // namespace

std::string to_win_ansi(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t at = 0; at < utf8.size();) {
        std::size_t length = 1;
        const char32_t c = decode_at(utf8, at, length);
        at += length;
        // In these two ranges the code point equals the output byte: C3 A9 decodes to 0xE9 and is
        // stored as 0xE9. NUL is excluded because the result is later passed on as a C string.
        if ((c >= 0x01 && c < 0x80) || (c >= 0xA0 && c <= 0xFF)) {
            out.push_back(static_cast<char>(c));
            continue;
        }
        for (const auto& [code_point, byte] : win_ansi_specials) {
            if (code_point == c) {
                out.push_back(static_cast<char>(byte));
                break;
            }
        }
    }
    return out;
}

std::vector<std::string> listing_lines(std::string_view markdown) {
    std::vector<std::string> lines;
    while (!markdown.empty()) {
        const auto end = markdown.find('\n');
        std::string_view line = markdown.substr(0, end);
        if (end != std::string_view::npos && line.ends_with('\r'))
            line.remove_suffix(1);
        append_wrapped(line, lines);
        // A text ending in a line feed leaves the loop through its condition instead, so "a\n"
        // gives one line and not an extra empty one.
        if (end == std::string_view::npos)
            break;
        markdown.remove_prefix(end + 1);
    }
    return lines;
}

Result<void> markdown_to_pdf(std::string_view path, std::string_view markdown) {
    const std::string_view trimmed = storage::models::trim(path);
    if (trimmed.empty())
        return std::unexpected(AppError::validation("PDF path is required."));
    if (!ends_with_pdf(trimmed))
        return std::unexpected(AppError::validation("PDF export path must end with .pdf"));

    // libharu writes PDF 1.3 unless a feature needs more; none used here does (no layers either).
    WriterError error;
    // The document keeps a pointer to error for its callbacks; error is declared first and so is
    // destroyed after it.
    Document doc(HPDF_New(record_error, &error));
    if (!doc)
        return std::unexpected(AppError::setup("Could not write PDF: could not create the document"));
    HPDF_SetInfoAttr(doc.get(), HPDF_INFO_TITLE, document_title);
    HPDF_Page page = add_a4_page(doc.get());
    HPDF_Font font = HPDF_GetFont(doc.get(), "Helvetica", "WinAnsiEncoding");
    if (!font)
        return std::unexpected(AppError::setup("PDF font error: " + error.text()));

    double baseline_mm = first_baseline_mm;
    for (const auto& line : listing_lines(markdown)) {
        // Tested before drawing, so a new page starts only when a line needs it: 53 lines fill one
        // page and the 54th, due at 15 mm, opens the next.
        if (baseline_mm < lowest_baseline_mm) {
            page = add_a4_page(doc.get());
            baseline_mm = first_baseline_mm;
        }
        const std::string text = to_win_ansi(line);
        HPDF_Page_BeginText(page);
        HPDF_Page_SetFontAndSize(page, font, font_size_pt);
        // Beginning a text object resets the text position, so this offset counts from the page's
        // lower left corner and not from the previous line.
        HPDF_Page_MoveTextPos(page, left_edge_pt, baseline_mm * points_per_mm);
        HPDF_Page_ShowText(page, text.c_str());
        HPDF_Page_EndText(page);
        baseline_mm -= line_step_mm;
    }
    // Results of the drawing calls are not looked at one by one; the callback has recorded the
    // first failure. Checking before the open below keeps an existing file from being truncated
    // for a document that could not be drawn.
    if (error.code != HPDF_OK)
        return std::unexpected(AppError::setup("Could not write PDF: " + error.text()));

    // A path the system would read cut short names no file there is.
    if (!runtime::fits_c_string(trimmed))
        return std::unexpected(AppError::setup(std::string("Could not create PDF file: ") + std::strerror(ENOENT)));
    runtime::UniqueFd file(::open(std::string(trimmed).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!file)
        return std::unexpected(AppError::setup(std::string("Could not create PDF file: ") + std::strerror(errno)));
    if (HPDF_SaveToStream(doc.get()) != HPDF_OK)
        return std::unexpected(AppError::setup("Could not write PDF: " + error.text()));
    HPDF_ResetStream(doc.get());
    std::array<unsigned char, save_buffer_bytes> buffer{};
    for (;;) {
        // size goes in as the buffer's capacity and comes back as the bytes read, so it must be
        // set again each round.
        HPDF_UINT32 size = buffer.size();
        const HPDF_STATUS status = HPDF_ReadFromStream(doc.get(), buffer.data(), &size);
        // Written before the status is examined, because the read that reports the end of the
        // stream can still deliver the last bytes.
        if (size > 0 && !write_all(file.get(), buffer.data(), size))
            return std::unexpected(AppError::setup(std::string("Could not write PDF: ") + std::strerror(errno)));
        if (status == HPDF_STREAM_EOF)
            break;
        if (status != HPDF_OK)
            return std::unexpected(AppError::setup("Could not write PDF: " + error.text()));
    }
    return {};
}

} // namespace services::ai::incident_pdf
