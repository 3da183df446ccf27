// The file manager's four operations over every endpoint (this computer, a saved server over
// SFTP, an FTP server): listing, copying between any two of them (through a staging folder on
// this computer between two remote ones), deleting and making a folder.
#pragma once

#include <filesystem>
#include <memory>

#include "error/result.h"
#include "runtime/task.h"
#include "services/files/model.h"

namespace storage {
class Pool;
}

namespace services::keyring {
class KeyringService;
}

namespace services::files {

// The temporary folder of one remote-to-remote copy: "harbrek-files-" and a new UUID in TMPDIR
// (else /tmp). It is made with mode 0700 and must not exist yet, so nobody else can have put
// anything in it; dropping it removes it with everything in it, ignoring failures.
class StagingDir {
public:
    // SETUP "Could not create a temporary folder: <os text>".
    static Result<StagingDir> create();

    StagingDir(StagingDir&& other) noexcept;
    StagingDir& operator=(StagingDir&& other) noexcept;
    StagingDir(const StagingDir&) = delete;
    StagingDir& operator=(const StagingDir&) = delete;
    ~StagingDir();

    const std::filesystem::path& path() const { return m_path; }

private:
    explicit StagingDir(std::filesystem::path path) : m_path(std::move(path)) {}
    void remove();

    std::filesystem::path m_path;
};

// The download step of a staged copy: the request's source and items, into the staging folder.
TransferRequest staging_request(const TransferRequest& request, const std::filesystem::path& staging_folder);

// The folder of the endpoint; VALIDATION "Choose this computer, a saved server, or FTP." for any
// other protocol, "Choose a saved server." for an SFTP endpoint without a hostId.
runtime::Task<Result<FileListResponse>> list_endpoint(std::shared_ptr<storage::Pool> pool,
                                                      std::shared_ptr<keyring::KeyringService> store,
                                                      FileEndpoint endpoint);

// Checks the selection (guard_items), then copies it with the operation of the pair of
// protocols; VALIDATION "Choose this computer, a saved server, or FTP on both sides." otherwise.
runtime::Task<Result<TransferCounts>> transfer(std::shared_ptr<storage::Pool> pool,
                                               std::shared_ptr<keyring::KeyringService> store, TransferRequest request);

// Downloads the selection into a new staging folder, then uploads what landed there to the
// destination; the staging folder is removed on every way out. The counts are the upload's.
runtime::Task<Result<TransferCounts>> transfer_through_staging(std::shared_ptr<storage::Pool> pool,
                                                               std::shared_ptr<keyring::KeyringService> store,
                                                               TransferRequest request);

// Deletes the items in order (folders with their content, links themselves). VALIDATION "Select
// at least one file or folder to delete." for none; "That folder cannot be deleted." when a
// selected item is the root or the home folder (checked for every item before anything goes).
runtime::Task<Result<void>> delete_items(std::shared_ptr<storage::Pool> pool,
                                         std::shared_ptr<keyring::KeyringService> store, DeleteRequest request);

// Makes the one folder of the cleaned name below the endpoint's path.
runtime::Task<Result<void>> make_directory(std::shared_ptr<storage::Pool> pool,
                                           std::shared_ptr<keyring::KeyringService> store, MkdirRequest request);

} // namespace services::files
