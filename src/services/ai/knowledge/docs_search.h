// Documentation search: the Markdown pages shipped with the assistant, scored by how many of a
// question's words they hold, with a title and a one-line snippet per page; and the text block a
// model's context gets from such hits, with the matching runbooks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "error/result.h"
#include "runtime/task.h"
#include "json/json.h"

namespace storage {
class Pool;
}

namespace services::ai::docs_search {

// One matching page. JSON keys: path, title, snippet, score; written only, never read.
struct DocSearchHit {
    // Relative to the documentation folder, "/" between parts, invalid UTF-8 replaced by U+FFFD.
    std::string path;
    // The first level-one heading, or the path when the page has none.
    std::string title;
    // The first line holding a query word (trimmed, at most 240 bytes plus "…"), else the page's
    // first 240 characters.
    std::string snippet;
    // How many query words the page holds (a repeated word counts each time).
    std::uint32_t score = 0;

    bool operator==(const DocSearchHit&) const = default;
};

// The documentation folder of this build: the resource root fixed at build time joined with
// "../docs/ai", not normalised.
std::filesystem::path documentation_folder();

// The best pages of the build's documentation folder for the query, best first, at most `limit`.
// A blank query answers [] without looking at the folder; a missing folder is VALIDATION
// "Documentation directory is unavailable."; a folder or entry that cannot be read anywhere is
// VALIDATION "Could not read docs.". Reads files: blocking, keep it off the runtime's workers.
Result<std::vector<DocSearchHit>> search_docs(std::string_view query, std::uint32_t limit);
// The same over the given folder.
Result<std::vector<DocSearchHit>> search_docs(const std::filesystem::path& folder, std::string_view query,
                                              std::uint32_t limit);
// search_docs(query, limit) run on the blocking pool, for callers on the runtime's workers.
runtime::Task<Result<std::vector<DocSearchHit>>> search_documentation(std::string query, std::uint32_t limit);

// Appends the hits of `folder` and every folder below it, paths taken relative to `root`. Links to
// folders are followed, except to a folder already on the path walked from `folder` down, so a
// link cycle ends. The first unreadable folder or entry ends the walk with its error.
Result<void> collect_hits(const std::filesystem::path& root, const std::filesystem::path& folder,
                          std::span<const std::string> words, std::vector<DocSearchHit>& hits);

// The hits as a Markdown block for a model's context; no hits gives a one-line notice. Never fails.
std::string format_hits(std::span<const DocSearchHit> hits);

// What a documentation question hands the model: the best 8 pages as format_hits writes them,
// then, after a line feed, the first 5 matching runbooks when there are any (every runbook for a
// blank query). A failed search of either is the error.
runtime::Task<Result<std::string>> build_search_context(std::shared_ptr<storage::Pool> pool, std::string query);

} // namespace services::ai::docs_search

template <> struct json::Codec<services::ai::docs_search::DocSearchHit> {
    static nlohmann::ordered_json encode(const services::ai::docs_search::DocSearchHit& hit);
};
