// The live output of one stream of a running deploy step: batched for the page, masked line by
// line, and a bounded copy kept for the run record.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "services/deploy/executor.h"

namespace services::deploy::executor {

// Gathers one output stream and hands it to the emitter in batches: once 2048 bytes are pending,
// or 150 ms have passed since the stream's last batch (looked at when data arrives; there is no
// timer), a batch goes out up to the last line feed or carriage return pending, so that a secret
// is never split across two batches where masking cannot see it whole. The rest of a line waits
// for more data or the end of the stream, unless more than 8192 bytes of it wait. Every batch is
// decoded as UTF-8 (U+FFFD for invalid bytes) and masked before it goes out.
//
// Up to `cap_bytes` of the stream are kept; bytes past the cap are neither kept nor emitted, and
// the stream counts as truncated. What is pending goes out as soon as the cap is reached.
//
// One thread at a time (the reader of the stream); the owner reads the kept copy after the last
// feed.
class OutputBatcher {
public:
    static constexpr std::size_t batch_bytes = 2048;
    static constexpr std::chrono::milliseconds batch_interval{150};
    // A line this long without a line end goes out anyway.
    static constexpr std::size_t unended_line_bytes = 8192;
    static constexpr std::size_t default_cap_bytes = 262'144;

    OutputBatcher(std::string stream, OutputEmitter emitter, std::size_t cap_bytes = default_cap_bytes);

    // Bytes as they were read.
    void feed(std::string_view bytes);
    // The end of the stream: what is still pending goes out.
    void finish();

    // The kept bytes, decoded as a whole and masked.
    std::string kept_text() const;
    bool truncated() const { return m_truncated; }

private:
    using Clock = std::chrono::steady_clock;

    // Sends the first `length` pending bytes as one batch.
    void emit(std::size_t length);

    std::string m_stream;
    OutputEmitter m_emitter;
    std::size_t m_cap_bytes;
    std::string m_kept;
    std::string m_pending;
    bool m_truncated = false;
    Clock::time_point m_last_batch = Clock::now();
};

} // namespace services::deploy::executor
