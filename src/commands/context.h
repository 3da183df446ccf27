// What every command handler receives: the application handle (state registry and events), its
// decoded JSON arguments, and the Reply it answers with.
#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <utility>

#include "error/app_error.h"
#include "error/result.h"
#include "events/events.h"
#include "json/json.h"

namespace commands {

// The typed state registry: at most one object per type, registered by the setup hook and looked
// up by handlers. Thread-safe; objects live until the process ends.
class StateRegistry {
public:
    // False when an object of that type was registered already (the first one stays).
    template <class T>
    bool add(std::shared_ptr<T> object) {
        std::lock_guard lock(m_mutex);
        return m_objects.emplace(std::type_index(typeid(T)), std::move(object)).second;
    }
    // The registered object, or nullptr.
    template <class T>
    std::shared_ptr<T> find() const {
        std::lock_guard lock(m_mutex);
        auto found = m_objects.find(std::type_index(typeid(T)));
        return found == m_objects.end() ? nullptr : std::static_pointer_cast<T>(found->second);
    }

private:
    mutable std::mutex m_mutex;
    std::unordered_map<std::type_index, std::shared_ptr<void>> m_objects;
};

// The application handle handed to handlers: lives for the whole process. The setup hook hands
// its event emitter to the services it builds.
struct AppHandle {
    StateRegistry state;
    events::Emitter events;
};

// A command's answer: resolve with a JSON value, or reject with a JSON value (an error record,
// or a plain bridge text as a JSON string).
struct Reply {
    bool ok = true;
    json::Record value;
    // The answer already written as JSON text, for answers too large to build as a tree first (a
    // whole catalogue of hosts); when set, it is the answer and `value` stays null.
    std::string written{};

    static Reply resolve(json::Record value) { return {true, std::move(value)}; }
    static Reply resolve_written(std::string json_text) { return {true, nullptr, std::move(json_text)}; }
    static Reply reject(const AppError& error);
    static Reply reject_text(std::string text) { return {false, json::Record(std::move(text))}; }

    // The answer as JSON text, as the bridge and the driver send it.
    std::string text() const& { return written.empty() ? json::write(value) : written; }
    std::string text() && { return written.empty() ? json::write(value) : std::move(written); }
};

// Answers a service or repository result: its JSON form (null for a void result), or its error record.
template <class T>
Reply answer(const Result<T>& result) {
    if (!result)
        return Reply::reject(result.error());
    if constexpr (std::is_void_v<T>)
        return Reply::resolve(nullptr);
    else
        return Reply::resolve(json::encode(*result));
}

// "invalid args `{key}` for command `{command}`: {reason}"
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason);

// The call as a handler sees it.
struct Context {
    AppHandle& app;
    std::string_view command;
    json::Value args;

    // Decodes the argument under key; a missing key or an undecodable value gives the bridge's
    // rejection text.
    template <class T>
    std::expected<T, Reply> arg(std::string_view key) const {
        auto found = args.is_object() ? args.find(key) : args.end();
        if (found == args.end())
            return std::unexpected(Reply::reject_text(
                invalid_args_text(key, command, "command " + std::string(command) + " missing required key " +
                                                    std::string(key))));
        auto decoded = json::decode<T>(*found);
        if (!decoded)
            return std::unexpected(Reply::reject_text(invalid_args_text(key, command, decoded.error().message)));
        return std::move(*decoded);
    }

    // An argument that may be left out: absent and null both read as none; anything else is
    // decoded as arg does.
    template <class T>
    std::expected<std::optional<T>, Reply> optional_arg(std::string_view key) const {
        if (!args.is_object() || !args.contains(key))
            return std::optional<T>{};
        return arg<std::optional<T>>(key);
    }

    // The registered state object of type T; a missing one gives the bridge's rejection text.
    template <class T>
    std::expected<std::shared_ptr<T>, Reply> state(std::string_view parameter) const {
        if (auto object = app.state.find<T>())
            return object;
        return std::unexpected(Reply::reject_text("state not managed for field `" + std::string(parameter) +
                                                  "` on command `" + std::string(command) + "`"));
    }
};

// Ends a handler with the rejection when an argument or state lookup failed.
#define TRY_ARG(expr)                                                                              \
    __extension__({                                                                                \
        auto&& arg_result_ = (expr);                                                               \
        if (!arg_result_) [[unlikely]]                                                             \
            return std::move(arg_result_).error();                                                 \
        std::move(arg_result_).value();                                                            \
    })
#define CO_TRY_ARG(expr)                                                                           \
    __extension__({                                                                                \
        auto&& arg_result_ = (expr);                                                               \
        if (!arg_result_) [[unlikely]]                                                             \
            co_return std::move(arg_result_).error();                                              \
        std::move(arg_result_).value();                                                            \
    })

} // namespace commands
