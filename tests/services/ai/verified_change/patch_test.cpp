// The vetting of an agent's patch: what is refused and with which message, what passes and the
// files it changes, and the normalised text handed on to git.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/ai/verified_change/patch.h"

namespace {

using namespace services::ai::verified_change;

// A patch as `git diff` writes the edit of one line of the file.
std::string one_line_edit(const std::string& path, const std::string& added = "new") {
    return "diff --git a/" + path + " b/" + path + "\nindex 3b18e51..bd9dbf5 100644\n--- a/" + path + "\n+++ b/" +
           path + "\n@@ -1 +1 @@\n-old\n+" + added + "\n";
}

// An edit of README.md of exactly `count` characters once trimmed, its added line (after the ASCII
// `start`) padded with "é", two bytes each.
std::string edit_of_characters(std::size_t count, const std::string& start = "") {
    std::string patch = one_line_edit("README.md", start);
    patch.pop_back();
    const std::size_t padding = count - patch.size();
    for (std::size_t index = 0; index < padding; ++index)
        patch += "\u00e9";
    return patch + "\n";
}

std::string edits_of_files(int count) {
    std::string patch;
    for (int index = 0; index < count; ++index)
        patch += one_line_edit("f" + std::to_string(index) + ".txt");
    return patch;
}

// The first refusal of normalize_patch then extract_changed_files, or the files.
Result<std::vector<std::string>> vetted_files(std::string_view patch) {
    auto normalized = normalize_patch(patch);
    if (!normalized)
        return std::unexpected(std::move(normalized).error());
    return extract_changed_files(*normalized);
}

TEST(VerifiedPatchTest, EachPatchIsRefusedWithItsMessageOrGivesItsFiles) {
    const std::string secret_message =
        "The proposed patch appears to contain a credential or secret. Remove it before review.";
    const std::string unsafe_path = "The patch contains an unsafe or repository-internal path.";
    const std::string malformed_path = "The patch contains an unsupported or malformed file path.";
    const std::string binary = "Binary patches are not supported in verified change runs.";
    std::vector<std::string> fifty;
    for (int index = 0; index < 50; ++index)
        fifty.push_back("f" + std::to_string(index) + ".txt");

    struct Case {
        const char* name;
        std::string patch;
        // Refused: the code and message; passed: the files.
        std::string_view code;
        std::string message;
        std::vector<std::string> files;
    } cases[] = {
        {"blank lines only", "\n  \n\t\r\n\n", "VALIDATION", "The agent did not provide a patch.", {}},
        {"128,001 characters, a secret among them (the size is checked first)",
         edit_of_characters(128'001, "password=hunter22 "),
         "VALIDATION",
         "The proposed patch exceeds the 128000 character review limit.",
         {}},
        {"128,000 characters of two bytes each", edit_of_characters(128'000), "", "", {"README.md"}},
        {"a password in an added line, a malformed path after it",
         one_line_edit("README.md", "password=hunter22") + "--- README.md\n",
         "FORBIDDEN",
         secret_message,
         {}},
        {"a redaction marker", one_line_edit("README.md", "[redacted:ssh_password]"), "FORBIDDEN", secret_message, {}},
        {"GIT binary patch",
         "diff --git a/logo.png b/logo.png\nindex 1b2c3d4..5e6f7a8 100644\nGIT binary patch\nliteral 4\n"
         "LcmZ?d00001\n",
         "VALIDATION",
         binary,
         {}},
        {"Binary files",
         "diff --git a/logo.png b/logo.png\nindex 1b2c3d4..5e6f7a8 100644\n"
         "Binary files a/logo.png and b/logo.png differ\n",
         "VALIDATION",
         binary,
         {}},
        {"a new symbolic link",
         "diff --git a/link b/link\nnew file mode 120000\nindex 0000000..3b18e51\n--- /dev/null\n+++ b/link\n"
         "@@ -0,0 +1 @@\n+README.md\n\\ No newline at end of file\n",
         "VALIDATION",
         "Symbolic-link changes are not supported in verified change runs.",
         {}},
        {"--- without a/",
         "diff --git a/README.md b/README.md\n--- README.md\n+++ b/README.md\n@@ -1 +1 @@\n-old\n+new\n",
         "VALIDATION",
         malformed_path,
         {}},
        {"+++ with a/",
         "diff --git a/README.md b/README.md\n--- a/README.md\n+++ a/README.md\n",
         "VALIDATION",
         malformed_path,
         {}},
        {"a removed line that began with \"-- \"",
         "diff --git a/x.sql b/x.sql\n--- a/x.sql\n+++ b/x.sql\n@@ -1 +1 @@\n--- old comment\n+new\n",
         "VALIDATION",
         malformed_path,
         {}},
        {"a quoted path",
         "diff --git \"a/my\\tfile\" \"b/my\\tfile\"\n--- \"a/my\\tfile\"\n+++ \"b/my\\tfile\"\n",
         "VALIDATION",
         malformed_path,
         {}},
        {"rename to ../outside",
         "diff --git a/docs/old.md b/docs/old.md\nsimilarity index 100%\nrename from docs/old.md\n"
         "rename to ../outside\n",
         "FORBIDDEN",
         unsafe_path,
         {}},
        {"copy from /etc/passwd",
         "diff --git a/passwd b/passwd\nsimilarity index 100%\ncopy from /etc/passwd\ncopy to passwd\n",
         "FORBIDDEN",
         unsafe_path,
         {}},
        {"sub/.git/config", one_line_edit("sub/.git/config"), "FORBIDDEN", unsafe_path, {}},
        {"a backslash", one_line_edit("a\\b"), "FORBIDDEN", unsafe_path, {}},
        {"./a", one_line_edit("./a"), "FORBIDDEN", unsafe_path, {}},
        {"a header alone naming ../run.sh",
         "diff --git a/../run.sh b/../run.sh\nold mode 100644\nnew mode 100755\n",
         "FORBIDDEN",
         unsafe_path,
         {}},
        {"a header whose path has a space",
         "diff --git a/my file.txt b/my file.txt\nnew file mode 100644\nindex 0000000..e69de29\n",
         "VALIDATION",
         "The patch contains an unsupported diff header.",
         {}},
        {"a header without b/",
         "diff --git a/x.txt c/x.txt\nold mode 100644\nnew mode 100755\n",
         "VALIDATION",
         "The patch contains an unsupported diff header.",
         {}},
        {"no diff --git line",
         "--- a/README.md\n+++ b/README.md\n@@ -1 +1 @@\n-old\n+new\n",
         "VALIDATION",
         "Use a standard unified Git diff beginning with `diff --git`.",
         {}},
        {"a link's target changed, its mode kept",
         "diff --git a/link b/link\nindex 1111111..2222222 120000\n--- a/link\n+++ b/link\n@@ -1 +1 @@\n-a\n+b\n",
         "VALIDATION",
         "Symbolic-link changes are not supported in verified change runs.",
         {}},
        {"sections without a header after a git one: every file git would write",
         one_line_edit("README.md") + "Index: main.c\n--- a/main.c\n+++ b/main.c\n@@ -1 +1 @@\n-old\n+new\n" +
             "--- a/gone.txt\n+++ /dev/null\n@@ -1 +0,0 @@\n-old\n",
         "",
         "",
         {"README.md", "main.c", "gone.txt"}},
        {"a header-less section naming an unsafe path",
         one_line_edit("README.md") + "--- a/x\n+++ b/../x\n@@ -1 +1 @@\n-old\n+new\n",
         "FORBIDDEN",
         unsafe_path,
         {}},
        {"51 files", edits_of_files(51), "VALIDATION", "A verified change may touch at most 50 files.", {}},
        {"50 files, one of them twice", edits_of_files(50) + one_line_edit("f0.txt"), "", "", fifty},
        {"a/./b and a//b/",
         "diff --git a/a/./b b/a//b/\n--- a/a/./b\n+++ b/a//b/\n@@ -1 +1 @@\n-old\n+new\n",
         "",
         "",
         {"a//b/"}},
        {"a new file from /dev/null, a timestamp after a tab",
         "diff --git a/docs/new.md b/docs/new.md\nnew file mode 100644\nindex 0000000..3b18e51\n--- /dev/null\n"
         "+++ b/docs/new.md\t2024-05-01 10:00:00.000000000 +0200\n@@ -0,0 +1 @@\n+hello\n",
         "",
         "",
         {"docs/new.md"}},
        {"a rename, a mode change and .gitignore, each side's b/ path",
         "diff --git a/docs/old.md b/docs/new.md\nsimilarity index 100%\nrename from docs/old.md\n"
         "rename to docs/new.md\ndiff --git a/run.sh b/run.sh\nold mode 100644\nnew mode 100755\n" +
             one_line_edit(".gitignore"),
         "",
         "",
         {"docs/new.md", "run.sh", ".gitignore"}},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        const auto files = vetted_files(item.patch);
        if (item.code.empty()) {
            ASSERT_TRUE(files.has_value()) << files.error().message;
            EXPECT_EQ(*files, item.files);
            continue;
        }
        ASSERT_FALSE(files.has_value());
        EXPECT_EQ(files.error().code, item.code);
        EXPECT_EQ(files.error().message, item.message);
    }
}

TEST(VerifiedPatchTest, TheNormalisedPatchHasLineFeedsAndExactlyOneAtItsEnd) {
    const std::string lf = one_line_edit("README.md");
    std::string crlf;
    for (const char c : lf)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    struct Case {
        const char* name;
        std::string patch;
        std::string normalized;
    } cases[] = {
        {"CR LF line ends, blank lines around", " \r\n\r\n" + crlf + "\r\n\r\n", lf},
        {"no final line feed", lf.substr(0, lf.size() - 1), lf},
        {"a lone carriage return stays", one_line_edit("README.md", "a\rb"), one_line_edit("README.md", "a\rb")},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        const auto normalized = normalize_patch(item.patch);
        ASSERT_TRUE(normalized.has_value()) << normalized.error().message;
        EXPECT_EQ(*normalized, item.normalized);
    }
}

TEST(VerifiedPatchTest, OnlyPlainRelativePathsInsideTheWorkTreePass) {
    for (const std::string_view path : {"README.md", "a/./b", "a//b/", ".gitignore", "x.git/y", "..a/b", "docs/new.md"})
        EXPECT_TRUE(validate_relative_patch_path(path).has_value()) << path;
    for (const std::string_view path :
         {"", ".", "./a", "../a", "a/../b", "a/..", "/etc/passwd", "a\\b", ".git", "sub/.git/config", "a/.git/"}) {
        const auto checked = validate_relative_patch_path(path);
        ASSERT_FALSE(checked.has_value()) << path;
        EXPECT_EQ(checked.error().code, "FORBIDDEN");
        EXPECT_EQ(checked.error().message, "The patch contains an unsafe or repository-internal path.");
    }
}

} // namespace
