// The self-updater: manifest check over https, package download, minisign verification, atomic install.
#include "shell/updater.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <compare>
#include <cstdio>
#include <expected>
#include <memory>
#include <span>
#include <string_view>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include "log/log.h"
#include "json/json.h"
#include "net/http_client.h"

namespace shell::updater {

namespace {

constexpr std::string_view log_target = "harbrek_terminal_lib::shell::updater";

// The manifest's key for the package this build installs.
constexpr std::string_view platform_key = "linux-x86_64";

constexpr long http_ok = 200;
// Enough for a CDN or a mirror hop; a loop ends here instead of spinning.
constexpr int max_redirects = 5;
constexpr std::chrono::seconds connect_timeout{15};
// A manifest is a few hundred bytes: a server that takes longer is not answering.
constexpr std::chrono::seconds manifest_timeout{30};
// A package download may take long on a slow line, but not stand still: a server that sends
// nothing for this long is abandoned.
constexpr std::chrono::seconds stalled_download_timeout{60};

struct FetchLimits {
    // The body is held in memory, so a server cannot hand us more than this.
    std::uint64_t max_bytes;
    // The whole transfer, 0 for none.
    std::chrono::seconds total_timeout;
};

constexpr FetchLimits manifest_limits{std::uint64_t{1} << 20, manifest_timeout};
// The program is a few tens of MiB; anything near this bound is not our package.
constexpr FetchLimits package_limits{std::uint64_t{512} << 20, std::chrono::seconds{0}};

// minisign: the algorithm tag, the 8-byte key id and the Ed25519 public key or signature.
constexpr std::size_t algorithm_size = 2;
constexpr std::size_t key_id_size = 8;
constexpr std::size_t public_key_size = crypto_sign_PUBLICKEYBYTES;
constexpr std::size_t signature_size = crypto_sign_BYTES;
constexpr std::size_t prehash_size = crypto_generichash_BYTES_MAX; // BLAKE2b-512
constexpr std::string_view untrusted_comment_prefix = "untrusted comment: ";
constexpr std::string_view trusted_comment_prefix = "trusted comment: ";

using KeyId = std::array<unsigned char, key_id_size>;

struct PublicKey {
    KeyId key_id;
    std::array<unsigned char, public_key_size> key;
};

enum class SignedData { Bytes, Blake2bPrehash };

struct Signature {
    SignedData signed_data;
    KeyId key_id;
    std::array<unsigned char, signature_size> signature;
    std::string trusted_comment;
    std::array<unsigned char, signature_size> global_signature;
};

// --- Errors ------------------------------------------------------------------------------------

AppError unreachable(std::string_view detail) {
    return AppError::setup("The update server could not be reached: " + std::string(detail) + ".");
}

AppError invalid_manifest(std::string_view detail) {
    return AppError::validation("The update manifest is not valid: " + std::string(detail) + ".");
}

AppError not_downloaded(std::string_view detail) {
    return AppError::setup("The update could not be downloaded: " + std::string(detail) + ".");
}

AppError unverified(std::string_view detail) {
    return AppError::forbidden("The update could not be verified: " + std::string(detail) + ".");
}

// `error_number` is read before anything else can change errno.
AppError not_installed(std::string_view what, int error_number) {
    return AppError::setup("The update could not be installed: " + std::string(what) + ": " +
                           std::generic_category().message(error_number) + ".");
}

// --- Libraries ---------------------------------------------------------------------------------

Result<void> init_libraries() {
    static const bool ready = [] { return sodium_init() >= 0; }();
    if (!ready)
        return std::unexpected(AppError::setup("The updater could not start its network and signature libraries."));
    return {};
}

bool is_https(std::string_view url) {
    constexpr std::string_view scheme = "https://";
    if (url.size() < scheme.size())
        return false;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        const char c = url[i];
        const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        if (lower != scheme[i])
            return false;
    }
    return true;
}

// --- Transfers ---------------------------------------------------------------------------------

// Collects the body of the final answer and reports its progress.
struct BodySink {
    std::uint64_t max_bytes;
    const std::function<void(Progress)>* progress;
    std::optional<std::uint64_t> length;
    std::string body;
    bool started = false;
};

void report(const BodySink& sink, Progress progress) {
    if (sink.progress && *sink.progress)
        (*sink.progress)(progress);
}

void start_body(BodySink& sink) {
    sink.started = true;
    const std::uint64_t length = sink.length.value_or(0);
    if (length > 0 && length <= sink.max_bytes)
        sink.body.reserve(static_cast<std::size_t>(length));
    report(sink, {ProgressKind::Started, length});
}

// The failure as a clause for the updater's own sentences.
std::string failure_clause(const net::HttpError& http_error, const FetchLimits& limits) {
    switch (http_error.failure) {
    case net::Failure::RedirectScheme:
        return "it redirected to an address that does not use https";
    case net::Failure::CaFile:
        return "the extra certificate authority file could not be read";
    case net::Failure::TooLarge:
        return "the file is larger than " + std::to_string(limits.max_bytes) + " bytes";
    case net::Failure::Refused:
    case net::Failure::Cancelled:
    case net::Failure::TimedOut:
    case net::Failure::Redirect:
    case net::Failure::Network:
    case net::Failure::Internal:
        break;
    }
    // The client's sentence, made a clause.
    std::string clause = http_error.error.message;
    if (clause.ends_with('.'))
        clause.pop_back();
    if (clause.size() > 1 && clause[0] >= 'A' && clause[0] <= 'Z' && !(clause[1] >= 'A' && clause[1] <= 'Z'))
        clause[0] = static_cast<char>(clause[0] - 'A' + 'a');
    return clause;
}

// GETs an https URL, following https redirects; the error is a clause saying what went wrong.
std::expected<std::string, std::string> fetch(const std::string& url, const Settings& settings,
                                              const FetchLimits& limits,
                                              const std::function<void(Progress)>* progress) {
    const net::HttpClient client({
        .user_agent = "harbrek-terminal/" + settings.current_version,
        .extra_ca_file = settings.extra_ca_file,
        .schemes = net::Schemes::HttpsOnly,
        .redirects = net::Redirects::Follow,
        .max_redirects = max_redirects,
        .limits = {.connect = connect_timeout,
                   .total = limits.total_timeout,
                   .idle = stalled_download_timeout,
                   .body_bytes = limits.max_bytes},
    });
    BodySink sink{limits.max_bytes, progress, std::nullopt, {}, false};
    net::Request request{.url = url};
    // The body of an error answer is not the file asked for.
    request.on_head = [&sink](const net::Response& head) {
        sink.length = head.content_length();
        return head.status == http_ok ? net::Flow::Continue : net::Flow::Stop;
    };
    request.on_chunk = [&sink](std::string_view chunk) {
        if (!sink.started)
            start_body(sink);
        sink.body.append(chunk);
        report(sink, {ProgressKind::Chunk, chunk.size()});
        return net::Flow::Continue;
    };

    const auto response = client.send_blocking(std::move(request));
    if (!response)
        return std::unexpected(failure_clause(response.error(), limits));
    if (response->status != http_ok)
        return std::unexpected("the server answered with HTTP status " + std::to_string(response->status));
    if (!sink.started)
        start_body(sink);
    return std::move(sink.body);
}

// --- Versions ----------------------------------------------------------------------------------

// A semantic version (semver.org 2.0). Build metadata is checked but plays no part in ordering.
struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> prerelease;
};

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool is_numeric(std::string_view text) {
    for (const char c : text) {
        if (!is_digit(c))
            return false;
    }
    return !text.empty();
}

bool has_leading_zero(std::string_view number) {
    return number.size() > 1 && number[0] == '0';
}

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t at = text.find(separator); at != std::string_view::npos; at = text.find(separator, start)) {
        parts.push_back(text.substr(start, at - start));
        start = at + 1;
    }
    parts.push_back(text.substr(start));
    return parts;
}

// Dot-separated, non-empty identifiers of [0-9A-Za-z-].
bool valid_identifiers(std::span<const std::string_view> identifiers) {
    for (const std::string_view identifier : identifiers) {
        if (identifier.empty())
            return false;
        for (const char c : identifier) {
            if (!is_identifier_char(c))
                return false;
        }
    }
    return true;
}

std::optional<std::uint64_t> parse_number(std::string_view text) {
    if (!is_numeric(text) || has_leading_zero(text))
        return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::optional<Version> parse_version(std::string_view text) {
    std::string_view core = text;
    if (const auto plus = core.find('+'); plus != std::string_view::npos) {
        if (!valid_identifiers(split(core.substr(plus + 1), '.')))
            return std::nullopt;
        core = core.substr(0, plus);
    }
    Version version;
    if (const auto dash = core.find('-'); dash != std::string_view::npos) {
        const auto identifiers = split(core.substr(dash + 1), '.');
        if (!valid_identifiers(identifiers))
            return std::nullopt;
        for (const std::string_view identifier : identifiers) {
            if (is_numeric(identifier) && has_leading_zero(identifier))
                return std::nullopt;
            version.prerelease.emplace_back(identifier);
        }
        core = core.substr(0, dash);
    }
    const auto numbers = split(core, '.');
    if (numbers.size() != 3)
        return std::nullopt;
    const auto major = parse_number(numbers[0]);
    const auto minor = parse_number(numbers[1]);
    const auto patch = parse_number(numbers[2]);
    if (!major || !minor || !patch)
        return std::nullopt;
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

std::strong_ordering compare_identifiers(std::string_view left, std::string_view right) {
    const bool left_numeric = is_numeric(left);
    const bool right_numeric = is_numeric(right);
    // Numeric identifiers rank below alphanumeric ones.
    if (left_numeric != right_numeric)
        return left_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
    // Without leading zeros, a longer number is a larger one; this also avoids overflow.
    if (left_numeric && left.size() != right.size())
        return left.size() <=> right.size();
    return left.compare(right) <=> 0;
}

std::strong_ordering compare(const Version& left, const Version& right) {
    if (const auto order =
            std::tie(left.major, left.minor, left.patch) <=> std::tie(right.major, right.minor, right.patch);
        order != 0)
        return order;
    // A pre-release ranks below the release itself.
    if (left.prerelease.empty() != right.prerelease.empty())
        return left.prerelease.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    const std::size_t shared = std::min(left.prerelease.size(), right.prerelease.size());
    for (std::size_t i = 0; i < shared; ++i) {
        if (const auto order = compare_identifiers(left.prerelease[i], right.prerelease[i]); order != 0)
            return order;
    }
    return left.prerelease.size() <=> right.prerelease.size();
}

// --- Manifest ----------------------------------------------------------------------------------

struct Manifest {
    std::string version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    std::string signature;
    std::string url;
};

std::expected<Manifest, std::string> read_manifest(std::string_view text) {
    const auto document = json::parse(text);
    if (!document)
        return std::unexpected(document.error().message);

    Manifest manifest;
    json::Value platforms;
    json::ObjectReader reader(*document, "Manifest");
    reader.field("version", manifest.version);
    reader.optional_field("notes", manifest.notes);
    reader.optional_field("pub_date", manifest.pub_date);
    reader.field("platforms", platforms);
    if (auto read = reader.finish(0); !read)
        return std::unexpected(read.error().message);

    if (!platforms.is_object())
        return std::unexpected("platforms: " + json::invalid_type(platforms, "a map").message);
    const auto entry = platforms.find(platform_key);
    if (entry == platforms.end())
        return std::unexpected("it offers no package for " + std::string(platform_key));
    json::ObjectReader platform(*entry, "Platform");
    platform.field("signature", manifest.signature);
    platform.field("url", manifest.url);
    if (auto read = platform.finish(0); !read)
        return std::unexpected(std::string(platform_key) + ": " + read.error().message);
    return manifest;
}

// --- Signatures --------------------------------------------------------------------------------

std::optional<std::string> decode_base64(std::string_view text) {
    std::string bytes(text.size() / 4 * 3 + 3, '\0');
    std::size_t length = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(),
                          nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    bytes.resize(length);
    return bytes;
}

// The lines of a minisign file; a final line break ends the last line, a "\r" before it is dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
    if (text.ends_with('\n'))
        text.remove_suffix(1);
    std::vector<std::string_view> lines = split(text, '\n');
    for (std::string_view& line : lines) {
        if (line.ends_with('\r'))
            line.remove_suffix(1);
    }
    return lines;
}

template <std::size_t N> void copy_bytes(std::string_view from, std::array<unsigned char, N>& to) {
    std::copy_n(reinterpret_cast<const unsigned char*>(from.data()), N, to.begin());
}

// A minisign public key file: the untrusted comment, then Base64 of "Ed", key id and key.
std::optional<PublicKey> read_public_key(std::string_view base64) {
    const auto text = decode_base64(base64);
    if (!text)
        return std::nullopt;
    const auto lines = lines_of(*text);
    if (lines.size() != 2 || !lines[0].starts_with(untrusted_comment_prefix))
        return std::nullopt;
    const auto blob = decode_base64(lines[1]);
    if (!blob || blob->size() != algorithm_size + key_id_size + public_key_size || !blob->starts_with("Ed"))
        return std::nullopt;
    PublicKey key;
    copy_bytes(std::string_view(*blob).substr(algorithm_size), key.key_id);
    copy_bytes(std::string_view(*blob).substr(algorithm_size + key_id_size), key.key);
    return key;
}

// A minisign signature file: untrusted comment; Base64 of algorithm, key id and signature;
// trusted comment; Base64 of the global signature over signature and trusted comment.
std::optional<Signature> read_signature(std::string_view base64) {
    const auto text = decode_base64(base64);
    if (!text)
        return std::nullopt;
    const auto lines = lines_of(*text);
    if (lines.size() != 4 || !lines[0].starts_with(untrusted_comment_prefix) ||
        !lines[2].starts_with(trusted_comment_prefix))
        return std::nullopt;
    const auto blob = decode_base64(lines[1]);
    const auto global = decode_base64(lines[3]);
    if (!blob || blob->size() != algorithm_size + key_id_size + signature_size || !global ||
        global->size() != signature_size)
        return std::nullopt;

    Signature signature;
    if (blob->starts_with("Ed"))
        signature.signed_data = SignedData::Bytes;
    else if (blob->starts_with("ED"))
        signature.signed_data = SignedData::Blake2bPrehash;
    else
        return std::nullopt;
    copy_bytes(std::string_view(*blob).substr(algorithm_size), signature.key_id);
    copy_bytes(std::string_view(*blob).substr(algorithm_size + key_id_size), signature.signature);
    signature.trusted_comment = lines[2].substr(trusted_comment_prefix.size());
    copy_bytes(*global, signature.global_signature);
    return signature;
}

bool verify_detached(const std::array<unsigned char, signature_size>& signature, std::string_view message,
                     const PublicKey& key) {
    return crypto_sign_verify_detached(signature.data(), reinterpret_cast<const unsigned char*>(message.data()),
                                       message.size(), key.key.data()) == 0;
}

Result<void> verify(std::string_view package, const Signature& signature, const PublicKey& key) {
    bool package_matches = false;
    if (signature.signed_data == SignedData::Bytes) {
        package_matches = verify_detached(signature.signature, package, key);
    } else {
        std::array<unsigned char, prehash_size> hash{};
        crypto_generichash(hash.data(), hash.size(), reinterpret_cast<const unsigned char*>(package.data()),
                           package.size(), nullptr, 0);
        package_matches = verify_detached(
            signature.signature, std::string_view(reinterpret_cast<const char*>(hash.data()), hash.size()), key);
    }
    if (!package_matches)
        return std::unexpected(unverified("the package does not match its signature"));

    std::string global_message(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
    global_message += signature.trusted_comment;
    if (!verify_detached(signature.global_signature, global_message, key))
        return std::unexpected(unverified("the signature's trusted comment was altered"));
    return {};
}

// --- Install -----------------------------------------------------------------------------------

// A file being written beside the install target; removed unless it was renamed into place.
class TempFile {
public:
    TempFile(std::string path, int fd) : m_path(std::move(path)), m_fd(fd) {}
    ~TempFile() {
        if (m_fd >= 0)
            ::close(m_fd);
        if (!m_path.empty())
            ::unlink(m_path.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    int fd() const { return m_fd; }
    const std::string& path() const { return m_path; }

    // Closes the file; false (errno set) when the last writes failed.
    bool close() {
        const int fd = std::exchange(m_fd, -1);
        return ::close(fd) == 0;
    }
    // The file now lives under another name: nothing to remove.
    void release() { m_path.clear(); }

private:
    std::string m_path;
    int m_fd;
};

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Makes the rename itself durable; the update is in place already, so a failure only warns.
void sync_folder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0)
        logging::warn(log_target, "could not flush the install folder",
                      {{"error", std::generic_category().message(errno)}});
    if (fd >= 0)
        ::close(fd);
}

// Writes the package beside the target, flushes it, makes it executable and renames it over the
// target, so the target is either the old program or the whole new one.
Result<void> install(const std::filesystem::path& target, std::string_view package) {
    constexpr mode_t executable_mode = 0755;
    const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
    std::string pattern = (folder / ("." + target.filename().string() + ".update-XXXXXX")).string();
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        const int error_number = errno;
        return std::unexpected(not_installed("no file can be created in " + folder.string(), error_number));
    }
    TempFile file(std::move(pattern), fd);

    if (!write_all(file.fd(), package))
        return std::unexpected(not_installed("the new program could not be written", errno));
    if (::fchmod(file.fd(), executable_mode) != 0)
        return std::unexpected(not_installed("the new program could not be made executable", errno));
    if (::fsync(file.fd()) != 0 || !file.close())
        return std::unexpected(not_installed("the new program could not be written", errno));
    if (::rename(file.path().c_str(), target.c_str()) != 0)
        return std::unexpected(not_installed("the program could not be replaced", errno));
    file.release();
    sync_folder(folder);
    return {};
}

// --- Operations --------------------------------------------------------------------------------

Result<std::optional<Release>> release_in_manifest(std::string_view text, const std::string& current_version,
                                                   const Version& current);

Result<std::optional<Release>> check_for_release(const Settings& settings) {
    TRY(init_libraries());
    if (!is_https(settings.endpoint))
        return std::unexpected(AppError::validation("The update endpoint must use https."));
    const auto current = parse_version(settings.current_version);
    if (!current)
        return std::unexpected(AppError::validation("The current version \"" + settings.current_version +
                                                    "\" is not a semantic version."));

    const auto text = fetch(settings.endpoint, settings, manifest_limits, nullptr);
    if (!text)
        return std::unexpected(unreachable(text.error()));
    return release_in_manifest(*text, settings.current_version, *current);
}

Result<std::optional<Release>> release_in_manifest(std::string_view text, const std::string& current_version,
                                                   const Version& current) {
    auto manifest = read_manifest(text);
    if (!manifest)
        return std::unexpected(invalid_manifest(manifest.error()));
    const auto latest = parse_version(manifest->version);
    if (!latest)
        return std::unexpected(invalid_manifest("the version \"" + manifest->version + "\" is not a semantic version"));
    if (!is_https(manifest->url))
        return std::unexpected(invalid_manifest("the package address does not use https"));

    if (compare(*latest, current) <= 0) {
        logging::info(log_target, "no newer release", {{"latest", manifest->version}});
        return std::optional<Release>{};
    }
    logging::info(log_target, "release available", {{"version", manifest->version}});
    return Release{
        .version = std::move(manifest->version),
        .current_version = current_version,
        .notes = std::move(manifest->notes),
        .date = std::move(manifest->pub_date),
        .url = std::move(manifest->url),
        .signature_base64 = std::move(manifest->signature),
    };
}

Result<void> install_release(const Settings& settings, const Release& release,
                             const std::function<void(Progress)>& progress) {
    TRY(init_libraries());
    if (!is_https(release.url))
        return std::unexpected(not_downloaded("its address does not use https"));
    const auto key = read_public_key(settings.public_key_base64);
    if (!key)
        return std::unexpected(unverified("the update key of this build is not a minisign public key"));
    const auto signature = read_signature(release.signature_base64);
    if (!signature)
        return std::unexpected(unverified("the signature is not a minisign signature"));
    // Checked before downloading: such a package could never pass.
    if (signature->key_id != key->key_id)
        return std::unexpected(unverified("the package was signed with another key"));

    const auto package = fetch(release.url, settings, package_limits, &progress);
    if (!package)
        return std::unexpected(not_downloaded(package.error()));
    if (progress)
        progress({ProgressKind::Finished, 0});

    TRY(verify(*package, *signature, *key));
    TRY(install(settings.install_target, *package));
    logging::info(log_target, "update installed", {{"version", release.version}});
    return {};
}

} // namespace

Result<std::optional<Release>> release_from_manifest(std::string_view manifest_text, const std::string& current_version) {
    TRY(init_libraries());
    const auto current = parse_version(current_version);
    if (!current)
        return std::unexpected(AppError::validation("The current version \"" + current_version +
                                                    "\" is not a semantic version."));
    return release_in_manifest(manifest_text, current_version, *current);
}

Result<void> verify_package(std::string_view package, std::string_view signature_base64,
                            std::string_view public_key_base64) {
    TRY(init_libraries());
    const auto key = read_public_key(public_key_base64);
    if (!key)
        return std::unexpected(unverified("the update key of this build is not a minisign public key"));
    const auto signature = read_signature(signature_base64);
    if (!signature)
        return std::unexpected(unverified("the signature is not a minisign signature"));
    if (signature->key_id != key->key_id)
        return std::unexpected(unverified("the package was signed with another key"));
    return verify(package, *signature, *key);
}

Result<std::optional<Release>> check(const Settings& settings) {
    auto result = check_for_release(settings);
    if (!result)
        logging::warn(log_target, "update check failed", {{"error", result.error().message}});
    return result;
}

Result<void> download_and_install(const Settings& settings, const Release& release,
                                  const std::function<void(Progress)>& progress) {
    auto result = install_release(settings, release, progress);
    if (!result)
        logging::warn(log_target, "update failed", {{"version", release.version}, {"error", result.error().message}});
    return result;
}

} // namespace shell::updater
