// Plugin routing: grant check, then the handler.
#include "shell/plugins.h"

#include "log/log.h"
#include "shell/bridge.h"
#include "shell/grant.h"

namespace shell {

namespace {

// Looks up a plugin command's handler by a joined "plugin:command" key and runs it on the caller's
// thread. Refusals and missing handlers are answered here through the same reply, with a JSON
// string as the rejection.
constexpr std::string_view plugin_log_target = "harbrek_terminal_lib::shell";

std::string key_of(std::string_view plugin, std::string_view command) {
    std::string key;
    key.append(plugin).append(":").append(command);
    return key;
}

} // namespace

void PluginRouter::add(std::string_view plugin, std::string_view command, Handler handler) {
    // Adding the same command again replaces its earlier handler.
    m_handlers.insert_or_assign(key_of(plugin, command), std::move(handler));
}

void PluginRouter::call(std::string_view plugin, std::string_view command, std::string args_json,
                        const Reply& reply) const {
    // Checked before the lookup, so a command outside the grant is refused the same way whether or
    // not it has a handler.
    if (!is_granted(plugin, command)) {
        logging::warn(plugin_log_target, "plugin command refused", {{"plugin", plugin}, {"command", command}});
        return reply(false, json_text(not_allowed_text(plugin, command)));
    }
    auto found = m_handlers.find(key_of(plugin, command));
    if (found == m_handlers.end())
        return reply(false, json_text(not_available_text(plugin, command)));
    // Names only: arguments may carry paths of the user's files.
    if (logging::enabled(plugin_log_target, logging::Level::Debug))
        logging::debug(plugin_log_target, "plugin command received", {{"plugin", plugin}, {"command", command}});
    // The handler gets its own copy of reply and may keep it to answer after this call has
    // returned.
    found->second(std::move(args_json), reply);
}

} // namespace shell
