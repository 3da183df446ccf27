// The Secret Service platform through libsecret: one item per entry, found by the attributes
// `service` and `username`, on the session bus, each call bounded in time.
#include "services/keyring/secret_platform.h"

#include <libsecret/secret.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "runtime/entry_guard.h"
#include "runtime/limit_from_environment.h"
#include "runtime/system_text.h"

namespace services::keyring {

namespace {

// A locked collection makes the Secret Service ask the user through a prompt; a prompt that
// nobody answers must not hold the caller (and the command behind it) for ever. 30 seconds, or
// the whole number of seconds (1 to 3600) in HARBREK_SECRET_SERVICE_TIMEOUT, read once.
constexpr std::chrono::seconds default_call_limit{30};

std::chrono::seconds platform_call_limit() {
    static const std::chrono::seconds limit =
        runtime::limit_from_environment("HARBREK_SECRET_SERVICE_TIMEOUT", default_call_limit);
    return limit;
}

struct GErrorDeleter {
    void operator()(GError* error) const noexcept { g_error_free(error); }
};
struct GObjectDeleter {
    void operator()(gpointer object) const noexcept { g_object_unref(object); }
};
struct HashTableDeleter {
    void operator()(GHashTable* table) const noexcept { g_hash_table_unref(table); }
};
struct SecretValueDeleter {
    void operator()(SecretValue* value) const noexcept { secret_value_unref(value); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;
using ServicePtr = std::unique_ptr<SecretService, GObjectDeleter>;
using ConnectionPtr = std::unique_ptr<GDBusConnection, GObjectDeleter>;
using HashTablePtr = std::unique_ptr<GHashTable, HashTableDeleter>;
using SecretValuePtr = std::unique_ptr<SecretValue, SecretValueDeleter>;

// A cancellable that is cancelled once the call limit has passed; one per platform call.
class CallDeadline {
public:
    CallDeadline()
        : m_cancellable(g_cancellable_new()),
          m_watch([this] { runtime::guard("secret service call deadline", [this] { watch(); }); }) {}
    ~CallDeadline() {
        {
            std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_changed.notify_all();
        m_watch.join();
        g_object_unref(m_cancellable);
    }
    CallDeadline(const CallDeadline&) = delete;
    CallDeadline& operator=(const CallDeadline&) = delete;

    GCancellable* cancellable() const { return m_cancellable; }
    bool expired() const { return g_cancellable_is_cancelled(m_cancellable); }

private:
    void watch() {
        std::unique_lock lock(m_mutex);
        if (!m_changed.wait_for(lock, platform_call_limit(), [this] { return m_done; }))
            g_cancellable_cancel(m_cancellable);
    }

    GCancellable* m_cancellable;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_done = false;
    std::thread m_watch; // last: it uses the members above
};

PlatformError platform_error(GError* raw, const CallDeadline& deadline) {
    GErrorPtr error(raw);
    if (deadline.expired())
        return {PlatformErrorKind::NoAccess,
                "the Secret Service did not answer within " + std::to_string(platform_call_limit().count()) + " seconds"};
    std::string detail = error ? error->message : "unknown error";
    if (error && error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED)
        return {PlatformErrorKind::NoAccess, std::move(detail)};
    return {PlatformErrorKind::Failure, std::move(detail)};
}

// GLib would otherwise start a bus of its own (dbus-launch) when none is configured.
bool session_bus_configured() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address)
        return true;
    const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime_dir || !*runtime_dir)
        return false;
    struct stat status {};
    const std::string socket = std::string(runtime_dir) + "/bus";
    return ::stat(socket.c_str(), &status) == 0 && S_ISSOCK(status.st_mode);
}

class LibsecretPlatform final : public SecretPlatform {
public:
    PlatformResult<PlatformEntry> open(std::string_view service, std::string_view name) override {
        if (auto refused = refused_attribute("service", service))
            return std::unexpected(std::move(*refused));
        if (auto refused = refused_attribute("username", name))
            return std::unexpected(std::move(*refused));
        CallDeadline deadline;
        auto connected = connect(deadline);
        if (!connected)
            return std::unexpected(std::move(connected).error());
        return PlatformEntry{std::string(service), std::string(name)};
    }

    PlatformResult<std::string> read_bytes(const PlatformEntry& entry) override {
        return lookup(entry, Decoding::Bytes);
    }

    PlatformResult<std::string> read_text(const PlatformEntry& entry) override { return lookup(entry, Decoding::Text); }

    PlatformResult<void> write(const PlatformEntry& entry, std::string_view bytes) override {
        CallDeadline deadline;
        auto service = connect(deadline);
        if (!service)
            return std::unexpected(std::move(service).error());
        if (auto several = several_matching(service->get(), entry, deadline))
            return std::unexpected(std::move(*several));
        const bool text = g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr);
        SecretValuePtr value(secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()),
                                              text ? "text/plain" : "application/octet-stream"));
        const std::string label = entry.service + ": " + entry.name;
        auto attributes = attributes_of(entry);
        GError* error = nullptr;
        if (!secret_service_store_sync(service->get(), nullptr, attributes.get(), SECRET_COLLECTION_DEFAULT,
                                       label.c_str(), value.get(), deadline.cancellable(), &error))
            return std::unexpected(platform_error(error, deadline));
        return {};
    }

    PlatformResult<void> remove(const PlatformEntry& entry) override {
        CallDeadline deadline;
        auto service = connect(deadline);
        if (!service)
            return std::unexpected(std::move(service).error());
        if (auto several = several_matching(service->get(), entry, deadline))
            return std::unexpected(std::move(*several));
        auto attributes = attributes_of(entry);
        GError* error = nullptr;
        if (secret_service_clear_sync(service->get(), nullptr, attributes.get(), deadline.cancellable(), &error))
            return {};
        if (error)
            return std::unexpected(platform_error(error, deadline));
        return std::unexpected(PlatformError{PlatformErrorKind::NoEntry, {}});
    }

private:
    enum class Decoding { Bytes, Text };

    // libsecret's service proxy, shared by the whole process on GLib's one session-bus connection
    // (so a process talks to one session bus for its whole life).
    PlatformResult<ServicePtr> connect(const CallDeadline& deadline) {
        if (!session_bus_configured())
            return std::unexpected(PlatformError{PlatformErrorKind::Failure,
                                                 "no D-Bus session bus is configured (DBUS_SESSION_BUS_ADDRESS "
                                                 "is not set)"});
        std::lock_guard lock(m_mutex);
        GError* error = nullptr;
        ConnectionPtr bus(g_bus_get_sync(G_BUS_TYPE_SESSION, deadline.cancellable(), &error));
        if (!bus)
            return std::unexpected(platform_error(error, deadline));
        // GLib ends the process when the session bus goes away; the program outlives its secret store.
        g_dbus_connection_set_exit_on_close(bus.get(), FALSE);
        if (g_dbus_connection_is_closed(bus.get()))
            return std::unexpected(PlatformError{PlatformErrorKind::Failure, "the session bus has gone away"});
        ServicePtr service(secret_service_get_sync(SECRET_SERVICE_NONE, deadline.cancellable(), &error));
        if (!service)
            return std::unexpected(platform_error(error, deadline));
        return service;
    }

    static HashTablePtr attributes_of(const PlatformEntry& entry) {
        // The table borrows the texts: the entry outlives every call that uses the table.
        HashTablePtr attributes(g_hash_table_new(g_str_hash, g_str_equal));
        g_hash_table_insert(attributes.get(), const_cast<char*>("service"), const_cast<char*>(entry.service.c_str()));
        g_hash_table_insert(attributes.get(), const_cast<char*>("username"), const_cast<char*>(entry.name.c_str()));
        return attributes;
    }

    // D-Bus carries attributes as UTF-8 strings without NUL characters; libsecret refuses anything else.
    static std::optional<PlatformError> refused_attribute(const char* attribute, std::string_view value) {
        const char* reason = nullptr;
        if (!runtime::fits_c_string(value))
            reason = "it contains a NUL character";
        else if (!g_utf8_validate(value.data(), static_cast<gssize>(value.size()), nullptr))
            reason = "it is not valid UTF-8";
        if (reason == nullptr)
            return std::nullopt;
        return PlatformError{PlatformErrorKind::BadAttribute, reason, 0, attribute};
    }

    // Ambiguous when more than one item (locked or not) carries the entry's attributes, whatever
    // else they carry: which one is meant cannot be told, so none is read, replaced or deleted.
    // Nothing when the search itself fails: the call that follows reports that.
    static std::optional<PlatformError> several_matching(SecretService* service, const PlatformEntry& entry,
                                                         const CallDeadline& deadline) {
        auto attributes = attributes_of(entry);
        GError* error = nullptr;
        GList* items =
            secret_service_search_sync(service, nullptr, attributes.get(), SECRET_SEARCH_ALL, deadline.cancellable(), &error);
        GErrorPtr dropped(error);
        const std::size_t count = g_list_length(items);
        std::optional<PlatformError> several;
        if (count >= 2)
            several = PlatformError{PlatformErrorKind::Ambiguous, listing(items), count};
        g_list_free_full(items, g_object_unref);
        return several;
    }

    // The matching items by object path and label, e.g. `/org/freedesktop/secrets/collection/login/1
    // (label "Harbrek: key:…")`, in the store's order.
    static std::string listing(GList* items) {
        std::string text;
        for (GList* at = items; at != nullptr; at = at->next) {
            auto* item = static_cast<SecretItem*>(at->data);
            if (!text.empty())
                text += ", ";
            text += g_dbus_proxy_get_object_path(G_DBUS_PROXY(item));
            gchar* label = secret_item_get_label(item);
            if (label != nullptr)
                text += std::string(" (label \"") + label + "\")";
            g_free(label);
        }
        return text;
    }

    PlatformResult<std::string> lookup(const PlatformEntry& entry, Decoding decoding) {
        CallDeadline deadline;
        auto service = connect(deadline);
        if (!service)
            return std::unexpected(std::move(service).error());
        if (auto several = several_matching(service->get(), entry, deadline))
            return std::unexpected(std::move(*several));
        auto attributes = attributes_of(entry);
        GError* error = nullptr;
        SecretValuePtr value(
            secret_service_lookup_sync(service->get(), nullptr, attributes.get(), deadline.cancellable(), &error));
        if (!value) {
            if (error)
                return std::unexpected(platform_error(error, deadline));
            return std::unexpected(PlatformError{PlatformErrorKind::NoEntry, {}});
        }
        gsize length = 0;
        const gchar* data = secret_value_get(value.get(), &length);
        if (decoding == Decoding::Text && !g_utf8_validate(data, static_cast<gssize>(length), nullptr))
            return std::unexpected(PlatformError{PlatformErrorKind::BadEncoding, {}});
        return std::string(data, length);
    }

    std::mutex m_mutex; // one connection attempt at a time
};

} // namespace

std::shared_ptr<SecretPlatform> secret_service_platform() {
    return std::make_shared<LibsecretPlatform>();
}

} // namespace services::keyring
