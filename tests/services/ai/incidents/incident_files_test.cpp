// Incident report files: the shared folder's name rule and the Markdown writes.
#include "services/ai/incidents/incident_files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "support/temp_dir.h"

namespace {

namespace files = services::ai::incident_files;

std::string read_report(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

TEST(IncidentFilesTest, SharedFileNameRule) {
    struct Case {
        std::string filename;
        std::string extension;
        std::string expected;
    };
    const Case cases[] = {
        {"Post mortem: DB/replica", ".md", "Post-mortem--DB-replica.md"},
        {"Post mortem: DB/replica", ".pdf", "Post-mortem--DB-replica.pdf"},
        {"report.MD", ".md", "report.MD"},
        {"report.PDF", ".pdf", "report.PDF"},
        {"report.md", ".pdf", "report.md.pdf"},
        {"Störung", ".md", "St-rung.md"},          // one "-" for a two-byte character
        {"日本", ".md", "--.md"},                  // and for each three-byte one
        {"  a\\b_c-d.e  ", ".md", "a-b_c-d.e.md"}, // trimmed; "\" replaced
        {"..", ".md", "...md"},                    // no separator can come through
        {"md", ".md", "md.md"},
    };
    for (const auto& c : cases) {
        auto name = files::shared_file_name(c.filename, c.extension);
        ASSERT_TRUE(name.has_value()) << c.filename;
        EXPECT_EQ(*name, c.expected) << c.filename << " " << c.extension;
    }
    for (const char* blank : {"", "   ", "\t\n"}) {
        auto refused = files::shared_file_name(blank, ".md");
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().code, "VALIDATION");
        EXPECT_EQ(refused.error().message, "Filename is required.");
    }
}

TEST(IncidentFilesTest, ShareCreatesTheFolderAndReplacesAnEarlierFile) {
    test_support::TempDir dir;
    const auto data = dir.path() / "missing" / "app";
    auto first = files::share_markdown(data, "Post mortem: DB/replica", "# first\n");
    ASSERT_TRUE(first.has_value()) << first.error().debug();
    EXPECT_EQ(*first, data / "incident-reports" / "Post-mortem--DB-replica.md");
    auto second = files::share_markdown(data, "Post mortem: DB/replica", "# second ✓\n");
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(*second, *first);
    EXPECT_EQ(read_report(*second), "# second ✓\n");

    // A file where the folder should be: the folder cannot be created.
    const auto blocked = dir.path() / "blocked";
    std::ofstream(blocked) << "x";
    auto refused = files::share_markdown(blocked, "r", "x");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, "SETUP");
    EXPECT_TRUE(refused.error().message.starts_with("Could not create incident reports folder: "))
        << refused.error().message;
}

TEST(IncidentFilesTest, ExportWritesTheTrimmedPathAndReportsWhatFails) {
    test_support::TempDir dir;
    const auto target = dir.path() / "r.md";
    ASSERT_TRUE(files::export_markdown("  " + target.string() + "  ", "old old old").has_value());
    ASSERT_TRUE(files::export_markdown(target.string(), "new").has_value());
    EXPECT_EQ(read_report(target), "new"); // truncated, not overwritten in place

    auto blank = files::export_markdown("   ", "x");
    ASSERT_FALSE(blank.has_value());
    EXPECT_EQ(blank.error().code, "VALIDATION");
    EXPECT_EQ(blank.error().message, "Export path is required.");

    auto missing = files::export_markdown("/nonexistent-dir/r.md", "x");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().code, "SETUP");
    EXPECT_EQ(missing.error().message, "Could not write incident report: No such file or directory");
    EXPECT_FALSE(std::filesystem::exists("/nonexistent-dir"));
}

} // namespace
