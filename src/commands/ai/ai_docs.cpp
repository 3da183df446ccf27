// ai_docs_search: decodes the question and limit and searches the documentation folder.
#include "commands/ai/ai_docs.h"

#include <cstdint>
#include <string>
#include <utility>

#include "services/ai/knowledge/docs_search.h"

namespace commands::ai {

namespace {
// Hits answered when the caller gives no limit.
constexpr std::uint32_t docs_default_limit = 10;
} // namespace

runtime::Task<Reply> docs_search(Context context) {
    auto query = CO_TRY_ARG(context.arg<std::string>("query"));
    auto limit = CO_TRY_ARG(context.optional_arg<std::uint32_t>("limit")).value_or(docs_default_limit);
    auto hits = co_await services::ai::docs_search::search_documentation(std::move(query), limit);
    co_return answer(hits);
}

} // namespace commands::ai
