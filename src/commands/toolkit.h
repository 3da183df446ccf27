// The toolkit commands: toolkits_list, toolkit_manifest_preview, toolkit_load, toolkit_load_sample,
// toolkit_unload and toolkit_prompts_list.
#pragma once

#include <string>

#include "commands/context.h"
#include "runtime/task.h"

namespace commands::toolkit {

// One prompt an installed toolkit offers the AI panel. JSON keys in order: toolkitId, promptId,
// label, text.
struct ToolkitPromptInfo {
    // The contributing toolkit's manifest id, not its row id.
    std::string toolkit_id;
    std::string prompt_id;
    std::string label;
    std::string text;
};

runtime::Task<Reply> list_toolkits(Context context);
runtime::Task<Reply> preview_manifest(Context context);
runtime::Task<Reply> load_toolkit(Context context);
// Needs the registered AppPaths for the resource root.
runtime::Task<Reply> load_sample(Context context);
runtime::Task<Reply> unload_toolkit(Context context);
runtime::Task<Reply> list_prompts(Context context);

} // namespace commands::toolkit
