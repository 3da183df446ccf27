// The remote path rules, the listing entry order with its lower-case form, and the entry's JSON form.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/sftp/entry.h"
#include "services/sftp/entry_json.h"
#include "services/sftp/remote_path.h"
#include "json/json.h"

namespace {

using services::sftp::EntryKind;
using services::sftp::SftpEntry;

TEST(RemotePath, NormalizeTrimsUnicodeBlanksAndMakesBlankTheRoot) {
    struct Case {
        std::string input;
        std::string expected;
    };
    // Blanks are trimmed at the ends only, and that includes the no-break space and the
    // ideographic space. Inner blanks and a trailing slash stay: "/srv/ " becomes "/srv/".
    // Relative forms such as "~" and "docs" are not made absolute.
    const Case cases[] = {
        {"", "/"},           {"   ", "/"}, {" \t\n", "/"}, {"  /srv/t ", "/srv/t"}, {"\u00a0/srv\u3000", "/srv"},
        {"/srv/ ", "/srv/"}, {"~", "~"},   {".", "."},     {"docs", "docs"},        {"a b", "a b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(services::sftp::normalize_remote_path(c.input), c.expected);
    }
}

TEST(RemotePath, JoinAddsOneSlashUnlessTheBaseEndsWithOne) {
    struct Case {
        std::string base;
        std::string name;
        std::string expected;
    };
    // Joining is plain text work. An empty base still gets its slash, giving "/a", a doubled slash
    // at the end of the base is kept, and "../x" is appended without being resolved.
    const Case cases[] = {
        {"/", "a", "/a"},  {"/srv", "a", "/srv/a"}, {"/srv/", "a", "/srv/a"},   {"", "a", "/a"},
        {".", "a", "./a"}, {"~", "a", "~/a"},       {"/srv//", "a", "/srv//a"}, {"/srv", "../x", "/srv/../x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base + " + " + c.name);
        EXPECT_EQ(services::sftp::join_remote(c.base, c.name), c.expected);
    }
}

// Reduces entries to their names, so that a failed order check prints just the sequence.
std::vector<std::string> names(const std::vector<SftpEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& entry : entries)
        out.push_back(entry.name);
    return out;
}

// Only files get a size, as in a real listing. The name is copied into both fields, so the path
// always matches it.
SftpEntry entry(std::string name, EntryKind kind) {
    return {name, "/x/" + name, kind, kind == EntryKind::File ? std::optional<std::uint64_t>(1) : std::nullopt};
}

TEST(EntryOrder, FoldersThenLinksThenFilesEachByLowerCaseName) {
    // The files come first in the input and "Alpha" would lead by name alone, so the expected
    // result needs the kind to be compared before the name.
    std::vector<SftpEntry> entries{entry("zeta.txt", EntryKind::File), entry("Alpha", EntryKind::File),
                                   entry("beta", EntryKind::Directory), entry("Docs", EntryKind::Directory),
                                   entry("link", EntryKind::Symlink)};
    services::sftp::sort_entries(entries);
    EXPECT_EQ(names(entries), (std::vector<std::string>{"beta", "Docs", "link", "Alpha", "zeta.txt"}));
}

TEST(EntryOrder, EqualLowerCaseNamesKeepTheirOrderAndPrefixesComeFirst) {
    // Three names share the lower-case form "readme" and must keep their input order, which calls
    // for a stable sort; comparing the original bytes would put "README" first. The accented name
    // is split into two literals because the "c" after the escape is a hex digit and would be read
    // as part of it.
    std::vector<SftpEntry> entries{entry("readme", EntryKind::File),
                                   entry("README", EntryKind::File),
                                   entry("Readme", EntryKind::File),
                                   entry("read", EntryKind::File),
                                   entry("\xc3\x89"
                                         "clair",
                                         EntryKind::File),
                                   entry("eclair", EntryKind::File),
                                   entry("zoo", EntryKind::File)};
    services::sftp::sort_entries(entries);
    // "é" sorts by its UTF-8 bytes, after every ASCII letter.
    EXPECT_EQ(names(entries), (std::vector<std::string>{"eclair", "read", "readme", "README", "Readme", "zoo",
                                                        "\xc3\x89"
                                                        "clair"}));
}

TEST(EntryOrder, LowerCaseFormIsTheFullMappingWhateverTheLocale) {
    struct Case {
        std::string name;
        std::string expected;
    };
    const Case cases[] = {
        {"README.TXT", "readme.txt"},
        // Capital I with dot becomes i followed by a combining dot; a plain I stays a dotted i.
        {"\xc4\xb0I", "i\xcc\x87i"},
        // Capital sigma at the end of a word is the final form, elsewhere the medial one.
        {"\xce\x9f\xce\x94\xce\x9f\xce\xa3", "\xce\xbf\xce\xb4\xce\xbf\xcf\x82"},
        {"\xce\xa3\xce\x91", "\xcf\x83\xce\xb1"},
        {"\xc3\x84rger", "\xc3\xa4rger"},
        // Bytes that are not UTF-8 count as U+FFFD.
        {"A\xff", "a\xef\xbf\xbd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(services::sftp::lower_case_name(c.name), c.expected);
    }
}

TEST(EntryJson, WritesNamePathKindSizeInOrderWithNullSizeForFolders) {
    const std::vector<SftpEntry> entries{{"etc", "/etc", EntryKind::Directory, std::nullopt},
                                         {"l", "/l", EntryKind::Symlink, std::nullopt},
                                         {"f", "/f", EntryKind::File, 42}};
    // The comparison is on the written text, so it fixes the order of the keys too. A missing size
    // is written as null and the key is never dropped.
    EXPECT_EQ(json::write(json::encode(entries)), R"([{"name":"etc","path":"/etc","kind":"directory","size":null},)"
                                                  R"({"name":"l","path":"/l","kind":"symlink","size":null},)"
                                                  R"({"name":"f","path":"/f","kind":"file","size":42}])");
    // An empty list must still be an array, not null.
    EXPECT_EQ(json::write(json::encode(std::vector<SftpEntry>{})), "[]");
}

} // namespace
