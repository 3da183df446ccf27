// Documentation search: a recursive walk of the documentation folder that reads and scores every
// Markdown page on each search (no index: the folder is small and fixed when the program is built).
#include "services/ai/knowledge/docs_search.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "runtime/runtime.h"
#include "services/ai/knowledge/runbook.h"
#include "services/resources/resource_root.h"
#include "storage/models/common.h"
#include "json/utf8.h"

namespace services::ai::docs_search {

namespace {

namespace fs = std::filesystem;

// A snippet line longer than this is cut, on a character boundary, and "…" appended.
constexpr std::size_t docs_snippet_max_bytes = 240;
// Without a matching line the snippet is the page's start, this many characters.
constexpr std::size_t docs_fallback_snippet_chars = 240;
// What a documentation question hands the model: a few pages and runbooks, not the library.
constexpr std::uint32_t search_context_doc_hits = 8;
constexpr std::size_t search_context_runbooks = 5;

AppError docs_unreadable() {
    return AppError::validation("Could not read docs.");
}

// A folder by device and inode, to notice a link that leads back into the path being walked.
struct DocsFolderId {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const DocsFolderId&) const = default;
};

// The whole file, or "" when it cannot be read or is not UTF-8.
std::string docs_read_text(const fs::path& file) {
    std::ifstream stream(file, std::ios::binary);
    if (!stream)
        return {};
    std::string text{std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
    if (stream.bad() || !json::is_valid_utf8(text))
        return {};
    return text;
}

// The file's path after the root's components, "/" between the rest; the whole path when it does
// not lie under the root. Lossy UTF-8, backslashes turned into "/".
std::string docs_relative_path(const fs::path& root, const fs::path& file) {
    auto is_part = [](const fs::path& part) { return !part.empty(); };
    std::vector<fs::path> root_parts, file_parts;
    std::ranges::copy_if(root, std::back_inserter(root_parts), is_part);
    std::ranges::copy_if(file, std::back_inserter(file_parts), is_part);
    std::string raw;
    if (file_parts.size() >= root_parts.size() &&
        std::equal(root_parts.begin(), root_parts.end(), file_parts.begin())) {
        for (auto part = file_parts.begin() + static_cast<std::ptrdiff_t>(root_parts.size()); part != file_parts.end();
             ++part) {
            if (!raw.empty())
                raw += '/';
            raw += part->native();
        }
    } else {
        raw = file.native();
    }
    std::string text = json::to_utf8_lossy(raw);
    std::ranges::replace(text, '\\', '/');
    return text;
}

// The first line that starts with "# ", without its leading number signs and trimmed.
std::optional<std::string> docs_title(std::span<const std::string_view> lines) {
    for (auto line : lines) {
        if (!line.starts_with("# "))
            continue;
        line.remove_prefix(std::min(line.find_first_not_of('#'), line.size()));
        return std::string(storage::models::trim(line));
    }
    return std::nullopt;
}

// At most the first `max_bytes` bytes, ending on a whole character, plus "…" when cut.
std::string docs_cut(std::string_view line, std::size_t max_bytes) {
    if (line.size() <= max_bytes)
        return std::string(line);
    return std::string(json::first_bytes(line, max_bytes)) + "…";
}

bool docs_holds_any(std::string_view lowered, std::span<const std::string> words) {
    return std::ranges::any_of(words,
                               [&](const std::string& word) { return lowered.find(word) != std::string_view::npos; });
}

std::string docs_snippet(std::string_view text, std::span<const std::string_view> lines,
                         std::span<const std::string> words) {
    for (auto line : lines) {
        if (docs_holds_any(storage::models::to_lower(line), words))
            return docs_cut(storage::models::trim(line), docs_snippet_max_bytes);
    }
    return std::string(json::first_characters(text, docs_fallback_snippet_chars));
}

// Appends the page's hit when it holds at least one query word.
void docs_score_file(const fs::path& root, const fs::path& file, std::span<const std::string> words,
                     std::vector<DocSearchHit>& hits) {
    const std::string text = docs_read_text(file);
    const std::string lowered = storage::models::to_lower(text);
    const auto score = static_cast<std::uint32_t>(
        std::ranges::count_if(words, [&](const std::string& word) { return lowered.find(word) != std::string::npos; }));
    if (score == 0)
        return;
    DocSearchHit hit;
    hit.path = docs_relative_path(root, file);
    const auto lines = json::split_lines(text);
    hit.title = docs_title(lines).value_or(hit.path);
    hit.snippet = docs_snippet(text, lines, words);
    hit.score = score;
    hits.push_back(std::move(hit));
}

// A Markdown page: the extension is exactly "md" (".md" alone has none).
bool docs_is_markdown(const fs::path& file) {
    return file.extension() == ".md";
}

Result<void> docs_walk(const fs::path& root, const fs::path& folder, std::span<const std::string> words,
                       std::vector<DocSearchHit>& hits, std::vector<DocsFolderId>& on_path) {
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0)
        return std::unexpected(docs_unreadable());
    const DocsFolderId id{status.st_dev, status.st_ino};
    if (std::ranges::find(on_path, id) != on_path.end())
        return {};
    on_path.push_back(id);

    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error)
        return std::unexpected(docs_unreadable());
    for (; entries != fs::directory_iterator(); entries.increment(error)) {
        if (error)
            return std::unexpected(docs_unreadable());
        const fs::path path = entries->path();
        std::error_code kind_error;
        // Follows links; a link whose target is gone is no folder.
        if (fs::is_directory(path, kind_error)) {
            TRY(docs_walk(root, path, words, hits, on_path));
            continue;
        }
        if (docs_is_markdown(path))
            docs_score_file(root, path, words, hits);
    }
    if (error)
        return std::unexpected(docs_unreadable());
    on_path.pop_back();
    return {};
}

} // namespace

fs::path documentation_folder() {
    return services::resources::resource_root() / "../docs/ai";
}

Result<std::vector<DocSearchHit>> search_docs(std::string_view query, std::uint32_t limit) {
    return search_docs(documentation_folder(), query, limit);
}

runtime::Task<Result<std::vector<DocSearchHit>>> search_documentation(std::string query, std::uint32_t limit) {
    auto job = [query = std::move(query), limit] { return search_docs(query, limit); };
    co_return co_await runtime::spawn_blocking(std::move(job));
}

Result<std::vector<DocSearchHit>> search_docs(const fs::path& folder, std::string_view query, std::uint32_t limit) {
    const std::string lowered = storage::models::to_lower(storage::models::trim(query));
    if (lowered.empty())
        return std::vector<DocSearchHit>{};
    std::error_code error;
    if (!fs::is_directory(folder, error))
        return std::unexpected(AppError::validation("Documentation directory is unavailable."));
    std::vector<std::string> words;
    for (auto word : storage::models::split_white_space(lowered))
        words.emplace_back(word);
    if (words.empty())
        return std::vector<DocSearchHit>{};

    std::vector<DocSearchHit> hits;
    TRY(collect_hits(folder, folder, words, hits));
    std::ranges::sort(hits, [](const DocSearchHit& left, const DocSearchHit& right) {
        if (left.score != right.score)
            return left.score > right.score;
        return left.path < right.path;
    });
    if (hits.size() > limit)
        hits.resize(limit);
    return hits;
}

Result<void> collect_hits(const fs::path& root, const fs::path& folder, std::span<const std::string> words,
                          std::vector<DocSearchHit>& hits) {
    std::vector<DocsFolderId> on_path;
    return docs_walk(root, folder, words, hits, on_path);
}

std::string format_hits(std::span<const DocSearchHit> hits) {
    if (hits.empty())
        return "No matching Harbrek AI docs found for this query.";
    std::string text = "Matching documentation:\n";
    for (const auto& hit : hits)
        text += "- **" + hit.title + "** (`" + hit.path + "`) — " + hit.snippet + "\n";
    return text;
}

runtime::Task<Result<std::string>> build_search_context(std::shared_ptr<storage::Pool> pool, std::string query) {
    std::string docs_query = query;
    auto pages = co_await search_documentation(std::move(docs_query), search_context_doc_hits);
    const auto hits = CO_TRY(std::move(pages));
    auto runbooks = co_await runbook::search_runbooks(std::move(pool), std::move(query), search_context_runbooks);
    const auto entries = CO_TRY(std::move(runbooks));

    std::string text = format_hits(hits);
    const std::string runbook_text = runbook::format_runbook_hits(entries);
    if (!runbook_text.empty())
        text += "\n" + runbook_text;
    co_return text;
}

} // namespace services::ai::docs_search

json::Record
json::Codec<services::ai::docs_search::DocSearchHit>::encode(const services::ai::docs_search::DocSearchHit& hit) {
    json::Record out = json::Record::object();
    out["path"] = hit.path;
    out["title"] = hit.title;
    out["snippet"] = hit.snippet;
    out["score"] = hit.score;
    return out;
}
