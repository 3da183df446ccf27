// AppState: the database state registered at start-up (the shared connection pool).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "error/result.h"
#include "runtime/task.h"
#include "storage/pool.h"

namespace storage {

inline constexpr const char* database_file_name = "harbrek.db";

struct AppState {
    std::shared_ptr<Pool> pool;

    // Creates the data directory, opens the pool on "harbrek.db" in it and applies the
    // migrations. data_dir is nullopt when the platform gives no data directory.
    static runtime::Task<Result<AppState>> initialize(std::optional<std::filesystem::path> data_dir);
    // The same with explicit pool options (tests: shorter time-outs); options.connection.file is set here.
    static runtime::Task<Result<AppState>> initialize(std::optional<std::filesystem::path> data_dir,
                                                     PoolOptions options);
};

} // namespace storage
