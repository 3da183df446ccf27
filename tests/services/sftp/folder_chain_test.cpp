// The one remote folder-chain walk and the upload texts of its two callers against a real sshd:
// the file manager refuses anything but a folder in the chain and reports the server's text, a
// session's upload accepts whatever stands in the chain and reports the SFTP status name.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "services/files/sftp_tree.h"
#include "services/sftp/connection.h"
#include "services/sftp/sftp_test_host.h"
#include "services/ssh/upload_job.h"
#include "support/files.h"

namespace {

namespace fs = std::filesystem;
using services::sftp::SftpConnection;
using services::ssh::model::SftpUploadReport;
using services::ssh::model::SftpUploadRequest;

class FolderChainTest : public test_support::SftpHostTest {
protected:
    FolderChainTest() {
        // Owned by root and closed to the server's login user.
        fs::create_directories(remote("locked"));
        fs::permissions(remote("locked"), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                              fs::perms::others_read | fs::perms::others_exec);
        test_support::write_file(remote("a-file"), "f");
        test_support::write_file(remote("locked/read-only.txt"), "old");
        test_support::write_file(m_source.path() / "read-only.txt", "new");
    }

    Result<void> ensure(const std::string& path) {
        auto work = [=](SftpConnection& connection) { return services::files::ensure_sftp_dir(connection, path); };
        return on_host(work);
    }

    Result<SftpUploadReport> deploy(const std::string& remote_dir) {
        Result<SftpUploadReport> report = std::unexpected(AppError::setup("not run"));
        const SftpUploadRequest request{m_source.path(), remote_dir, {}};
        auto work = [&](SftpConnection& connection) -> Result<void> {
            report = services::ssh::client::upload_tree(connection, request);
            return {};
        };
        EXPECT_TRUE(on_host(work));
        return report;
    }

    test_support::TempDir m_source;
};

TEST_F(FolderChainTest, TheFileManagerNamesTheFolderAndGivesTheServersText) {
    ASSERT_TRUE(ensure(remote("made/on/the/way")));
    EXPECT_TRUE(fs::is_directory(remote("made/on/the/way")));
    ASSERT_TRUE(ensure(remote("made/on")));

    const auto refused = ensure(remote("locked/new/deeper"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "SETUP");
    // The text of the STAT that found nothing after the refused MKDIR, not the MKDIR's status.
    const std::string prefix = "Could not create remote folder " + remote("locked/new") + ": ";
    EXPECT_TRUE(refused.error().message.starts_with(prefix)) << refused.error().message;
    EXPECT_NE(refused.error().message, prefix + "Permission denied");

    EXPECT_EQ(ensure(remote("a-file/below")).error(),
              AppError::setup(remote("a-file") + " exists and is not a folder."));
}

TEST_F(FolderChainTest, ASessionsUploadGivesTheStatusNameAndLetsTheServerRefuseWhatStandsInTheWay) {
    struct Case {
        std::string label;
        std::string remote_dir;
        AppError error;
    };
    const Case cases[] = {
        {"a folder closed to the user", remote("locked/new"),
         AppError::conflict("Could not create remote directory " + remote("locked/new") + ": Permission denied")},
        // The file passes as part of the chain; the folder below it cannot be made.
        {"a file in the chain", remote("a-file/below"),
         AppError::conflict("Could not create remote directory " + remote("a-file/below") +
                            ": No such file or directory")},
        {"a file the user may not replace", remote("locked"),
         AppError::conflict("Could not open remote file " + remote("locked/read-only.txt") + ": Permission denied")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto report = deploy(c.remote_dir);
        ASSERT_FALSE(report);
        EXPECT_EQ(report.error(), c.error) << report.error().message;
    }
    EXPECT_EQ(test_support::read_file(remote("locked/read-only.txt")), "old");

    const auto copied = deploy(remote("fresh/chain/"));
    ASSERT_TRUE(copied) << copied.error().message;
    EXPECT_EQ(*copied, (SftpUploadReport{1, 3}));
    EXPECT_EQ(test_support::read_file(remote("fresh/chain/read-only.txt")), "new");
}

} // namespace
