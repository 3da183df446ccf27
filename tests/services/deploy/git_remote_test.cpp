// The live revision probe's pure parts: the command text the server's shell gets and how the
// one-shot answer reads.
#include <gtest/gtest.h>

#include "services/deploy/git_remote.h"

namespace {

using services::deploy::git_remote::build_probe_command;
using services::deploy::git_remote::revision_from_reply;
using services::deploy::model::RemoteRevision;
using services::deploy::model::RemoteRevisionSource;
using services::ssh::model::ExecResult;

// Nothing is expanded between single quotes in a POSIX shell, so the quote itself is the one
// character that needs work. It becomes '\'' : close the quoting, add an escaped quote, open it
// again.
TEST(GitRemoteProbe, TheRemotePathIsOneSingleQuotedWord) {
    EXPECT_EQ(build_probe_command("/srv/it's"), "git -C '/srv/it'\\''s' rev-parse HEAD 2>/dev/null");
    // The blank, the semicolon and $(x) need no escape of their own: inside the quotes they stay
    // plain text, so the path cannot split into words or start a second command.
    EXPECT_EQ(build_probe_command("/srv/a b;$(x)"), "git -C '/srv/a b;$(x)' rev-parse HEAD 2>/dev/null");
}

// Blank stdout with exit 0, or exit 128 with both streams empty, reads as no repository. Any other
// non-zero exit in the table is reported by number, with stripped stderr appended if there is
// some, and stdout such as "HEAD" is then ignored. A missing exit status does not spoil a
// revision.
TEST(GitRemoteProbe, TheAnswerReadsAsRevisionOrTheReasonThereIsNone) {
    // Forty hex digits, as git prints a SHA-1, but the shape is not required: the last row accepts
    // "ab" plus a bad byte, which turns into U+FFFD.
    const std::string head = "0123456789abcdef0123456789abcdef01234567";
    const struct {
        const char* name;
        ExecResult reply;
        // On success the last field carries a note, and truncation wins over stderr text there.
        RemoteRevision expected;
    } cases[] = {
        {"revision", {.stdout_bytes = head + "\n", .exit_status = 0}, {head, RemoteRevisionSource::Probe, 50, std::nullopt}},
        {"no exit status",
         {.stdout_bytes = "  " + head + "\r\n", .exit_status = std::nullopt},
         {head, RemoteRevisionSource::Probe, 50, std::nullopt}},
        {"truncated",
         {.stdout_bytes = head, .stderr_bytes = "warn", .exit_status = 0, .truncated = true},
         {head, RemoteRevisionSource::Probe, 50, "Output was truncated."}},
        {"stderr note",
         {.stdout_bytes = head, .stderr_bytes = " warning: x \n", .exit_status = 0},
         {head, RemoteRevisionSource::Probe, 50, "warning: x"}},
        {"not a repository",
         {.stdout_bytes = " \n", .exit_status = 0},
         {std::nullopt, RemoteRevisionSource::Unavailable, 50, "Remote path is not a Git repository."}},
        {"outside any repository",
         {.exit_status = 128},
         {std::nullopt, RemoteRevisionSource::Unavailable, 50, "Remote path is not a Git repository."}},
        {"exit without stderr",
         {.stdout_bytes = "HEAD\n", .exit_status = 128},
         {std::nullopt, RemoteRevisionSource::Unavailable, 50, "git exited with status 128"}},
        {"exit with stderr",
         {.stderr_bytes = "sh: git: not found\n", .exit_status = 127},
         {std::nullopt, RemoteRevisionSource::Unavailable, 50, "git exited with status 127: sh: git: not found"}},
        {"invalid bytes", {.stdout_bytes = "ab\xff", .exit_status = 0}, {"ab\uFFFD", RemoteRevisionSource::Probe, 50, std::nullopt}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The 50 passed here must come back as the third field of each expected value, with or
        // without a revision.
        EXPECT_EQ(revision_from_reply(c.reply, 50), c.expected);
    }
}

} // namespace
