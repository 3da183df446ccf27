// AppState::initialize: data directory, pool, migrations, in that order.
#include "storage/app_state.h"

#include <system_error>

#include "error/database_error.h"
#include "log/log.h"
#include "runtime/runtime.h"
#include "storage/migrations.h"

namespace storage {

namespace {
constexpr std::string_view log_target = "harbrek_terminal_lib::storage";
}

runtime::Task<Result<AppState>> AppState::initialize(std::optional<std::filesystem::path> data_dir) {
    PoolOptions options;
    co_return co_await initialize(std::move(data_dir), std::move(options));
}

runtime::Task<Result<AppState>> AppState::initialize(std::optional<std::filesystem::path> data_dir,
                                                     PoolOptions options) {
    if (!data_dir)
        co_return std::unexpected(AppError::setup("The application data directory is unavailable."));

    // The closure owns copies of the directory and the options because it runs on a blocking
    // thread; it is mutable so that the options can be filled in and then moved into the pool.
    auto open_and_migrate = [dir = *data_dir, options]() mutable -> Result<AppState> {
        std::error_code ec;
        // A directory that exists already is no error here.
        std::filesystem::create_directories(dir, ec);
        if (ec || !std::filesystem::is_directory(dir))
            return std::unexpected(AppError::setup("The application data directory could not be created."));

        // Replaces whatever file the caller's options named.
        options.connection.file = dir / database_file_name;
        auto pool = TRY(Pool::open(std::move(options)));

        // A failed lease and a failed migration give the same error, and their own details are
        // dropped. An AppState is returned only after the migrations have succeeded, so callers
        // never receive a pool on an unmigrated database.
        auto lease = pool->acquire();
        if (!lease)
            return std::unexpected(error::from_migration_failure());
        if (auto migrated = run_migrations(**lease, migrations()); !migrated)
            return std::unexpected(error::from_migration_failure());

        logging::info(log_target, "local database initialized");
        return AppState{std::move(pool)};
    };
    co_return co_await runtime::spawn_blocking(std::move(open_and_migrate));
}

} // namespace storage
