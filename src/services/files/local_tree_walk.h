// The walk over a tree of this computer's files that an SFTP upload makes: the walker lists the
// folders and says what each entry is; the upload's visitor names the entries, leaves some out,
// sends what it keeps and words every failure.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "error/result.h"
#include "services/files/local_paths.h"

namespace services::files {

// Whether a symbolic link is taken for what it points to, or seen as a link (an Other entry).
enum class FollowLinks { No, Yes };

enum class WalkOrder {
    // A folder's contents are walked right after the folder, before the entry that follows it.
    DepthFirst,
    // Every entry of a folder is visited before any folder found there is entered; those are
    // entered afterwards, the last found first.
    FolderByFolder,
};

struct LocalWalkOptions {
    FollowLinks follow_links = FollowLinks::Yes;
    WalkOrder order = WalkOrder::DepthFirst;
};

enum class LocalEntryType {
    Folder,
    File,
    // A link not followed, a pipe, a socket or a device.
    Other,
};

struct LocalEntry {
    std::filesystem::path local;
    // The names the visitor gave, joined by "/" from the start of the walk.
    std::string relative;
    // 0 for the start of the walk.
    std::uint32_t depth = 0;
    LocalEntryType type = LocalEntryType::Other;
};

// What an upload does with the entries of the walk, on the walk's thread. Any call that answers an
// error ends the walk with it; what was done before stays done.
class LocalTreeVisitor {
public:
    virtual ~LocalTreeVisitor() = default;

    // First for every entry, before anything of it is read: the name it goes under (one path
    // component), or std::nullopt to leave it out. `parent` is the relative path of its folder.
    virtual Result<std::optional<std::string>> name(const std::filesystem::path& local, std::string_view parent,
                                                    std::uint32_t depth) = 0;
    // stat (or lstat when links are not followed) failed with this errno: {} leaves it out.
    virtual Result<void> unreadable(const std::filesystem::path& local, int error_number) = 0;
    // A folder, before its entries are read; the walk enters every folder.
    virtual Result<void> folder(const LocalEntry& entry) = 0;
    virtual Result<void> file(const LocalEntry& entry) = 0;
    virtual Result<void> other(const LocalEntry& entry) = 0;
    // The folder's entries could not be read.
    virtual AppError folder_unreadable(const std::filesystem::path& folder, const FolderReadError& error) = 0;
};

// Visits the entry at `start` (at the given depth) and, when it is a folder, everything below it.
Result<void> walk_local_tree(const std::filesystem::path& start, std::uint32_t depth, const LocalWalkOptions& options,
                             LocalTreeVisitor& visitor);

// Visits everything below the folder, not the folder itself (its entries have depth 1 and
// relative paths of their own names).
Result<void> walk_local_folder(const std::filesystem::path& folder, const LocalWalkOptions& options,
                               LocalTreeVisitor& visitor);

} // namespace services::files
