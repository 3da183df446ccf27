// OsKeyringService: service check, whole and chunked values, and the write-back of the earlier
// value when a set fails half-way.
#include "services/keyring/os_keyring_service.h"

#include <charconv>

#include "json/json.h"
#include "log/log.h"

namespace services::keyring {

namespace {

// Keeps a secret of up to chunk_size_bytes in the account's own entry, and a longer one in
// numbered chunk entries with a manifest in the account's entry. Reading and removing start at the
// account's entry, where parse_manifest decides which of the two forms it holds. A set takes a
// copy of the earlier value, writes the new one and then either clears surplus chunks or, on
// failure, undoes its work from that copy. The Progress that write_value fills in tells restore
// which entries to undo.
constexpr std::string_view log_target = "harbrek_terminal_lib::services::keyring";

// The name is part of the stored format: account "key:7" has its chunks in "key:7#c0", "key:7#c1"
// and so on. With another scheme, values already stored in chunks could no longer be found.
std::string chunk_name(std::string_view account, std::size_t index) {
    return std::string(account) + "#c" + std::to_string(index);
}

// The next line of text (without its line feed and one carriage return before it); advances past it.
std::string_view take_line(std::string_view& text) {
    // Without a line feed the whole rest is the line, and a carriage return at its end stays.
    // "3\r\n" therefore yields "3", but a final "3\r" keeps the return and parse_count rejects it.
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (end != std::string_view::npos && line.ends_with('\r'))
        line.remove_suffix(1);
    return line;
}

// An optional plus sign, then one or more digits 0-9 and nothing else, within 64 bits.
std::optional<std::uint64_t> parse_count(std::string_view text) {
    // std::from_chars takes no plus sign, so one is removed by hand; a second one, or a minus,
    // fails the parse.
    if (text.starts_with('+'))
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A number beyond 64 bits sets the error, and the end check refuses trailing characters such
    // as the "x" in "12x".
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// A value of 5000 bytes gives the header line, then "3", then "5000", each ended by a line feed.
// parse_manifest must be able to read exactly this.
std::string manifest_text(std::size_t chunk_count, std::size_t total_bytes) {
    return std::string(manifest_header) + "\n" + std::to_string(chunk_count) + "\n" + std::to_string(total_bytes) +
           "\n";
}

// read_previous tells "nothing stored" from a real failure by this error's code, so use it only
// where the value is truly absent or unusable as a whole.
AppError entry_not_found() {
    return AppError::not_found("Keychain entry");
}

} // namespace

std::string PlatformError::text() const {
    // There is no default branch, so a compiler that checks enum switches can point out a kind
    // added later; the return after the switch covers a value outside the listed kinds.
    switch (kind) {
    case PlatformErrorKind::Failure:
        return "Platform secure storage failure: " + detail;
    case PlatformErrorKind::NoAccess:
        return "Couldn't access platform secure storage: " + detail;
    case PlatformErrorKind::NoEntry:
        return "No matching entry found in secure storage";
    case PlatformErrorKind::BadEncoding:
        return "Data is not UTF-8 encoded";
    case PlatformErrorKind::Ambiguous:
        return "Entry is matched by " + std::to_string(matches) + " credentials: " + detail;
    case PlatformErrorKind::BadAttribute:
        return "Attribute " + attribute + " is invalid: " + detail;
    }
    return detail;
}

// Without the header line, with invalid UTF-8 after it, or with a count that is missing, malformed
// or zero, the value counts as an ordinary secret and get returns it as it is. A missing or
// malformed third line is accepted: total_bytes stays empty and load_chunked then skips its length
// check. Text after the third line is ignored.
std::optional<Manifest> parse_manifest(std::string_view value) {
    const std::string header = std::string(manifest_header) + "\n";
    if (!value.starts_with(header))
        return std::nullopt;
    std::string_view rest = value.substr(header.size());
    if (rest.empty() || !json::is_valid_utf8(rest))
        return std::nullopt;
    auto count = parse_count(take_line(rest));
    if (!count || *count == 0)
        return std::nullopt;
    Manifest manifest{*count, std::nullopt};
    if (!rest.empty())
        manifest.total_bytes = parse_count(take_line(rest));
    return manifest;
}

OsKeyringService::OsKeyringService(std::string service, std::shared_ptr<SecretPlatform> platform)
    : m_service(std::move(service)), m_platform(std::move(platform)) {}

Result<void> OsKeyringService::check_service(const KeyringKey& key) const {
    if (key.service != m_service)
        return std::unexpected(AppError::keychain("Keyring service mismatch."));
    return {};
}

Result<PlatformEntry> OsKeyringService::entry(std::string_view name) const {
    auto opened = m_platform->open(m_service, name);
    if (!opened) {
        const std::string text = opened.error().text();
        logging::warn(log_target, "keyring entry construction failed", {{"error", text}});
        return std::unexpected(AppError::keychain("Keychain is unavailable: " + text));
    }
    return std::move(*opened);
}

// Tries the byte form first and falls back to the text form on any failure, so an entry that only
// one of the two calls can read is still found.
Result<std::string> OsKeyringService::read_secret(const PlatformEntry& entry) const {
    auto bytes = m_platform->read_bytes(entry);
    if (bytes)
        return std::move(*bytes);
    auto text = m_platform->read_text(entry);
    if (text)
        return std::move(*text);
    // NOT_FOUND needs both reads to report a missing entry. If only the byte read does, the text
    // read's error is returned, because set would take NOT_FOUND to mean that there is no earlier
    // value to keep.
    if (bytes.error().kind == PlatformErrorKind::NoEntry) {
        if (text.error().kind == PlatformErrorKind::NoEntry)
            return std::unexpected(entry_not_found());
        return std::unexpected(AppError::keychain("Could not read secret: " + text.error().text()));
    }
    return std::unexpected(AppError::keychain("Could not read secret: " + bytes.error().text()));
}

Result<void> OsKeyringService::write_secret(const PlatformEntry& entry, std::string_view bytes) const {
    auto written = m_platform->write(entry, bytes);
    if (!written) {
        const std::string text = written.error().text();
        // The log gets the length of the secret, never its bytes.
        logging::warn(log_target, "keyring set_secret failed", {{"error", text}, {"len", bytes.size()}});
        return std::unexpected(AppError::keychain("Could not store secret: " + text));
    }
    return {};
}

// A chunk that cannot be read ends the join with that chunk's error, so one missing chunk makes
// the whole value NOT_FOUND.
Result<std::string> OsKeyringService::load_chunked(std::string_view account, const Manifest& manifest) const {
    std::string joined;
    for (std::uint64_t index = 0; index < manifest.chunk_count; ++index) {
        auto chunk_entry = TRY(entry(chunk_name(account, index)));
        joined += TRY(read_secret(chunk_entry));
    }
    // A join of another length is a value whose chunks were not all written together.
    if (manifest.total_bytes && joined.size() != *manifest.total_bytes) {
        logging::warn(log_target, "keyring chunked value has the wrong length",
                      {{"expected", *manifest.total_bytes}, {"len", joined.size()}});
        return std::unexpected(entry_not_found());
    }
    return joined;
}

// Missing chunks are passed over, which lets a repeated remove go through entries that an earlier
// try already deleted. The first other failure stops the loop.
Result<void> OsKeyringService::delete_chunked(std::string_view account, std::uint64_t count) const {
    for (std::uint64_t index = 0; index < count; ++index) {
        auto chunk_entry = TRY(entry(chunk_name(account, index)));
        auto removed = m_platform->remove(chunk_entry);
        if (!removed && removed.error().kind != PlatformErrorKind::NoEntry)
            return std::unexpected(AppError::keychain("Could not delete secret: " + removed.error().text()));
    }
    return {};
}

Result<std::string> OsKeyringService::get(const KeyringKey& key) {
    TRY(check_service(key));
    auto account_entry = TRY(entry(key.account));
    auto stored = TRY(read_secret(account_entry));
    auto manifest = parse_manifest(stored);
    if (!manifest)
        return stored;
    return load_chunked(key.account, *manifest);
}

bool OsKeyringService::exists(const KeyringKey& key) {
    if (key.service != m_service)
        return false;
    // This reads the whole value, chunks included, and so costs as much as get. False can also
    // mean that the store could not be read.
    return get(key).has_value();
}

Result<void> OsKeyringService::remove(const KeyringKey& key) {
    TRY(check_service(key));
    auto account_entry = TRY(entry(key.account));
    auto stored = read_secret(account_entry);
    // A failed read counts as having no manifest and does not end the removal; the account's entry
    // is still deleted below.
    auto manifest = stored ? parse_manifest(*stored) : std::nullopt;
    if (manifest) {
        // On failure the manifest stays, so a later remove can finish the job.
        TRY(delete_chunked(key.account, manifest->chunk_count));
    } else {
        // No manifest to go by: sweep the chunk entries an interrupted write may have left.
        constexpr std::uint64_t stale_chunk_sweep = 8;
        (void)delete_chunked(key.account, stale_chunk_sweep);
    }
    // The account's entry goes last, after its chunks, because its manifest is the only record of
    // how many there are.
    auto removed = m_platform->remove(account_entry);
    if (!removed && removed.error().kind != PlatformErrorKind::NoEntry)
        return std::unexpected(AppError::keychain("Could not delete secret: " + removed.error().text()));
    return {};
}

Result<void> OsKeyringService::set(const KeyringKey& key, std::string_view value) {
    TRY(check_service(key));
    if (value.empty())
        return std::unexpected(AppError::keychain("Refusing to store an empty secret."));
    auto account_entry = TRY(entry(key.account));
    // The earlier value is read first, so that a failed write can put it back.
    const Previous previous = TRY(read_previous(key.account, account_entry));

    Progress progress;
    // progress is passed in rather than returned, so that it still says how far the write got when
    // written holds an error. That first error is what the caller sees, whatever restore manages
    // to do.
    auto written = write_value(key.account, account_entry, value, progress);
    if (!written) {
        restore(key.account, account_entry, previous, progress);
        return written;
    }
    // A value stored whole needs no chunks, so all earlier ones are surplus. If 10000 bytes (5
    // chunks) are replaced by 3000 bytes (2 chunks), chunks 2 to 4 are removed; if the new value
    // has as many chunks or more, the range is empty.
    const std::size_t new_chunks = value.size() > chunk_size_bytes ? progress.chunks_touched : 0;
    remove_stale_chunks(key.account, new_chunks, previous.chunks.size());
    return {};
}

Result<OsKeyringService::Previous> OsKeyringService::read_previous(std::string_view account,
                                                                   const PlatformEntry& account_entry) const {
    // An unset account_bytes means that nothing was stored, and restore then removes the account's
    // entry instead of writing it back.
    Previous previous;
    auto stored = read_secret(account_entry);
    if (!stored) {
        if (stored.error().code == "NOT_FOUND")
            return previous;
        return std::unexpected(std::move(stored).error());
    }
    previous.account_bytes = std::move(*stored);
    auto manifest = parse_manifest(*previous.account_bytes);
    if (!manifest)
        return previous;
    for (std::uint64_t index = 0; index < manifest->chunk_count; ++index) {
        auto chunk_entry = TRY(entry(chunk_name(account, index)));
        auto chunk = read_secret(chunk_entry);
        if (!chunk) {
            // A missing chunk ends what there is to keep; any other failure ends the set untouched.
            if (chunk.error().code == "NOT_FOUND")
                break;
            return std::unexpected(std::move(chunk).error());
        }
        previous.chunks.push_back(std::move(*chunk));
    }
    return previous;
}

Result<void> OsKeyringService::write_value(std::string_view account, const PlatformEntry& account_entry,
                                           std::string_view value, Progress& progress) const {
    // Exactly 2400 bytes still fit in the account's entry; 2401 bytes make two chunks and a
    // manifest.
    if (value.size() <= chunk_size_bytes) {
        progress.account_touched = true;
        return write_secret(account_entry, value);
    }
    // Rounds up: 5000 bytes give (5000 + 2399) / 2400 = 3 chunks of 2400, 2400 and 200 bytes, the
    // last one cut short by substr.
    const std::size_t count = (value.size() + chunk_size_bytes - 1) / chunk_size_bytes;
    for (std::size_t index = 0; index < count; ++index) {
        auto chunk_entry = TRY(entry(chunk_name(account, index)));
        // Counted before the write: a write that fails may still have replaced the entry.
        progress.chunks_touched = index + 1;
        TRY(write_secret(chunk_entry, value.substr(index * chunk_size_bytes, chunk_size_bytes)));
    }
    // The manifest goes last: until it is written, readers still find the earlier value's entry.
    progress.account_touched = true;
    return write_secret(account_entry, manifest_text(count, value.size()));
}

// Undoes just the entries that progress names. With two earlier chunks and three touched, chunks 0
// and 1 are written back and chunk 2 is removed; the result of that removal is ignored, since the
// earlier manifest does not count it.
void OsKeyringService::restore(std::string_view account, const PlatformEntry& account_entry, const Previous& previous,
                               const Progress& progress) const {
    bool restored = true;
    for (std::size_t index = 0; index < progress.chunks_touched; ++index) {
        auto chunk_entry = m_platform->open(m_service, chunk_name(account, index));
        if (!chunk_entry) {
            // An entry that cannot be opened spoils the restore only if it held one of the earlier
            // chunks. As in the writes below, a failure is remembered and the loop goes on, so as
            // much as possible is put back.
            restored = restored && index >= previous.chunks.size();
            continue;
        }
        if (index < previous.chunks.size())
            restored = m_platform->write(*chunk_entry, previous.chunks[index]).has_value() && restored;
        else
            (void)m_platform->remove(*chunk_entry);
    }
    // The account's entry follows the chunks, so the earlier manifest returns only after they have
    // been dealt with. If the write never reached this entry, it still holds its earlier bytes.
    if (progress.account_touched) {
        if (previous.account_bytes)
            restored = m_platform->write(account_entry, *previous.account_bytes).has_value() && restored;
        else
            (void)m_platform->remove(account_entry);
    }
    if (restored)
        return;
    // Some chunks could not be put back: drop the manifest, so that readers find nothing rather
    // than a mix of old and new chunks.
    logging::warn(log_target, "keyring could not restore the earlier value", {{"account", account}});
    (void)m_platform->remove(account_entry);
}

// Covers from up to but not including to. It runs after the new value is in place, so a failure is
// at most logged and set still succeeds; the first entry that is missing or cannot be removed ends
// the sweep.
void OsKeyringService::remove_stale_chunks(std::string_view account, std::size_t from, std::size_t to) const {
    for (std::size_t index = from; index < to; ++index) {
        auto chunk_entry = m_platform->open(m_service, chunk_name(account, index));
        auto removed = chunk_entry ? m_platform->remove(*chunk_entry) : std::unexpected(chunk_entry.error());
        if (!removed) {
            // Harmless when it stays: no manifest names it any more.
            if (removed.error().kind != PlatformErrorKind::NoEntry)
                logging::warn(log_target, "keyring stale chunk removal failed",
                              {{"account", account}, {"error", removed.error().text()}});
            return;
        }
    }
}

} // namespace services::keyring
