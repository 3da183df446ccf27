// Download names: a plain file name inside the download folder that never overwrites a file.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "shell/downloads.h"
#include "support/temp_dir.h"

namespace {

TEST(DownloadDestination, KeepsTheFileInTheFolderAndNumbersTakenNames) {
    test_support::TempDir folder;
    for (const char* taken : {"report.pdf", "report (1).pdf", ".bashrc", "archive.tar.gz", "notes", "download"})
        std::ofstream(folder.path() / taken) << "kept";

    struct Case {
        const char* suggested;
        const char* saved_as;
    };
    // The number goes before the last extension, and a leading dot does not start one. report.pdf
    // and report (1).pdf are both taken, which leaves (2). Only the part after the last slash or
    // backslash counts; if that is empty or just dots, the name is download.
    const Case cases[] = {
        {"audit.csv", "audit.csv"},
        {"report.pdf", "report (2).pdf"},
        {".bashrc", ".bashrc (1)"},
        {"archive.tar.gz", "archive.tar (1).gz"},
        {"notes", "notes (1)"},
        {"../../etc/passwd", "passwd"},
        {"/etc/shadow", "shadow"},
        {"..\\..\\boot.ini", "boot.ini"},
        {"exports/", "download (1)"},
        {"", "download (1)"},
        {".", "download (1)"},
        {"..", "download (1)"},
        {"incident report.md", "incident report.md"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.suggested);
        // Four rows expect download (1), so asking for a name must not create or reserve it.
        EXPECT_EQ(shell::download_destination(folder.path(), c.suggested), folder.path() / c.saved_as);
    }
}

} // namespace
