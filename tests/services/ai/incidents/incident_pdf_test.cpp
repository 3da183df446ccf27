// markdown_to_pdf: the written files read back with poppler's tools and checked by qpdf.
#include "services/ai/incidents/incident_pdf.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "process/run.h"
#include "support/temp_dir.h"

namespace {

namespace pdf = services::ai::incident_pdf;

// Runs a checking tool; its standard output (a failed start or exit fails the test).
std::string pdf_tool_output(std::vector<std::string> argv) {
    const std::string shown = argv.front();
    auto output = process::run_blocking({.argv = std::move(argv)});
    EXPECT_TRUE(output.has_value()) << shown;
    if (!output)
        return {};
    EXPECT_TRUE(output->status.success()) << shown << ": " << output->err << output->out;
    return output->out;
}

// The text lines of every page, each without the indentation and trailing blanks of the layout;
// pages are split at form feeds.
std::vector<std::vector<std::string>> pdf_pages_text(const std::filesystem::path& file) {
    const std::string text = pdf_tool_output({"pdftotext", "-layout", "-enc", "UTF-8", file.string(), "-"});
    std::vector<std::vector<std::string>> pages(1);
    std::string line;
    auto finish_line = [&] {
        const auto first = line.find_first_not_of(' ');
        const auto last = line.find_last_not_of(' ');
        pages.back().push_back(first == std::string::npos ? "" : line.substr(first, last - first + 1));
        line.clear();
    };
    for (char c : text) {
        if (c == '\f') {
            if (!line.empty())
                finish_line();
            pages.emplace_back();
        } else if (c == '\n') {
            finish_line();
        } else {
            line.push_back(c);
        }
    }
    pages.pop_back(); // pdftotext ends every page, the last too, with a form feed
    for (auto& page : pages) // blank lines between the page's text and its end
        while (!page.empty() && page.back().empty())
            page.pop_back();
    return pages;
}

std::string numbered_lines(int count) {
    std::string markdown;
    for (int i = 1; i <= count; ++i)
        markdown += "line " + std::to_string(i) + "\n";
    return markdown;
}

class IncidentPdfTest : public ::testing::Test {
protected:
    std::filesystem::path write_pdf(const std::string& name, const std::string& markdown) {
        auto file = m_dir.path() / name;
        auto written = pdf::markdown_to_pdf(file.string(), markdown);
        EXPECT_TRUE(written.has_value()) << written.error().debug();
        // Every file written passes qpdf's structural check.
        const std::string check = pdf_tool_output({"qpdf", "--check", file.string()});
        EXPECT_NE(check.find("No syntax or stream encoding errors found"), std::string::npos) << check;
        return file;
    }

    test_support::TempDir m_dir;
};

TEST_F(IncidentPdfTest, DocumentPropertiesAndFont) {
    const auto file = write_pdf("props.pdf", "# Incident report\n");
    const std::string info = pdf_tool_output({"pdfinfo", file.string()});
    EXPECT_NE(info.find("Title:           Harbrek Incident Report\n"), std::string::npos) << info;
    EXPECT_NE(info.find("Page size:       595.276 x 841.89 pts (A4)\n"), std::string::npos) << info;
    EXPECT_NE(info.find("PDF version:     1.3\n"), std::string::npos) << info;
    EXPECT_NE(info.find("Pages:           1\n"), std::string::npos) << info;

    const std::string fonts = pdf_tool_output({"pdffonts", file.string()});
    // name, type, encoding, emb, sub, uni
    EXPECT_NE(fonts.find("Helvetica                            Type 1            WinAnsi          no  no  no"),
              std::string::npos)
        << fonts;
}

TEST_F(IncidentPdfTest, FiftyThreeLinesFillOnePage) {
    struct Case {
        int lines;
        std::size_t pages;
        std::size_t lines_on_last_page;
    };
    for (const Case c : {Case{0, 1, 0}, Case{1, 1, 1}, Case{53, 1, 53}, Case{54, 2, 1}, Case{107, 3, 1}}) {
        const auto file = write_pdf("count-" + std::to_string(c.lines) + ".pdf", numbered_lines(c.lines));
        const auto pages = pdf_pages_text(file);
        ASSERT_EQ(pages.size(), c.pages) << c.lines;
        EXPECT_EQ(pages.back().size(), c.lines_on_last_page) << c.lines;
        if (c.lines >= 53) {
            EXPECT_EQ(pages.front().front(), "line 1");
            EXPECT_EQ(pages.front().back(), "line 53");
        }
    }
}

TEST_F(IncidentPdfTest, TextReadsBackWrappedAndInWinAnsi) {
    std::string words;
    while (words.size() < 200)
        words += "word" + std::to_string(words.size()) + " ";
    words.resize(200);
    const std::string markdown = "## Timeline — 2 → 3 …\r\n" + words + "\r\n- [ ] `done`  \r\n";
    const auto file = write_pdf("text.pdf", markdown);
    const auto pages = pdf_pages_text(file);
    ASSERT_EQ(pages.size(), 1u);
    const auto& lines = pages.front();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "## Timeline — 2 3 …"); // "→" has no WinAnsi code
    EXPECT_EQ(lines[1] + " " + lines[2], words);    // broken after a space, nothing lost
    EXPECT_LE(lines[1].size() + 1, pdf::line_limit_bytes);
    EXPECT_EQ(lines[3], "- [ ] `done`");

    // The same Markdown with line feeds only reads the same.
    std::string unix_markdown = markdown;
    std::erase(unix_markdown, '\r');
    EXPECT_EQ(pdf_pages_text(write_pdf("text-lf.pdf", unix_markdown)), pages);
}

TEST(IncidentPdfLinesTest, LongLinesWrapAtSpacesOrCharacterBoundaries) {
    const std::string x110(110, 'x');
    const std::string e55 = [] {
        std::string text;
        for (int i = 0; i < 55; ++i)
            text += "é";
        return text;
    }();
    struct Case {
        std::string markdown;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"", {}},
        {"\n", {""}},
        {"a\r\n\r\nb", {"a", "", "b"}},
        {"a\rb\n", {"a\rb"}},            // a lone carriage return is not a line end
        {x110, {x110}},                  // exactly at the limit: whole
        {x110 + "y", {x110, "y"}},       // no space: cut at the limit
        {"x" + e55, {"x" + e55.substr(0, 108), "é"}}, // 111 bytes: the cut falls before "é"
        {"ab " + x110, {"ab ", x110}},   // broken after the last space within the limit
        {std::string(109, 'x') + " y", {std::string(109, 'x') + " ", "y"}},
        // The space past the limit starts the next piece, which then breaks right after it.
        {x110 + " " + x110, {x110, " ", x110}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pdf::listing_lines(c.markdown), c.lines) << c.markdown;
}

TEST(IncidentPdfLinesTest, WinAnsiMapping) {
    EXPECT_EQ(pdf::to_win_ansi("Störung — 5 € … “q” ™"), "St\xF6rung \x97 5 \x80 \x85 \x93q\x94 \x99");
    EXPECT_EQ(pdf::to_win_ansi("a→b 日本 \xC2\x85 \xFF c"), "ab    c"); // unmapped, C1 and stray bytes dropped
}

TEST(IncidentPdfLinesTest, RefusedPathsAndUnwritableFiles) {
    struct Case {
        std::string path;
        std::string code;
        std::string message;
    };
    const Case cases[] = {
        {"   ", "VALIDATION", "PDF path is required."},
        {"/tmp/report.md", "VALIDATION", "PDF export path must end with .pdf"},
        {"/nonexistent-dir/r.pdf", "SETUP", "Could not create PDF file: No such file or directory"},
    };
    for (const auto& c : cases) {
        auto refused = pdf::markdown_to_pdf(c.path, "x");
        ASSERT_FALSE(refused.has_value()) << c.path;
        EXPECT_EQ(refused.error().code, c.code) << c.path;
        EXPECT_EQ(refused.error().message, c.message) << c.path;
    }
    test_support::TempDir dir;
    EXPECT_TRUE(pdf::markdown_to_pdf(" " + (dir.path() / "UPPER.PDF").string() + " ", "x").has_value());
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "UPPER.PDF"));
}

} // namespace
