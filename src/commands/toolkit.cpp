// Toolkit handlers: decode the arguments, call the loader or the install store, answer its result.
#include "commands/toolkit.h"

#include <utility>
#include <vector>

#include "commands/app_paths.h"
#include "runtime/runtime.h"
#include "services/toolkit/loader.h"
#include "services/toolkit/manifest.h"
#include "services/toolkit/store.h"
#include "storage/app_state.h"
#include "storage/models/common.h"

// Loads, previews, lists and unloads toolkits, and gathers their prompts for the page. Installed
// toolkits live in the store behind AppState's pool; the loader brings them in from a folder or
// the bundled sample, and a preview reads a manifest without using the database. The codec gives a
// prompt its JSON names and stands ahead of the handlers because the specialisation must be
// declared before list_prompts encodes a vector of prompts.
template <> struct json::Codec<commands::toolkit::ToolkitPromptInfo> {
    static json::Record encode(const commands::toolkit::ToolkitPromptInfo& prompt) {
        json::Record out = json::Record::object();
        out["toolkitId"] = prompt.toolkit_id;
        out["promptId"] = prompt.prompt_id;
        out["label"] = prompt.label;
        out["text"] = prompt.text;
        return out;
    }
};

namespace commands::toolkit {

namespace {

namespace loader = services::toolkit::loader;
namespace manifest = services::toolkit::manifest;
namespace store = services::toolkit::store;

} // namespace

runtime::Task<Reply> list_toolkits(Context context) {
    auto state = CO_TRY_ARG(context.state<storage::AppState>("state"));
    auto toolkits = co_await store::list_installed_toolkits(state->pool);
    co_return answer(toolkits);
}

runtime::Task<Reply> preview_manifest(Context context) {
    auto source_path = CO_TRY_ARG(context.arg<std::string>("sourcePath"));
    // The trimmed text is copied into a string of its own, so " /tmp/kit " is read as "/tmp/kit".
    std::string folder(storage::models::trim(source_path));
    // folder is borrowed by reference; it sits in the coroutine frame, which outlasts the awaited
    // job. File reading runs on a blocking worker so that it does not hold up other tasks.
    auto job = [&folder] { return manifest::read_manifest_from_dir(folder); };
    auto read = co_await runtime::spawn_blocking(std::move(job));
    if (!read)
        co_return Reply::reject(read.error());
    // The body is the manifest's written form itself; a record parsed from it keeps its key order.
    co_return Reply::resolve(json::Record::parse(manifest::write_manifest(*read)));
}

runtime::Task<Reply> load_toolkit(Context context) {
    auto state = CO_TRY_ARG(context.state<storage::AppState>("state"));
    auto source_path = CO_TRY_ARG(context.arg<std::string>("sourcePath"));
    // The path goes to the loader exactly as sent; unlike the preview, this handler does no
    // trimming.
    auto toolkit = co_await loader::load_toolkit_from_path(state->pool, std::move(source_path));
    co_return answer(toolkit);
}

runtime::Task<Reply> load_sample(Context context) {
    auto state = CO_TRY_ARG(context.state<storage::AppState>("state"));
    auto paths = CO_TRY_ARG(context.state<AppPaths>("app"));
    // The page names no path here: the sample is found from the registered resource root.
    auto toolkit = co_await loader::load_bundled_sample(state->pool, paths->resource_root);
    co_return answer(toolkit);
}

runtime::Task<Reply> unload_toolkit(Context context) {
    auto state = CO_TRY_ARG(context.state<storage::AppState>("state"));
    auto id = CO_TRY_ARG(context.arg<std::string>("id"));
    // The row goes first: a failure later leaves snippets without a row, never a row without them.
    auto snippet_ids = co_await store::unload_toolkit(state->pool, std::move(id));
    // If the row could not be removed there is no id list to work from, so the handler stops and
    // no snippet is touched.
    if (!snippet_ids)
        co_return Reply::reject(snippet_ids.error());
    // The ids came from the unload step, since the row that led to them is gone by now.
    co_await loader::remove_toolkit_snippets(state->pool, std::move(*snippet_ids));
    // A null body tells the page that there is no record to show after an unload.
    co_return Reply::resolve(nullptr);
}

runtime::Task<Reply> list_prompts(Context context) {
    auto state = CO_TRY_ARG(context.state<storage::AppState>("state"));
    auto entries = co_await store::list_toolkit_prompts(state->pool);
    // The error has to be handled before the loop, because entries is dereferenced from here on.
    if (!entries)
        co_return Reply::reject(entries.error());
    std::vector<ToolkitPromptInfo> prompts;
    prompts.reserve(entries->size());
    // The loop variable is a non-const reference, so the strings are really moved out of entries;
    // nothing may read them afterwards. The named fields must stay in the order in which
    // ToolkitPromptInfo declares them.
    for (auto& entry : *entries)
        prompts.push_back({.toolkit_id = std::move(entry.toolkit_id),
                           .prompt_id = std::move(entry.prompt_id),
                           .label = std::move(entry.label),
                           .text = std::move(entry.text)});
    // With no prompts stored the vector is empty, and the command still resolves.
    co_return Reply::resolve(json::encode(prompts));
}

} // namespace commands::toolkit
