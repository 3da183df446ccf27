// The incident report file commands through harbrek-driver, writing into a private data directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "process/run.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "json/json.h"

namespace {

using namespace std::chrono_literals;
using test_support::ChildProcess;

// Runs the report commands in a driver of its own for each test and then looks at the files they
// leave on disk. Share and PDF export take a file name, write into the reports folder and answer
// with the path, while plain export takes a full path and answers null. SetUp must see the
// database ready before the first call, and TearDown expects a clean exit.
class AiIncidentDriverTest : public ::testing::Test {
protected:
    // The driver is built in the initializer list from the directory's path, so m_dir has to stay
    // declared before m_driver.
    AiIncidentDriverTest()
        : m_driver(test_support::ChildOptions{
              {HARBREK_DRIVER_BINARY}, {{"XDG_DATA_HOME", m_dir.path().string()}}, {"HARBREK_LOG", "NO_COLOR"}}) {}

    // The wait is here and not in the constructor because a fatal assertion needs a function
    // returning void. If it fails, the test body is skipped.
    void SetUp() override { ASSERT_TRUE(m_driver.wait_stderr_containing("local database initialized", 20s)); }

    void TearDown() override {
        m_driver.write_line(R"({"cmd":"__exit"})");
        EXPECT_EQ(m_driver.wait_exit(10s).value_or(-1), 0);
    }

    // The answer line of one call, as JSON.
    json::Value call(const std::string& cmd, const std::string& args) {
        m_driver.write_line(R"({"id":1,"cmd":")" + cmd + R"(","args":)" + args + "}");
        const std::string line = m_driver.next_stdout_line(20s).value_or("<no answer>");
        auto answer = json::parse(line);
        EXPECT_TRUE(answer.has_value()) << line;
        // An unreadable line has already failed the test by now; the empty value only gives the
        // caller something to look into.
        return answer ? *answer : json::Value{};
    }

    std::filesystem::path reports() const {
        return m_dir.path() / "com.harbrekterminal.desktop" / "incident-reports";
    }

    test_support::TempDir m_dir;
    ChildProcess m_driver;
};

TEST_F(AiIncidentDriverTest, ShareWritesIntoTheReportsFolder) {
    struct Case {
        std::string filename;
        std::string file;
    };
    // Blanks, the colon and the slash each become a hyphen, so ": " turns into "--". The "ö"
    // becomes one hyphen although it is two bytes in UTF-8. The ending .md is added unless the
    // name has it in either letter case, as "report.MD" shows.
    for (const Case& c : {Case{"Post mortem: DB/replica", "Post-mortem--DB-replica.md"},
                          Case{"report.MD", "report.MD"}, Case{"Störung", "St-rung.md"}}) {
        auto answer = call("ai_incident_report_share", json::Value{{"markdown", "# x\n"}, {"filename", c.filename}}.dump());
        ASSERT_TRUE(answer["ok"].is_string()) << answer.dump();
        const std::string path = answer["ok"].get<std::string>();
        EXPECT_TRUE(path.ends_with("incident-reports/" + c.file)) << path;
        std::ifstream in(path);
        std::stringstream content;
        content << in.rdbuf();
        EXPECT_EQ(content.str(), "# x\n") << path;
    }
    // The answer was parsed and dumped again, which sorts its keys: err stands before id here,
    // while the driver's own line begins with id.
    EXPECT_EQ(call("ai_incident_report_share", R"({"markdown":"x","filename":"   "})").dump(),
              R"({"err":{"code":"VALIDATION","message":"Filename is required."},"id":1})");
}

TEST_F(AiIncidentDriverTest, PdfExportAppendsTheExtension) {
    // One line more than the 53 that fit on a page, so the report must run to a second page.
    std::string markdown;
    for (int i = 0; i < 54; ++i)
        markdown += "line\n";
    auto answer = call("ai_incident_report_export_pdf", json::Value{{"markdown", markdown}, {"filename", "report.md"}}.dump());
    ASSERT_TRUE(answer["ok"].is_string()) << answer.dump();
    const std::filesystem::path path = answer["ok"].get<std::string>();
    // The ending is appended and does not replace the one in the name: "report.md" becomes
    // "report.md.pdf".
    EXPECT_EQ(path.filename(), "report.md.pdf");
    // Compares the folders on disk rather than the spelling of their paths.
    EXPECT_TRUE(std::filesystem::equivalent(path.parent_path(), reports()));
    std::ifstream in(path, std::ios::binary);
    std::string head(8, '\0');
    in.read(head.data(), 8);
    EXPECT_EQ(head, "%PDF-1.3");
    // The page count comes from the external pdfinfo tool, so the machine running the test needs
    // it installed.
    auto info = process::run_blocking({.argv = {"pdfinfo", path.string()}});
    ASSERT_TRUE(info.has_value());
    EXPECT_NE(info->out.find("Pages:           2\n"), std::string::npos) << info->out; // 53 lines a page
}

TEST_F(AiIncidentDriverTest, ExportWritesTheChosenPath) {
    const auto target = m_dir.path() / "chosen.md";
    EXPECT_EQ(call("ai_incident_report_export", json::Value{{"path", target.string()}, {"markdown", "# r"}}.dump()).dump(),
              R"({"id":1,"ok":null})");
    EXPECT_TRUE(std::filesystem::exists(target));
    // The parent folder does not exist and export does not create it. Only the start of the
    // message is compared, and the reason after it is left open.
    auto refused = call("ai_incident_report_export", R"({"path":"/nonexistent-dir/r.md","markdown":"x"})");
    EXPECT_EQ(refused["err"]["code"], "SETUP") << refused.dump();
    EXPECT_TRUE(refused["err"]["message"].get<std::string>().starts_with("Could not write incident report: "))
        << refused.dump();
    EXPECT_FALSE(std::filesystem::exists(reports())); // export never touches the shared folder
}

} // namespace
