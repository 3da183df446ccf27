// The shell's plugin commands behind the permission grant.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "shell/reply.h"

namespace shell {

// Routes plugin calls: a command outside the grant is refused, a granted command without a
// handler here is "not available", the others run their handler. Handlers are added before the
// page runs and called on the main thread; they reply exactly once, from any thread.
class PluginRouter {
public:
    using Handler = std::function<void(std::string args_json, Reply reply)>;

    void add(std::string_view plugin, std::string_view command, Handler handler);
    void call(std::string_view plugin, std::string_view command, std::string args_json, const Reply& reply) const;

private:
    std::map<std::string, Handler, std::less<>> m_handlers;
};

} // namespace shell
