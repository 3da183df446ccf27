// The local tree walk without recursion: a stack of folders, each read when it is entered.
#include "services/files/local_tree_walk.h"

#include <sys/stat.h>

#include <cerrno>
#include <utility>
#include <vector>

namespace services::files {

namespace fs = std::filesystem;

namespace {

LocalEntryType entry_type(mode_t mode) {
    if (S_ISDIR(mode))
        return LocalEntryType::Folder;
    if (S_ISREG(mode))
        return LocalEntryType::File;
    return LocalEntryType::Other;
}

std::string join_relative(std::string_view parent, std::string_view name) {
    std::string joined(parent);
    if (!joined.empty())
        joined += '/';
    joined += name;
    return joined;
}

// A folder entered by the walk: its entries once read, and how far the walk has come through them.
struct OpenFolder {
    explicit OpenFolder(LocalEntry entry) : folder(std::move(entry)) {}

    LocalEntry folder;
    bool read = false;
    std::vector<fs::path> entries;
    std::size_t next = 0;
    // In folder-by-folder order: the folders found here, entered once every entry was visited.
    std::vector<OpenFolder> found;
};

class Walk {
public:
    Walk(const LocalWalkOptions& options, LocalTreeVisitor& visitor) : m_options(options), m_visitor(visitor) {}

    Result<void> from_entry(const fs::path& start, std::uint32_t depth) {
        auto folder = TRY(visit(start, "", depth));
        if (folder)
            m_stack.emplace_back(std::move(*folder));
        return run();
    }

    Result<void> from_folder(const fs::path& folder) {
        m_stack.emplace_back(LocalEntry{folder, "", 0, LocalEntryType::Folder});
        return run();
    }

private:
    // Hands one entry to the visitor; a folder to enter comes back.
    Result<std::optional<LocalEntry>> visit(const fs::path& local, std::string_view parent, std::uint32_t depth) {
        const auto name = TRY(m_visitor.name(local, parent, depth));
        if (!name)
            return std::nullopt;
        struct stat info {};
        const int looked =
            m_options.follow_links == FollowLinks::Yes ? ::stat(local.c_str(), &info) : ::lstat(local.c_str(), &info);
        if (looked != 0) {
            TRY(m_visitor.unreadable(local, errno));
            return std::nullopt;
        }
        LocalEntry entry{local, join_relative(parent, *name), depth, entry_type(info.st_mode)};
        switch (entry.type) {
        case LocalEntryType::Folder:
            TRY(m_visitor.folder(entry));
            return entry;
        case LocalEntryType::File:
            TRY(m_visitor.file(entry));
            return std::nullopt;
        case LocalEntryType::Other:
            TRY(m_visitor.other(entry));
            return std::nullopt;
        }
        return std::nullopt;
    }

    Result<void> run() {
        while (!m_stack.empty()) {
            OpenFolder& open = m_stack.back();
            if (!open.read) {
                auto entries = folder_entries(open.folder.local);
                if (!entries)
                    return std::unexpected(m_visitor.folder_unreadable(open.folder.local, entries.error()));
                open.entries = std::move(*entries);
                open.read = true;
            }
            if (open.next == open.entries.size()) {
                auto found = std::move(open.found);
                m_stack.pop_back();
                // Pushed in the order found, so the last one found is entered first.
                for (auto& folder : found)
                    m_stack.push_back(std::move(folder));
                continue;
            }
            const fs::path local = std::move(open.entries[open.next++]);
            auto folder = TRY(visit(local, open.folder.relative, open.folder.depth + 1));
            if (!folder)
                continue;
            if (m_options.order == WalkOrder::FolderByFolder)
                open.found.emplace_back(std::move(*folder));
            else
                m_stack.emplace_back(std::move(*folder)); // `open` is not used past this point
        }
        return {};
    }

    const LocalWalkOptions& m_options;
    LocalTreeVisitor& m_visitor;
    std::vector<OpenFolder> m_stack;
};

} // namespace

Result<void> walk_local_tree(const fs::path& start, std::uint32_t depth, const LocalWalkOptions& options,
                             LocalTreeVisitor& visitor) {
    Walk walk(options, visitor);
    return walk.from_entry(start, depth);
}

Result<void> walk_local_folder(const fs::path& folder, const LocalWalkOptions& options, LocalTreeVisitor& visitor) {
    Walk walk(options, visitor);
    return walk.from_folder(folder);
}

} // namespace services::files
