// The assistant's documentation search: ai_docs_search answers the best pages for a question.
#pragma once

#include "commands/context.h"
#include "runtime/task.h"

namespace commands::ai {

// Arguments: "query" (text, required), "limit" (unsigned 32-bit, absent or null: 10). Answers the
// hits as a JSON array, or the search's error. Needs no state object and ignores the AI settings.
runtime::Task<Reply> docs_search(Context context);

} // namespace commands::ai
