// The process-wide logger: installing it, the filter check and the writing of events.
#include "log/log.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include <spdlog/logger.h>

#include "log/filter.h"
#include "log/line_sink.h"
#include "log/test_hooks.h"

namespace logging {

namespace {

spdlog::level::level_enum to_spdlog(Level level) {
    switch (level) {
    case Level::Trace:
        return spdlog::level::trace;
    case Level::Debug:
        return spdlog::level::debug;
    case Level::Info:
        return spdlog::level::info;
    case Level::Warn:
        return spdlog::level::warn;
    case Level::Error:
        return spdlog::level::err;
    }
    return spdlog::level::err;
}

// The message, then " name=value" for every field.
std::string payload(std::string_view message, Fields fields) {
    std::string text(message);
    for (const Field& field : fields) {
        if (!text.empty())
            text += ' ';
        text += field.name;
        text += '=';
        text += field.value;
    }
    return text;
}

// The installed logger: its filter and the spdlog logger that formats and writes.
class Installed {
public:
    Installed(Filter filter, LineWriter writer, Colour colour)
        : m_filter(std::move(filter))
        , m_logger("harbrek_terminal", std::make_shared<LineSink>(std::move(writer), colour)) {
        // The filter has already decided by the time an event reaches spdlog.
        m_logger.set_level(spdlog::level::trace);
    }

    bool enabled(std::string_view target, Level level) const { return m_filter.enabled(target, level); }
    void write(Level level, std::string_view line_payload) { m_logger.log(to_spdlog(level), line_payload); }

private:
    Filter m_filter;
    spdlog::logger m_logger;
};

// Set once by install and never changed until a test resets it, so readers take no lock.
std::atomic<Installed*> installed_logger{nullptr};

bool install_logger(std::string_view filter_text, LineWriter writer, Colour colour) {
    auto installed =
        std::make_unique<Installed>(Filter::parse_or_default(filter_text), std::move(writer), colour);
    Installed* none = nullptr;
    if (!installed_logger.compare_exchange_strong(none, installed.get(), std::memory_order_acq_rel))
        return false;
    installed.release();
    return true;
}

// Writes the line and its break under the stream's lock, then flushes, so readers of a child's
// output see every line at once.
LineWriter stream_writer(std::FILE* stream) {
    return [stream](std::string_view line) {
        flockfile(stream);
        std::fwrite(line.data(), 1, line.size(), stream);
        std::fputc('\n', stream);
        std::fflush(stream);
        funlockfile(stream);
    };
}

std::FILE* stream_of(Output output) {
    switch (output) {
    case Output::Stdout:
        return stdout;
    case Output::Stderr:
        return stderr;
    }
    return stdout;
}

Colour colour_from_environment() {
    const char* no_color = std::getenv("NO_COLOR");
    return no_color && *no_color ? Colour::Off : Colour::On;
}

} // namespace

bool install(Output output) {
    const char* filter_text = std::getenv(filter_variable);
    return install_logger(filter_text ? filter_text : "", stream_writer(stream_of(output)),
                          colour_from_environment());
}

bool enabled(std::string_view target, Level level) {
    const Installed* installed = installed_logger.load(std::memory_order_acquire);
    return installed && installed->enabled(target, level);
}

void write(std::string_view target, Level level, std::string_view message, Fields fields) {
    Installed* installed = installed_logger.load(std::memory_order_acquire);
    if (!installed || !installed->enabled(target, level))
        return;
    installed->write(level, payload(message, fields));
}

namespace test_hooks {

bool install(LineWriter writer, std::string_view filter_text, Colour colour) {
    return install_logger(filter_text, std::move(writer), colour);
}

void reset() {
    delete installed_logger.exchange(nullptr, std::memory_order_acq_rel);
}

} // namespace test_hooks

} // namespace logging
