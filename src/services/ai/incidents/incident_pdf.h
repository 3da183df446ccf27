// The PDF form of an incident report: a plain A4 listing of the Markdown source, one text line
// per source line (wrapped at 110 bytes), in the built-in Helvetica with WinAnsiEncoding.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "error/result.h"

namespace services::ai::incident_pdf {

// Longest piece of a source line written as one PDF line, in UTF-8 bytes.
inline constexpr std::size_t line_limit_bytes = 110;
// Lines on one page (baselines 280 mm down to 20 mm, 5 mm apart).
inline constexpr int lines_per_page = 53;

// The text as Windows-1252 (WinAnsiEncoding) bytes: ASCII and Latin-1 as they are, the
// typographic characters of 0x80-0x9F ("—", "…", "€", ...) mapped; every other character, NUL
// and the C1 controls are left out, as are bytes that are not UTF-8.
std::string to_win_ansi(std::string_view utf8);

// The Markdown's lines: split at line feeds, a carriage return before one removed, a final line
// without a line feed kept, none for an empty text; each line longer than 110 bytes continues as
// further lines of at most 110 bytes, broken after the last space within the limit, else at the
// last character boundary within it.
std::vector<std::string> listing_lines(std::string_view markdown);

// Writes the PDF (version 1.3, title "Harbrek Incident Report") to the trimmed path, which must
// end with ".pdf" (any case). VALIDATION "PDF path is required." / "PDF export path must end with
// .pdf"; SETUP "PDF font error: ", "Could not create PDF file: ", "Could not write PDF: " followed by
// the writer's or the system's text. Synchronous: it blocks the caller while it writes.
Result<void> markdown_to_pdf(std::string_view path, std::string_view markdown);

} // namespace services::ai::incident_pdf
