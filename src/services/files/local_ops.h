// The file manager's work on this computer: listing a folder, the first check of every copy, and
// the copy from this computer to this computer. Synchronous; run inside the calling task.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "error/result.h"
#include "services/files/local_paths.h"
#include "services/files/model.h"

namespace services::files {

// Entries of one folder and one copy below a selected item.
inline constexpr std::size_t listing_limit = 5000;
// A visit deeper than this below a selected item is refused.
inline constexpr std::uint32_t max_copy_depth = 32;
// Files one copy may write.
inline constexpr std::uint32_t max_transfer_files = 20000;

// VALIDATION "That folder is nested too deeply to copy." past max_copy_depth, "That transfer has
// too many files." once max_transfer_files are written: checked before each visit of a copy.
Result<void> check_copy_visit(const TransferCounts& counts, std::uint32_t depth);

// folder_entries with SETUP "Could not read a folder: …" or "Could not read a folder entry: …".
Result<std::vector<std::filesystem::path>> read_local_folder(const std::filesystem::path& folder);
// The error read_local_folder answers for a failed read.
AppError folder_read_error(const FolderReadError& error);

// The folder at the typed path: its resolved path as text, at most 5000 entries (names that
// sanitize_entry_name refuses are left out uncounted) in the entry order, and whether more were
// there. A link is listed as "symlink" whatever it points to; only files carry a size.
Result<FileListResponse> list_local(std::string_view typed_path);

// Which endpoint the record designates: "local" for all of this computer, "sftp:<hostId>",
// "ftp:<address>:<port>:<username>" (trimmed, port 21 by default), else the protocol text.
std::string endpoint_key(const FileEndpoint& endpoint);

// VALIDATION "Select at least one file or folder to copy." for an empty selection; within one
// endpoint, "Cannot copy a folder into itself. Open a different destination folder." for an item
// that is the destination or a folder that holds it (plain text comparison of the paths).
Result<void> guard_items(const FileEndpoint& source, const std::vector<TransferItem>& items,
                         const FileEndpoint& destination);

// Copies the source (followed when a link) into the destination folder under its own name,
// recursing into folders; updates the counts. The first error ends the copy; nothing is undone.
// A file copied onto itself (same device and inode) is left as it is.
Result<void> copy_local_path(const std::filesystem::path& source, const std::filesystem::path& destination_folder,
                             TransferCounts& counts, std::uint32_t depth);

// Copies the selection into the destination folder (made with its parents when missing).
Result<TransferCounts> copy_local_to_local(const TransferRequest& request);

// Writes every byte, retrying interrupted writes: 0, or the errno of the write that failed.
int write_all(int fd, const char* data, std::size_t size);

// Removes what a download wrote to `path` through `fd` after a write to it failed (a full disk):
// a partial file must not stand where a copy is expected, nor keep the space it holds. Only a
// regular file is removed, never a pipe or device standing at the path.
void discard_partial_download(int fd, const std::filesystem::path& path);

} // namespace services::files
