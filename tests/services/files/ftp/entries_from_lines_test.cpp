// FTP listing lines into entries: the POSIX and DOS forms, the lines left out, names, paths, the
// entry order and the 5000-entry limit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/files/ftp/ftp_operations.h"

namespace {

using services::files::ftp::entries_from_lines;
using services::sftp::EntryKind;
using services::sftp::SftpEntry;

// Feeds listing lines as text to the parser, with no server involved, and compares the resulting
// entries. A line in neither known form is dropped without an error, while a well-formed line with
// a forbidden name fails the whole call. What remains is joined to the folder path, sorted and
// capped, with a flag that tells whether the cap cut something off.
TEST(FtpEntriesFromLines, PosixListingKeepsFoldersLinksAndFilesOnly) {
    // Besides the total line, the dot entries and the empty line, the device, pipe and socket are
    // left out. A one-digit hour as in 9:09 is accepted, and blanks around a line are trimmed
    // while those inside a name stay.
    const std::vector<std::string> lines{
        "total 24",
        "drwxr-xr-x   2 root     root         4096 Dec 16 09:09 .",
        "drwxr-xr-x   5 root     root         4096 Dec 16 09:09 ..",
        "-rw-r--r--   1 root     root          300 Jan  3  2021 zeta.txt",
        "lrwxrwxrwx   1 root     root            8 Dec 16 09:09 link -> file.txt",
        "crw-rw-rw-   1 root     root       1,   3 Dec 16 09:09 null",
        "prw-r--r--   1 root     root            0 Dec 16 09:09 pipe",
        "srwxr-xr-x   1 root     root            0 Dec 16 09:09 socket",
        "drwxr-xr-x   2 ftp      ftp          4096 Dec 16 9:09 Docs",
        "",
        "   -rw-r--r--   1 1000     1000          12 Feb 29 23:59 Alpha with blanks   ",
    };
    const auto listing = entries_from_lines("/srv", lines);
    ASSERT_TRUE(listing) << listing.error().message;
    EXPECT_FALSE(listing->truncated);
    // Folders come first, then links, then files, whatever order the server sent. A link keeps
    // only the name before the arrow, and only files carry a size.
    const std::vector<SftpEntry> expected{
        {"Docs", "/srv/Docs", EntryKind::Directory, std::nullopt},
        {"link", "/srv/link", EntryKind::Symlink, std::nullopt},
        {"Alpha with blanks", "/srv/Alpha with blanks", EntryKind::File, 12},
        {"zeta.txt", "/srv/zeta.txt", EntryKind::File, 300},
    };
    EXPECT_EQ(listing->entries, expected);
}

TEST(FtpEntriesFromLines, DosLinesGiveFoldersAndFilesWithSizes) {
    // Thousands separators are removed, so 1,234,567 becomes 1234567, and a blank before AM is
    // allowed. Month 13 and the half XM make a line invalid, so the last two lines yield nothing.
    const std::vector<std::string> lines{
        "01-16-02  11:14AM       <DIR>          epsgroup",      "06-05-23  03:19PM              1,234,567 report.pdf",
        "12-31-99  12:00 AM                 42 with space.txt", "13-01-02  11:14AM                  1 bad-month",
        "01-16-02  11:14XM                  1 bad-half",
    };
    const auto listing = entries_from_lines("/", lines);
    ASSERT_TRUE(listing) << listing.error().message;
    const std::vector<SftpEntry> expected{
        {"epsgroup", "/epsgroup", EntryKind::Directory, std::nullopt},
        {"report.pdf", "/report.pdf", EntryKind::File, 1234567},
        {"with space.txt", "/with space.txt", EntryKind::File, 42},
    };
    EXPECT_EQ(listing->entries, expected);
}

TEST(FtpEntriesFromLines, MarksAfterThePermissionBitsAreParsed) {
    // An access list, extended attributes or a security context must not hide the entry: a copy
    // of the folder would otherwise report success with the file missing.
    const std::vector<std::string> lines{
        "-rw-r--r--+  1 owner group 10 Mar 01 10:00 acl.txt",
        "-rw-r--r--@  1 owner group 11 Mar 01 10:00 xattr.txt",
        "drwxr-xr-x.  3 owner group 4096 Mar 01 10:00 context",
        "-rw-r--r--#  1 owner group 12 Mar 01 10:00 unknown-mark",
        "-rw-r--r--   1 owner group 13 2024-03-01 10:00 other-date-form",
        "-rw-r--r--   1 owner group 14 Mar 32 10:00 bad-day",
        "-rwxrwxrwxq  1 owner group 15 Mar 01 10:00 bad-bits",
        "not a listing line at all",
    };
    // The folder already ends in a slash, and the joined paths must not get a second one.
    const auto listing = entries_from_lines("/f/", lines);
    ASSERT_TRUE(listing) << listing.error().message;
    // Only +, @ and . are accepted after the permission bits; # and q drop the line. So do a date
    // written as 2024-03-01 and a day of 32, which leaves three of the eight lines.
    const std::vector<SftpEntry> expected{
        {"context", "/f/context", EntryKind::Directory, std::nullopt},
        {"acl.txt", "/f/acl.txt", EntryKind::File, 10},
        {"xattr.txt", "/f/xattr.txt", EntryKind::File, 11},
    };
    EXPECT_EQ(listing->entries, expected);
}

TEST(FtpEntriesFromLines, ANameThatIsNotOnePathComponentFailsTheListing) {
    // The first line is valid, yet it is not returned: skipping only the bad name would make the
    // listing look complete.
    for (const std::string name : {"back\\slash", "a/b"}) {
        SCOPED_TRACE(name);
        const std::vector<std::string> lines{"-rw-r--r-- 1 o g 1 Jan 01 00:00 ok",
                                             "-rw-r--r-- 1 o g 1 Jan 01 00:00 " + name};
        const auto listing = entries_from_lines("/", lines);
        ASSERT_FALSE(listing);
        EXPECT_EQ(listing.error(), AppError::validation("That file name is not allowed."));
    }
}

TEST(FtpEntriesFromLines, AtMost5000EntriesAreKept) {
    // The leading total line gives no entry, so a count of 5000 means 5001 lines but still exactly
    // 5000 entries.
    const auto lines_of = [](int count) {
        std::vector<std::string> lines{"total 1"};
        for (int i = 0; i < count; ++i)
            lines.push_back("-rw-r--r-- 1 o g 1 Jan 01 00:00 f" + std::to_string(i));
        return lines;
    };
    // A listing that just fills the limit is complete, so the flag must stay false here; one more
    // line sets it below.
    const auto exact = entries_from_lines("/", lines_of(5000));
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->entries.size(), 5000u);
    EXPECT_FALSE(exact->truncated);

    // The entry past the limit is not looked at, whatever its name.
    auto over = lines_of(5000);
    over.push_back("-rw-r--r-- 1 o g 1 Jan 01 00:00 bad\\name");
    const auto cut = entries_from_lines("/", over);
    ASSERT_TRUE(cut) << cut.error().message;
    EXPECT_EQ(cut->entries.size(), 5000u);
    EXPECT_TRUE(cut->truncated);
}

} // namespace
