// Each payload's JSON text, written field by field into one buffer.
#include "events/payloads.h"

#include <array>

#include "json/text_writer.h"

namespace events {

namespace {

// Indexed by a 6-bit value, 0 to 63; the string's closing zero at index 64 is never reached, since
// each index is masked or shifted down to six bits.
constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Two Base64 characters for each 12-bit value: three input bytes take two lookups.
constexpr std::array<std::array<char, 2>, 4096> pair_table = [] {
    std::array<std::array<char, 2>, 4096> table{};
    // The upper six bits pick the first character and the lower six the second: value 0x4d6 splits
    // into 19 and 22, giving "TW".
    for (std::size_t value = 0; value < table.size(); ++value)
        table[value] = {alphabet[value >> 6], alphabet[value & 0x3f]};
    return table;
}();

// Rounds up to whole groups of three bytes, four characters each: 0 gives 0, 1 and 3 give 4, 4
// gives 8. append_base64 sizes its output by this, so it must match exactly what is written there.
constexpr std::size_t base64_length(std::size_t bytes) { return (bytes + 2) / 3 * 4; }

// Writes one object: the fields in the order they are given.
class ObjectWriter {
public:
    // The opening brace goes in at once, so a buffer of size 1 means that no field has been
    // written yet. The reserve only saves reallocations; a low figure just lets the string grow.
    explicit ObjectWriter(std::size_t reserve = 0) { m_out.reserve(reserve); m_out.push_back('{'); }

    ObjectWriter& text(std::string_view key, std::string_view value) {
        // The parameter hides the member function of the same name, hence the explicit this.
        this->key(key);
        json::append_string(m_out, value);
        return *this;
    }
    // A missing value still writes its key, with null, so the object's set of keys does not depend
    // on the data.
    ObjectWriter& optional_text(std::string_view key, const std::optional<std::string_view>& value) {
        this->key(key);
        if (value)
            json::append_string(m_out, *value);
        else
            json::append_null(m_out);
        return *this;
    }
    ObjectWriter& optional_integer(std::string_view key, std::optional<std::int64_t> value) {
        this->key(key);
        if (value)
            json::append_integer(m_out, *value);
        else
            json::append_null(m_out);
        return *this;
    }
    ObjectWriter& number(std::string_view key, std::uint64_t value) {
        this->key(key);
        json::append_unsigned(m_out, value);
        return *this;
    }
    ObjectWriter& boolean(std::string_view key, bool value) {
        this->key(key);
        json::append_bool(m_out, value);
        return *this;
    }
    // A value that is already JSON text.
    ObjectWriter& raw(std::string_view key, std::string_view json_text) {
        // The text goes in unescaped and unchecked, so it must be one complete JSON value; an
        // empty text would leave the key without a value.
        this->key(key);
        m_out.append(json_text);
        return *this;
    }
    ObjectWriter& bytes(std::string_view key, OutputBytes value) {
        this->key(key);
        // The Base64 characters include no quote, backslash or control character, so the text can
        // go between the quotes without the JSON escaper.
        m_out.push_back('"');
        append_base64(m_out, value.bytes);
        m_out.push_back('"');
        return *this;
    }
    // Moves the buffer out, so this must be the last call on a writer.
    std::string finish() {
        m_out.push_back('}');
        return std::move(m_out);
    }

private:
    // Keys are our own constants: plain ASCII that needs no escaping.
    void key(std::string_view name) {
        // More than the opening brace means an earlier field is there and a comma is due.
        if (m_out.size() > 1)
            m_out.push_back(',');
        m_out.push_back('"');
        m_out.append(name);
        m_out += "\":";
    }

    std::string m_out;
};

// The room an output payload needs: the session id, the Base64 text and the punctuation.
std::size_t output_size(std::string_view session_id, OutputBytes data) {
    // The fixed part, {"sessionId":"","data":""}, takes 26 characters, which leaves 6 for escapes
    // in the id.
    constexpr std::size_t framing = 32;
    return framing + session_id.size() + base64_length(data.bytes.size());
}

} // namespace

// Keeps what the buffer already holds. The bytes must not be a view into that same buffer, because
// the resize can move its storage.
void append_base64(std::string& out, std::string_view bytes) {
    const std::size_t start = out.size();
    out.resize(start + base64_length(bytes.size()));
    // Taken only after the resize, which may have reallocated.
    char* write = out.data() + start;
    // Read as unsigned so that bytes from 0x80 up count as 128 to 255 and don't spread sign bits
    // over the group.
    const auto* read = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t left = bytes.size();
    for (; left >= 3; left -= 3, read += 3, write += 4) {
        // "Man" is 0x4d616e: the halves 0x4d6 and 0x16e look up "TW" and "Fu".
        const std::uint32_t group = (std::uint32_t{read[0]} << 16) | (std::uint32_t{read[1]} << 8) | read[2];
        const auto& high = pair_table[group >> 12];
        const auto& low = pair_table[group & 0xfff];
        write[0] = high[0];
        write[1] = high[1];
        write[2] = low[0];
        write[3] = low[1];
    }
    if (left == 0)
        return;
    // One or two bytes remain, and the second is read only when it exists. The absent bytes count
    // as zero bits: "M" becomes "TQ==" and "Ma" becomes "TWE=".
    const std::uint32_t group = (std::uint32_t{read[0]} << 16) | (left == 2 ? std::uint32_t{read[1]} << 8 : 0);
    write[0] = alphabet[(group >> 18) & 0x3f];
    write[1] = alphabet[(group >> 12) & 0x3f];
    write[2] = left == 2 ? alphabet[(group >> 6) & 0x3f] : '=';
    write[3] = '=';
}

std::string write_payload(const SshDataPayload& payload) {
    return ObjectWriter(output_size(payload.session_id, payload.data))
        .text("sessionId", payload.session_id)
        .bytes("data", payload.data)
        .finish();
}

std::string write_payload(const SshStatusPayload& payload) {
    return ObjectWriter()
        .text("sessionId", payload.session_id)
        .text("status", payload.status)
        .optional_text("reason", payload.reason)
        .finish();
}

std::string write_payload(const SshErrorPayload& payload) {
    return ObjectWriter().text("sessionId", payload.session_id).text("message", payload.message).finish();
}

std::string write_payload(const SshHostKeyPayload& payload) {
    return ObjectWriter()
        .text("sessionId", payload.session_id)
        .text("address", payload.address)
        .number("port", payload.port)
        .text("algorithm", payload.algorithm)
        .text("keyType", payload.key_type)
        .text("fingerprint", payload.fingerprint)
        .boolean("alreadyKnown", payload.already_known)
        .boolean("conflict", payload.conflict)
        .finish();
}

std::string write_payload(const SshRemovedPayload& payload) {
    return ObjectWriter().text("sessionId", payload.session_id).text("reason", payload.reason).finish();
}

std::string write_payload(const LocalDataPayload& payload) {
    return ObjectWriter(output_size(payload.session_id, payload.data))
        .text("sessionId", payload.session_id)
        .bytes("data", payload.data)
        .finish();
}

std::string write_payload(const LocalStatusPayload& payload) {
    return ObjectWriter().text("sessionId", payload.session_id).text("status", payload.status).finish();
}

std::string write_payload(const LocalErrorPayload& payload) {
    return ObjectWriter().text("sessionId", payload.session_id).text("message", payload.message).finish();
}

std::string write_payload(const LocalRemovedPayload& payload) {
    return ObjectWriter().text("sessionId", payload.session_id).finish();
}

std::string write_payload(const DeployRunUpdatePayload& payload) {
    // The step's text is copied unchanged, so its size is exact; the 64 is an allowance for keys,
    // ids and outcome.
    return ObjectWriter(64 + payload.step_json.size())
        .text("runId", payload.run_id)
        .text("profileId", payload.profile_id)
        .text("outcome", payload.outcome)
        .raw("step", payload.step_json)
        .finish();
}

std::string write_payload(const DeployRunOutputPayload& payload) {
    // Escaping can make the text longer than its size here, as a newline takes two characters; the
    // buffer then grows.
    return ObjectWriter(64 + payload.text.size())
        .text("runId", payload.run_id)
        .text("stepId", payload.step_id)
        .text("stream", payload.stream)
        .text("text", payload.text)
        .finish();
}

std::string write_payload(const AiStreamPayload& payload) {
    return ObjectWriter(64 + payload.delta.size())
        .text("runId", payload.run_id)
        .text("conversationId", payload.conversation_id)
        .text("delta", payload.delta)
        .finish();
}

std::string write_payload(const AiErrorPayload& payload) {
    return ObjectWriter(64 + payload.message.size())
        .text("runId", payload.run_id)
        .text("conversationId", payload.conversation_id)
        .text("message", payload.message)
        .finish();
}

// The answer is already the whole payload, so it is copied without a writer around it.
std::string write_payload(const AiDonePayload& payload) { return std::string(payload.response_json); }

std::string write_payload(const AiAgentRunPayload& payload) {
    // An absent text adds nothing to the estimate, though its key is still written with null.
    return ObjectWriter(96 + (payload.text ? payload.text->size() : 0))
        .text("runId", payload.run_id)
        .text("kind", payload.kind)
        .optional_text("status", payload.status)
        .optional_text("stream", payload.stream)
        .optional_text("text", payload.text)
        .optional_integer("exitCode", payload.exit_code)
        .finish();
}

} // namespace events
