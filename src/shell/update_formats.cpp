// The release manifest and minisign's key and signature files, as the self-updater reads them.
#include "shell/update_formats.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <compare>
#include <cstdint>
#include <expected>
#include <span>
#include <tuple>
#include <vector>

#include "json/json.h"
#include "log/log.h"

namespace shell::updater {

namespace {

// Decides from a manifest's JSON text whether it offers a newer release for this platform, and
// checks package bytes against a minisign signature. The manifest path parses the running version,
// then the JSON, then the offered version, and compares the two versions; a release comes out only
// when the offered one ranks higher. The signature path decodes the key and signature files,
// matches their key ids, and only then verifies the package and the trusted comment. Parsers
// return an empty optional or plain text on bad input, and the callers above them turn that into
// an AppError. The operations keep no state between calls except the one-time start of libsodium.
constexpr std::string_view log_target = "harbrek_terminal_lib::shell::updater";

// The manifest's key for the package this build installs.
constexpr std::string_view platform_key = "linux-x86_64";

// minisign: the algorithm tag, the 8-byte key id and the Ed25519 public key or signature.
constexpr std::size_t algorithm_size = 2;
constexpr std::size_t key_id_size = 8;
constexpr std::size_t public_key_size = crypto_sign_PUBLICKEYBYTES;
constexpr std::size_t signature_size = crypto_sign_BYTES;
// Has to equal the hash length the signer used, 64 bytes, because the hash itself is the signed
// message.
constexpr std::size_t prehash_size = crypto_generichash_BYTES_MAX; // BLAKE2b-512
constexpr std::string_view untrusted_comment_prefix = "untrusted comment: ";
// The trailing space belongs to the prefix: it is cut off with it and is not part of the signed
// comment.
constexpr std::string_view trusted_comment_prefix = "trusted comment: ";

using KeyId = std::array<unsigned char, key_id_size>;

// The id only tells keys apart; verification rests on the key bytes alone.
struct PublicKey {
    KeyId key_id;
    std::array<unsigned char, public_key_size> key;
};

// Which message the package signature covers: the package itself, or its 64-byte hash.
enum class SignedData { Bytes, Blake2bPrehash };

// Holds two signatures: one over the package, and a global one over the first signature followed
// by the trusted comment. Both must hold for verify to succeed.
struct Signature {
    SignedData signed_data;
    KeyId key_id;
    std::array<unsigned char, signature_size> signature;
    std::string trusted_comment;
    std::array<unsigned char, signature_size> global_signature;
};

// --- Errors ------------------------------------------------------------------------------------

AppError invalid_manifest(std::string_view detail) {
    // The detail is passed without a full stop, since one is appended here.
    return AppError::validation("The update manifest is not valid: " + std::string(detail) + ".");
}

AppError unverified(std::string_view detail) {
    return AppError::forbidden("The update could not be verified: " + std::string(detail) + ".");
}

// --- Versions ----------------------------------------------------------------------------------

// A semantic version (semver.org 2.0). Build metadata is checked but plays no part in ordering.
struct Version {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    // Empty for a full release; "1.4.0-rc.1" gives "rc" and "1". The strings are copies, so a
    // Version may outlive the text it was parsed from.
    std::vector<std::string> prerelease;
};

// Compares ASCII ranges directly, so the locale plays no part and negative char values are
// harmless, which std::isdigit does not promise.
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Empty text is not numeric, which lets parse_number refuse "" without a test of its own.
bool is_numeric(std::string_view text) {
    for (const char c : text) {
        if (!is_digit(c))
            return false;
    }
    return !text.empty();
}

// A lone "0" is allowed; "01" is not.
bool has_leading_zero(std::string_view number) {
    return number.size() > 1 && number[0] == '0';
}

// Keeps empty parts and returns at least one: "1..2" gives "1", "" and "2", and empty text gives
// one empty part. The validity checks rely on this to notice doubled or trailing separators. The
// parts are views, so the text must outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t at = text.find(separator); at != std::string_view::npos; at = text.find(separator, start)) {
        parts.push_back(text.substr(start, at - start));
        start = at + 1;
    }
    // After a trailing separator start equals the text's size, for which substr is still valid and
    // gives the last, empty part.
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

// Accepts plain decimal digits only, with no sign, space or leading zero.
std::optional<std::uint64_t> parse_number(std::string_view text) {
    if (!is_numeric(text) || has_leading_zero(text))
        return std::nullopt;
    std::uint64_t value = 0;
    // A number too large for 64 bits, such as 18446744073709551616, is reported as an error here
    // and refused instead of wrapping.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Peels the text from the right: "1.4.0-rc.1+build-7" first loses "build-7", then "rc.1", and
// leaves "1.4.0" for the three numbers.
std::optional<Version> parse_version(std::string_view text) {
    std::string_view core = text;
    // The "+" has to be handled before the "-", because build metadata may contain hyphens: in
    // "1.0.0+a-b" the hyphen does not start a pre-release.
    if (const auto plus = core.find('+'); plus != std::string_view::npos) {
        if (!valid_identifiers(split(core.substr(plus + 1), '.')))
            return std::nullopt;
        core = core.substr(0, plus);
    }
    Version version;
    // The first hyphen ends the core; later ones belong to the identifiers, so "1.0.0-x-y" has the
    // single identifier "x-y".
    if (const auto dash = core.find('-'); dash != std::string_view::npos) {
        const auto identifiers = split(core.substr(dash + 1), '.');
        if (!valid_identifiers(identifiers))
            return std::nullopt;
        for (const std::string_view identifier : identifiers) {
            // "rc.01" is refused but "rc.0a" is not, as that is not a number. compare_identifiers
            // depends on this when it ranks numbers by their length.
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

// Ranks "9" below "10" by length, "11" below "12" by text, and "99" below "alpha" by kind.
std::strong_ordering compare_identifiers(std::string_view left, std::string_view right) {
    const bool left_numeric = is_numeric(left);
    const bool right_numeric = is_numeric(right);
    // Numeric identifiers rank below alphanumeric ones.
    if (left_numeric != right_numeric)
        return left_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
    // Without leading zeros, a longer number is a larger one; this also avoids overflow.
    if (left_numeric && left.size() != right.size())
        return left.size() <=> right.size();
    // Plain byte order, in which upper case ranks below lower case: "RC" comes before "alpha".
    // Numbers of equal length also order correctly this way.
    return left.compare(right) <=> 0;
}

// Gives 1.0.0-rc.2 < 1.0.0-rc.10 < 1.0.0 < 1.0.1. The pre-release is looked at only when all three
// numbers are equal.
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
    // With all shared identifiers equal, the longer list ranks higher: "rc" is below "rc.1". Equal
    // lengths mean equal versions.
    return left.prerelease.size() <=> right.prerelease.size();
}

// --- Manifest ----------------------------------------------------------------------------------

struct Manifest {
    std::string version;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    // Base64 of the whole signature file, not of the bare signature bytes.
    std::string signature;
    std::string url;
};

// Checks only the shape of the JSON; version syntax and the address are left to
// release_in_manifest, which also wraps the error text returned here.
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
    // The reads above have no result of their own to test; a failure surfaces here, so platforms
    // must not be used earlier.
    if (auto read = reader.finish(0); !read)
        return std::unexpected(read.error().message);

    if (!platforms.is_object())
        return std::unexpected("platforms: " + json::invalid_type(platforms, "a map").message);
    // Only this platform's entry is examined, so odd contents under another platform's key do not
    // matter.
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
    // Four characters decode to at most three bytes, and the extra three cover the rounding down:
    // 10 characters give room for 9 bytes.
    std::string bytes(text.size() / 4 * 3 + 3, '\0');
    std::size_t length = 0;
    // No characters are ignored and no end pointer is passed, so a space, a line break, missing
    // padding or trailing text fails the whole decode.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(),
                          nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    bytes.resize(length);
    return bytes;
}

// The lines of a minisign file; a final line break ends the last line, a "\r" before it is dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
    // Removes just one line break. A second one leaves an extra empty line, and the callers' exact
    // line counts then refuse the file.
    if (text.ends_with('\n'))
        text.remove_suffix(1);
    std::vector<std::string_view> lines = split(text, '\n');
    for (std::string_view& line : lines) {
        if (line.ends_with('\r'))
            line.remove_suffix(1);
    }
    return lines;
}

// Reads exactly N bytes, N coming from the target array, and does not check that they exist.
// Callers must have checked the source's size first.
template <std::size_t N> void copy_bytes(std::string_view from, std::array<unsigned char, N>& to) {
    std::copy_n(reinterpret_cast<const unsigned char*>(from.data()), N, to.begin());
}

// A minisign public key file: the untrusted comment, then Base64 of "Ed", key id and key.
std::optional<PublicKey> read_public_key(std::string_view base64) {
    // There are two layers of Base64: the outer one wraps the whole file, the inner one is its
    // second line. The lines are views into this decoded text, so it has to stay alive while they
    // are used.
    const auto text = decode_base64(base64);
    if (!text)
        return std::nullopt;
    const auto lines = lines_of(*text);
    if (lines.size() != 2 || !lines[0].starts_with(untrusted_comment_prefix))
        return std::nullopt;
    const auto blob = decode_base64(lines[1]);
    // The size must be exactly 2 + 8 + 32 = 42 bytes, which is what makes the two copies below
    // stay in bounds.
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
    // 2 + 8 + 64 = 74 bytes for the package signature and 64 for the global one; the copies below
    // rely on both.
    if (!blob || blob->size() != algorithm_size + key_id_size + signature_size || !global ||
        global->size() != signature_size)
        return std::nullopt;

    Signature signature;
    // The two tags differ only in the case of the "d", so the comparison must stay case-sensitive.
    if (blob->starts_with("Ed"))
        signature.signed_data = SignedData::Bytes;
    else if (blob->starts_with("ED"))
        signature.signed_data = SignedData::Blake2bPrehash;
    else
        return std::nullopt;
    copy_bytes(std::string_view(*blob).substr(algorithm_size), signature.key_id);
    copy_bytes(std::string_view(*blob).substr(algorithm_size + key_id_size), signature.signature);
    // Kept byte for byte, since the global signature covers it; trimming or re-encoding it would
    // make verify fail.
    signature.trusted_comment = lines[2].substr(trusted_comment_prefix.size());
    copy_bytes(*global, signature.global_signature);
    return signature;
}

bool verify_detached(const std::array<unsigned char, signature_size>& signature, std::string_view message,
                     const PublicKey& key) {
    return crypto_sign_verify_detached(signature.data(), reinterpret_cast<const unsigned char*>(message.data()),
                                       message.size(), key.key.data()) == 0;
}

// The package is checked first, then the comment; success needs both signatures to match under the
// same key.
Result<void> verify(std::string_view package, const Signature& signature, const PublicKey& key) {
    bool package_matches = false;
    if (signature.signed_data == SignedData::Bytes) {
        package_matches = verify_detached(signature.signature, package, key);
    } else {
        std::array<unsigned char, prehash_size> hash{};
        // The null key makes this the unkeyed hash, which anyone can recompute from the package
        // alone.
        crypto_generichash(hash.data(), hash.size(), reinterpret_cast<const unsigned char*>(package.data()),
                           package.size(), nullptr, 0);
        package_matches = verify_detached(
            signature.signature, std::string_view(reinterpret_cast<const char*>(hash.data()), hash.size()), key);
    }
    if (!package_matches)
        return std::unexpected(unverified("the package does not match its signature"));

    // The signature's raw 64 bytes come first, then the comment, as they were signed. This binds
    // the comment to this one signature, so a comment taken from another release fails. The
    // explicit length keeps zero bytes.
    std::string global_message(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
    global_message += signature.trusted_comment;
    if (!verify_detached(signature.global_signature, global_message, key))
        return std::unexpected(unverified("the signature's trusted comment was altered"));
    return {};
}

// The key and the signature file read, the signature made with that key.
struct SignatureFiles {
    PublicKey key;
    Signature signature;
};

// The key is read before the signature, so a bad build key is reported whatever the manifest
// supplied.
Result<SignatureFiles> read_signature_files(std::string_view signature_base64, std::string_view public_key_base64) {
    const auto key = read_public_key(public_key_base64);
    if (!key)
        return std::unexpected(unverified("the update key of this build is not a minisign public key"));
    const auto signature = read_signature(signature_base64);
    if (!signature)
        return std::unexpected(unverified("the signature is not a minisign signature"));
    // Comparing ids gives a clearer message than a failed verification would. A match proves
    // nothing about the package; that is left to verify.
    if (signature->key_id != key->key_id)
        return std::unexpected(unverified("the package was signed with another key"));
    return SignatureFiles{*key, *signature};
}

// --- Operations --------------------------------------------------------------------------------

Result<std::optional<Release>> release_in_manifest(std::string_view text, const std::string& current_version,
                                                   const Version& current) {
    // Not const, so that its strings can be moved into the Release at the end.
    auto manifest = read_manifest(text);
    if (!manifest)
        return std::unexpected(invalid_manifest(manifest.error()));
    const auto latest = parse_version(manifest->version);
    if (!latest)
        return std::unexpected(invalid_manifest("the version \"" + manifest->version + "\" is not a semantic version"));
    // Checked before the versions are compared, so an address without https is an error even when
    // the manifest offers nothing newer.
    if (!is_https(manifest->url))
        return std::unexpected(invalid_manifest("the package address does not use https"));

    // Equal and older versions both end here as a success without a release: running 1.4.0, an
    // offered 1.4.0-rc.1 is not newer.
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

} // namespace

Result<void> init_libraries() {
    // Runs once, even with concurrent first callers, and the result is kept, so a failure is
    // returned again on later calls without a retry. sodium_init gives 1 when already initialised,
    // which counts as success.
    static const bool ready = [] { return sodium_init() >= 0; }();
    if (!ready)
        return std::unexpected(AppError::setup("The updater could not start its network and signature libraries."));
    return {};
}

bool is_https(std::string_view url) {
    constexpr std::string_view scheme = "https://";
    // The loop below reads the first eight characters without a bounds check of its own.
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

// Tests the running version alone, with no manifest at hand, by the same rule and with the same
// message as release_from_manifest.
Result<void> check_current_version(const std::string& current_version) {
    if (!parse_version(current_version))
        return std::unexpected(AppError::validation("The current version \"" + current_version +
                                                    "\" is not a semantic version."));
    return {};
}

Result<std::optional<Release>> release_from_manifest(std::string_view manifest_text, const std::string& current_version) {
    TRY(init_libraries());
    // Parsed before the manifest, so a bad running version is reported as such and not as a fault
    // of the manifest.
    const auto current = parse_version(current_version);
    if (!current)
        return std::unexpected(AppError::validation("The current version \"" + current_version +
                                                    "\" is not a semantic version."));
    return release_in_manifest(manifest_text, current_version, *current);
}

// Needs no package: it checks the form of both files and that their key ids agree. Whether the
// package matches is known only after verify_package.
Result<void> check_signature_files(std::string_view signature_base64, std::string_view public_key_base64) {
    TRY(init_libraries());
    TRY(read_signature_files(signature_base64, public_key_base64));
    return {};
}

// Takes the complete package in memory and reads both files afresh, so it does not depend on an
// earlier check_signature_files call.
Result<void> verify_package(std::string_view package, std::string_view signature_base64,
                            std::string_view public_key_base64) {
    TRY(init_libraries());
    const SignatureFiles files = TRY(read_signature_files(signature_base64, public_key_base64));
    return verify(package, files.signature, files.key);
}

} // namespace shell::updater
