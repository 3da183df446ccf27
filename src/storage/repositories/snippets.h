// The snippets table: saved shell commands and their manual order. Toolkits add and remove their
// snippets through create_snippet and delete_snippet as well.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "error/result.h"
#include "runtime/task.h"
#include "storage/models/snippet.h"

namespace storage {
class Pool;
}

namespace storage::repositories::snippets {

// Every snippet by sort_order, then name ignoring ASCII case.
runtime::Task<Result<std::vector<models::Snippet>>> list_snippets(std::shared_ptr<Pool> pool);
// NOT_FOUND "Snippet was not found." when no snippet has exactly this id.
runtime::Task<Result<models::Snippet>> get_snippet(std::shared_ptr<Pool> pool, std::string id);
// Normalises the input itself and stores it last in the order, in a transaction of its own; the
// answer is the row read back after the commit.
runtime::Task<Result<models::Snippet>> create_snippet(std::shared_ptr<Pool> pool, models::SnippetInput input);
// Replaces name, command, description and tags; the order and creation time stay. An invalid
// input is refused before the id is looked at.
runtime::Task<Result<models::Snippet>> update_snippet(std::shared_ptr<Pool> pool, std::string id,
                                                      models::SnippetInput input);
// NOT_FOUND "Snippet was not found." when no row was deleted. No other table changes.
runtime::Task<Result<void>> delete_snippet(std::shared_ptr<Pool> pool, std::string id);
// Writes positions 0, 1, 2… in list order with one shared updated_at, all or nothing; snippets the
// list leaves out keep their order and timestamps.
runtime::Task<Result<void>> reorder_snippets(std::shared_ptr<Pool> pool, std::vector<std::string> ordered_ids);

} // namespace storage::repositories::snippets
