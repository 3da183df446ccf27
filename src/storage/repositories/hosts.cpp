// Hosts statements: reads, the checked create and update, delete, reorder and touch.
#include "storage/repositories/hosts.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "storage/database.h"
#include "storage/pool.h"
#include "storage/repositories/groups.h"

namespace storage::repositories::hosts {

namespace {

constexpr std::string_view select_hosts =
    "SELECT id, label, address, port, username, group_id, tags, notes, auth_method, key_id, color, "
    "proxy_jump_host_id, sort_order, created_at, updated_at, last_used_at FROM hosts";

// The list is ordered by sort_order, then label ignoring ASCII case. It is read in the order of
// the (sort_order, label) index, which SQLite walks without sorting, and only rows that share a
// sort_order are then ordered by their labels ignoring case, keeping the index's order among
// equal labels: the order SQLite gives for `ORDER BY sort_order, label COLLATE NOCASE`, without
// copying every row through its sorter (most of the time of a long list).
constexpr std::string_view index_order = " ORDER BY sort_order ASC, label ASC";

// SQLite's NOCASE: bytes compared with only A-Z folded to a-z, then the shorter first.
bool label_before(std::string_view a, std::string_view b) {
    const auto fold = [](char c) {
        return static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    };
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [&](char x, char y) { return fold(x) < fold(y); });
}

// One row's columns, copied (`std::string`) or in place until the next step (`std::string_view`).
template <class Text> models::BasicHostRow<Text> read_row(const Statement& row) {
    const auto text = [&](int column) { return Text(row.column_view(column)); };
    const auto optional_text = [&](int column) { return std::optional<Text>(row.column_optional_view(column)); };
    return {
        .id = text(0),
        .label = text(1),
        .address = text(2),
        .port = row.column_int64(3),
        .username = text(4),
        .group_id = optional_text(5),
        .tags = text(6),
        .notes = optional_text(7),
        .auth_method = text(8),
        .key_id = optional_text(9),
        .color = optional_text(10),
        .proxy_jump_host_id = optional_text(11),
        .sort_order = row.column_int64(12),
        .created_at = row.column_int64(13),
        .updated_at = row.column_int64(14),
        .last_used_at = row.column_optional_int64(15),
    };
}

Result<models::Host> read_host(Connection& connection, const std::string& id) {
    auto select = TRY(connection.prepare(std::string(select_hosts) + " WHERE id = ?"));
    select.bind(1, id);
    if (!TRY(select.step()))
        return std::unexpected(AppError::not_found("Host"));
    return models::host_from_row(read_row<std::string>(select));
}

Result<std::vector<models::Host>> read_hosts(Connection& connection) {
    auto select = TRY(connection.prepare(std::string(select_hosts) + std::string(index_order)));
    std::vector<models::Host> hosts;
    while (TRY(select.step()))
        hosts.push_back(TRY(models::host_from_row(read_row<std::string>(select))));
    std::stable_sort(hosts.begin(), hosts.end(), [](const models::Host& a, const models::Host& b) {
        if (a.sort_order != b.sort_order)
            return a.sort_order < b.sort_order;
        return label_before(a.label, b.label);
    });
    return hosts;
}

// The rows of one sort_order as they are written into the list, put in label order when the
// index gave them otherwise.
class SortOrderRun {
public:
    // Called before the row is written at `begin`; the row that starts a new run closes the last.
    void start_row(std::string& out, std::int64_t sort_order, std::string_view label, std::size_t begin) {
        if (m_rows.empty() || sort_order != m_sort_order) {
            close(out);
            m_sort_order = sort_order;
        }
        m_rows.push_back({begin, 0, std::string(label)});
    }
    void end_row(std::size_t end) { m_rows.back().end = end; }

    // Reorders the run's rows, the last ones written, within `out`.
    void close(std::string& out) {
        const bool ordered = std::is_sorted(m_rows.begin(), m_rows.end(),
                                            [](const Row& a, const Row& b) { return label_before(a.label, b.label); });
        if (!ordered) {
            std::vector<Row> sorted = m_rows;
            std::stable_sort(sorted.begin(), sorted.end(),
                             [](const Row& a, const Row& b) { return label_before(a.label, b.label); });
            std::string texts;
            for (const Row& row : sorted) {
                if (!texts.empty())
                    texts.push_back(',');
                texts.append(out, row.begin, row.end - row.begin);
            }
            out.replace(m_rows.front().begin, m_rows.back().end - m_rows.front().begin, texts);
        }
        m_rows.clear();
    }

private:
    struct Row {
        std::size_t begin;
        std::size_t end;
        std::string label;
    };
    std::int64_t m_sort_order = 0;
    std::vector<Row> m_rows;
};

// read_hosts written as its JSON array row by row, straight from the statement: no Host is built
// (for a catalogue of thousands of hosts that was most of the list's time).
Result<std::string> read_hosts_json(Connection& connection) {
    // About 330 bytes per host with tags and times: one allocation for the usual catalogue.
    constexpr std::size_t usual_host_bytes = 384;
    auto count = TRY(connection.prepare("SELECT count(*) FROM hosts"));
    TRY(count.step());
    std::string out;
    out.reserve(static_cast<std::size_t>(std::max<std::int64_t>(count.column_int64(0), 0)) * usual_host_bytes + 2);
    auto select = TRY(connection.prepare(std::string(select_hosts) + std::string(index_order)));
    out.push_back('[');
    SortOrderRun run;
    bool first = true;
    while (TRY(select.step())) {
        const auto row = read_row<std::string_view>(select);
        if (!first)
            out.push_back(',');
        first = false;
        run.start_row(out, row.sort_order, row.label, out.size());
        TRY(models::append_row_json(out, row));
        run.end_row(out.size());
    }
    run.close(out);
    out.push_back(']');
    return out;
}

// True when the statement `SELECT 1 FROM <table> WHERE id = ?` finds a row.
Result<bool> row_exists(Connection& connection, std::string_view sql, const std::string& id) {
    auto select = TRY(connection.prepare(sql));
    select.bind(1, id);
    return select.step();
}

Result<void> ensure_group_exists(Connection& connection, const std::string& group_id) {
    if (!TRY(row_exists(connection, "SELECT 1 FROM groups WHERE id = ?", group_id)))
        return std::unexpected(AppError::not_found("Group"));
    return {};
}

Result<void> ensure_key_exists(Connection& connection, const std::string& key_id) {
    if (!TRY(row_exists(connection, "SELECT 1 FROM keys WHERE id = ?", key_id)))
        return std::unexpected(AppError::not_found("Key"));
    return {};
}

Result<void> ensure_proxy_jump_host(Connection& connection, const std::string& jump_host_id,
                                    const std::optional<std::string>& own_id) {
    if (own_id && *own_id == jump_host_id)
        return std::unexpected(AppError::validation("A host cannot use itself as a ProxyJump host."));
    if (!TRY(row_exists(connection, "SELECT 1 FROM hosts WHERE id = ?", jump_host_id)))
        return std::unexpected(AppError::not_found("ProxyJump host"));
    return {};
}

// The checks only the database can make, run inside the write's transaction.
Result<void> ensure_references(Connection& connection, const models::HostInput& input,
                               const std::optional<std::string>& own_id) {
    if (input.group_id)
        TRY(ensure_group_exists(connection, *input.group_id));
    if (input.auth_method == models::AuthMethod::Key && input.key_id)
        TRY(ensure_key_exists(connection, *input.key_id));
    if (input.proxy_jump_host_id)
        TRY(ensure_proxy_jump_host(connection, *input.proxy_jump_host_id, own_id));
    return {};
}

// Binds label … proxy_jump_host_id, the twelve input columns after the id, from index `first`.
void bind_input(Statement& statement, int first, const models::HostInput& input) {
    statement.bind(first, input.label)
        .bind(first + 1, input.address)
        .bind(first + 2, std::int64_t{input.port})
        .bind(first + 3, input.username)
        .bind(first + 4, input.group_id)
        .bind(first + 5, models::tags_to_column(input.tags))
        .bind(first + 6, input.notes)
        .bind(first + 7, models::auth_method_name(input.auth_method))
        .bind(first + 8, input.key_id)
        .bind(first + 9, input.color)
        .bind(first + 10, input.proxy_jump_host_id);
}

} // namespace

runtime::Task<Result<std::vector<models::Host>>> list_hosts(std::shared_ptr<Pool> pool) {
    auto work = [](Connection& connection) { return read_hosts(connection); };
    co_return co_await pool->run(std::move(work));
}

runtime::Task<Result<std::string>> list_hosts_json(std::shared_ptr<Pool> pool) {
    auto work = [](Connection& connection) { return read_hosts_json(connection); };
    co_return co_await pool->run(std::move(work));
}

runtime::Task<Result<models::Host>> get_host(std::shared_ptr<Pool> pool, std::string id) {
    auto work = [&](Connection& connection) { return read_host(connection, id); };
    co_return co_await pool->run(std::move(work));
}

runtime::Task<Result<models::Host>> create_host(std::shared_ptr<Pool> pool, models::HostInput input) {
    const auto clean = CO_TRY(input.normalize());
    auto work = [&](Connection& connection) -> Result<std::string> {
        auto transaction = TRY(Transaction::begin(connection));
        TRY(ensure_references(connection, clean, std::nullopt));
        const auto now = TRY(pool->clock().now());
        auto id = groups::new_id("host");
        auto insert = TRY(connection.prepare(
            "INSERT INTO hosts (id, label, address, port, username, group_id, tags, notes, auth_method, key_id, "
            "color, proxy_jump_host_id, sort_order, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
            "?, ?, (SELECT COALESCE(MAX(sort_order), -1) + 1 FROM hosts), ?, ?)"));
        insert.bind(1, id);
        bind_input(insert, 2, clean);
        insert.bind(13, now).bind(14, now);
        TRY(insert.run());
        TRY(transaction.commit());
        return id;
    };
    auto created = co_await pool->run(std::move(work));
    auto id = CO_TRY(std::move(created));
    co_return co_await get_host(pool, std::move(id));
}

runtime::Task<Result<models::Host>> update_host(std::shared_ptr<Pool> pool, std::string id, models::HostInput input) {
    const auto clean = CO_TRY(input.normalize());
    auto work = [&](Connection& connection) -> Result<void> {
        auto transaction = TRY(Transaction::begin(connection));
        TRY(ensure_references(connection, clean, id));
        const auto now = TRY(pool->clock().now());
        auto update = TRY(connection.prepare(
            "UPDATE hosts SET label = ?, address = ?, port = ?, username = ?, group_id = ?, tags = ?, notes = ?, "
            "auth_method = ?, key_id = ?, color = ?, proxy_jump_host_id = ?, updated_at = ? WHERE id = ?"));
        bind_input(update, 1, clean);
        update.bind(12, now).bind(13, id);
        // On NOT_FOUND the transaction rolls back as it goes out of scope uncommitted.
        TRY(update.run_changing("Host"));
        return transaction.commit();
    };
    auto updated = co_await pool->run(std::move(work));
    CO_TRY(updated);
    co_return co_await get_host(pool, id);
}

runtime::Task<Result<void>> delete_host(std::shared_ptr<Pool> pool, std::string id) {
    auto work = [&](Connection& connection) -> Result<void> {
        auto remove = TRY(connection.prepare("DELETE FROM hosts WHERE id = ?"));
        remove.bind(1, id);
        TRY(remove.run_changing("Host"));
        return {};
    };
    co_return co_await pool->run(std::move(work));
}

runtime::Task<Result<void>> reorder_hosts(std::shared_ptr<Pool> pool, std::vector<std::string> ordered_ids) {
    auto work = [&](Connection& connection) -> Result<void> {
        auto transaction = TRY(Transaction::begin(connection));
        for (std::size_t position = 0; position < ordered_ids.size(); ++position) {
            auto update = TRY(connection.prepare("UPDATE hosts SET sort_order = ? WHERE id = ?"));
            update.bind(1, static_cast<std::int64_t>(position)).bind(2, ordered_ids[position]);
            TRY(update.run_changing("Host"));
        }
        return transaction.commit();
    };
    co_return co_await pool->run(std::move(work));
}

runtime::Task<Result<models::Host>> touch_last_used(std::shared_ptr<Pool> pool, std::string id) {
    // A touch only records use: a broken clock must not stop a connection, so it stamps 0.
    const std::int64_t now = pool->clock().now_or_zero();
    auto work = [&](Connection& connection) -> Result<void> {
        auto touch = TRY(connection.prepare("UPDATE hosts SET last_used_at = ?, updated_at = ? WHERE id = ?"));
        touch.bind(1, now).bind(2, now).bind(3, id);
        TRY(touch.run_changing("Host"));
        return {};
    };
    auto touched = co_await pool->run(std::move(work));
    CO_TRY(touched);
    co_return co_await get_host(pool, id);
}

} // namespace storage::repositories::hosts
