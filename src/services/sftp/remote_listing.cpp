// Remote listings and bounded reads.
#include "services/sftp/remote_listing.h"

#include <algorithm>
#include <utility>

#include "runtime/runtime.h"
#include "services/sftp/host_session.h"
#include "services/sftp/remote_path.h"
#include "json/json.h"

namespace services::sftp {

namespace {

// sftp_list_directory answers a screenful, not a whole folder.
constexpr std::size_t command_listing_limit = 200;
// Both the default and the ceiling of a bounded read: a caller's max_bytes can lower it but not
// raise it.
constexpr std::uint64_t read_limit_bytes = 64'000;

// Whatever is neither a folder nor a link, such as a device or a socket, counts as a file.
EntryKind kind_of(const RemoteAttributes& attributes) {
    if (attributes.is_directory())
        return EntryKind::Directory;
    if (attributes.is_symlink())
        return EntryKind::Symlink;
    return EntryKind::File;
}

} // namespace

Result<RemoteListing> list_remote(SftpConnection& connection, const std::string& path, std::size_t limit) {
    auto read = connection.read_directory(path);
    if (!read)
        return std::unexpected(AppError::setup("Could not list " + path + ": " + read.error().message));
    RemoteListing listing;
    for (auto& found : *read) {
        // Checked before an entry is added, so truncated means that at least one more was found.
        // With a limit of 200, a folder of exactly 200 entries ends the loop with the flag unset,
        // and the 201st entry sets it.
        if (listing.entries.size() == limit) {
            listing.truncated = true;
            break;
        }
        const EntryKind kind = kind_of(found.attributes);
        std::optional<std::uint64_t> size;
        // A file whose size the server did not report is listed with 0; folders and links keep an
        // empty size.
        if (kind == EntryKind::File)
            size = found.attributes.size.value_or(0);
        // Built before the next line moves the name out of the found entry.
        std::string entry_path = join_remote(path, found.name);
        listing.entries.push_back({std::move(found.name), std::move(entry_path), kind, size});
    }
    // Sorting comes after the cut, so the server's order decides which entries survive: with a
    // limit of 2, files sent as c, b, a give b, c.
    sort_entries(listing.entries);
    return listing;
}

Result<std::string> read_file_on(SftpConnection& connection, const std::string& path, std::size_t limit) {
    // STAT follows links, so the kind checked below is that of the target. Checking it before the
    // open gives a folder its own message.
    auto attributes = connection.stat(path);
    if (!attributes)
        return std::unexpected(AppError::setup("Could not open " + path + ": " + attributes.error().message));
    if (attributes->is_directory())
        return std::unexpected(AppError::validation(path + " is a directory. Open it from the file list instead."));
    if (attributes->is_symlink())
        return std::unexpected(
            AppError::validation(path + " is a symlink. Open the target directory from the file list instead."));
    auto file = connection.open_for_reading(path, ReadAhead::No);
    if (!file)
        return std::unexpected(AppError::setup("Could not read " + path + ": " + file.error().message));
    // One byte past the limit tells an oversized file from one that fits exactly.
    std::string text(limit + 1, '\0');
    // One call is enough, because read goes on until the buffer is full or the file ends.
    auto count = file->read(text);
    if (!count)
        return std::unexpected(AppError::setup("Could not read " + path + ": " + count.error().message));
    // With a limit of 64000 the buffer holds 64001 bytes: a count of 64000 passes, while 64001
    // proves there is more. The size reported by STAT is not consulted.
    if (*count > limit)
        return std::unexpected(AppError::validation("File is larger than " + std::to_string(limit) +
                                                    " bytes. Use the terminal for big files."));
    // Cuts off the unused zero bytes, which are valid UTF-8 and would otherwise be returned as
    // part of the text.
    text.resize(*count);
    if (!json::is_valid_utf8(text))
        return std::unexpected(AppError::validation("File is not valid UTF-8 text."));
    return text;
}

runtime::Task<Result<std::vector<SftpEntry>>> list_directory(std::shared_ptr<storage::Pool> pool,
                                                             std::shared_ptr<keyring::KeyringService> store,
                                                             std::string host_id, std::string remote_path,
                                                             std::optional<std::string> password) {
    const std::string path = normalize_remote_path(remote_path);
    std::vector<SftpEntry> entries;
    // The work runs on another thread but may capture by reference: path and entries live in this
    // coroutine's frame, which stays suspended until the job is done.
    SessionWork work = [&](SftpConnection& connection) -> Result<void> {
        entries = TRY(list_remote(connection, path, command_listing_limit)).entries;
        return {};
    };
    auto done = co_await with_host_session(std::move(pool), std::move(store), std::move(host_id), std::move(password),
                                           std::move(work));
    // A failed job returns its error here, so the empty vector is not mistaken for an empty
    // folder.
    CO_TRY(std::move(done));
    co_return entries;
}

runtime::Task<Result<std::string>> read_file_bounded(std::shared_ptr<storage::Pool> pool,
                                                     std::shared_ptr<keyring::KeyringService> store,
                                                     std::string host_id, std::string remote_path,
                                                     std::optional<std::string> password,
                                                     std::optional<std::uint64_t> max_bytes) {
    const std::string path = normalize_remote_path(remote_path);
    // No max_bytes gives 64000, 1000 gives 1000 and 1000000 gives 64000. Zero is accepted and lets
    // only an empty file through. The minimum is taken before the cast, so the value fits
    // std::size_t.
    const auto limit = static_cast<std::size_t>(std::min(max_bytes.value_or(read_limit_bytes), read_limit_bytes));
    std::string text;
    // Fills text in the suspended coroutine's frame, as list_directory does with its entries.
    SessionWork work = [&](SftpConnection& connection) -> Result<void> {
        text = TRY(read_file_on(connection, path, limit));
        return {};
    };
    auto done = co_await with_host_session(std::move(pool), std::move(store), std::move(host_id), std::move(password),
                                           std::move(work));
    CO_TRY(std::move(done));
    co_return text;
}

} // namespace services::sftp
