// LineSink: the spdlog sink that turns events into the program's log lines.
#pragma once

#include <mutex>

#include <spdlog/sinks/base_sink.h>

#include "log/line_writer.h"

namespace logging {

// Formats every event as "<UTC timestamp> <level> <payload>" and hands the line to its writer.
// spdlog's sink lock serialises the calls, so the writer never runs on two threads at once. A
// writer that throws has its exception reported by spdlog's error handler.
class LineSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    LineSink(LineWriter writer, Colour colour);

private:
    void sink_it_(const spdlog::details::log_msg& message) override;
    // The writer flushes every line itself.
    void flush_() override {}

    LineWriter m_writer;
    Colour m_colour;
};

} // namespace logging
