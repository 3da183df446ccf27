// The openssh-key-v1 reader and writer (PROTOCOL.key in OpenSSH), with the key maths checked by
// libsodium (Ed25519) and OpenSSL (RSA, ECDSA), and libssh's decoder for signing.
#include "services/keys/private_key.h"

#include <libssh/libssh.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <vector>

#include "services/keys/openssl_handles.h"
#include "services/keys/public_key.h"
#include "services/keys/ssh_wire.h"

namespace services::keys {

namespace {

constexpr std::string_view begin_line = "-----BEGIN OPENSSH PRIVATE KEY-----";
constexpr std::string_view end_line = "-----END OPENSSH PRIVATE KEY-----";
constexpr std::string_view key_magic{"openssh-key-v1\0", 15};
constexpr std::size_t base64_line_width = 70; // the width ssh-keygen writes
constexpr std::size_t cipher_block_bytes = 8; // the block size of the cipher "none"

// A buffer of key material, overwritten with zeros when it goes.
class SecretBytes {
public:
    explicit SecretBytes(Bytes bytes) : m_bytes(std::move(bytes)) {}
    SecretBytes(SecretBytes&& other) noexcept : m_bytes(std::move(other.m_bytes)) {}
    SecretBytes& operator=(SecretBytes&&) = delete;
    ~SecretBytes() { wipe(m_bytes); }

    std::span<const std::uint8_t> bytes() const { return m_bytes; }

private:
    Bytes m_bytes;
};

AppError not_supported(std::string_view reason) {
    return AppError::validation("This private key is not supported: " + std::string(reason));
}

bool is_blank(std::string_view line) {
    return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

std::string_view trim_blanks(std::string_view line) {
    const auto first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos)
        return {};
    return line.substr(first, line.find_last_not_of(" \t") - first + 1);
}

// The Base64 body between the armour lines, decoded. Line ends may be LF or CRLF, body lines of
// any width, blank lines around the armour are ignored.
WireResult<SecretBytes> read_armour(std::string_view text) {
    std::vector<std::string_view> lines;
    for (std::size_t start = 0; start <= text.size();) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    auto first = std::find_if_not(lines.begin(), lines.end(), is_blank);
    auto last = std::find_if_not(lines.rbegin(), lines.rend(), is_blank).base();
    if (first >= last)
        return std::unexpected("the text is empty");

    const std::string_view opening = trim_blanks(*first);
    if (opening != begin_line) {
        constexpr std::string_view pem_begin = "-----BEGIN ", pem_end = "-----";
        if (opening.starts_with(pem_begin) && opening.ends_with(pem_end) &&
            opening.size() > pem_begin.size() + pem_end.size())
            return std::unexpected(
                "the armour label is \"" +
                std::string(opening.substr(pem_begin.size(), opening.size() - pem_begin.size() - pem_end.size())) +
                "\", not \"OPENSSH PRIVATE KEY\"");
        return std::unexpected("the text does not begin with " + std::string(begin_line));
    }
    auto closing = std::find_if(first + 1, last, [](std::string_view line) { return trim_blanks(line) == end_line; });
    if (closing == last)
        return std::unexpected("the text has no " + std::string(end_line) + " line");
    if (closing + 1 != last)
        return std::unexpected("the text goes on after " + std::string(end_line));

    std::string base64;
    for (auto line = first + 1; line != closing; ++line)
        base64 += trim_blanks(*line);
    auto decoded = base64_decode(base64);
    wipe(base64);
    if (!decoded)
        return std::unexpected("the key body is not valid Base64");
    return SecretBytes(std::move(*decoded));
}

// OpenSSL's full key check (public part, private part and the pair) on a key built from params.
bool key_pair_checks_out(const char* algorithm, OSSL_PARAM_BLD* build) {
    ParamsPtr params(OSSL_PARAM_BLD_to_param(build));
    PkeyContextPtr context(EVP_PKEY_CTX_new_from_name(nullptr, algorithm, nullptr));
    if (!params || !context || EVP_PKEY_fromdata_init(context.get()) <= 0)
        return false;
    EVP_PKEY* raw = nullptr;
    if (EVP_PKEY_fromdata(context.get(), &raw, EVP_PKEY_KEYPAIR, params.get()) <= 0)
        return false;
    PkeyPtr key(raw);
    PkeyContextPtr check(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    return check && EVP_PKEY_check(check.get()) == 1;
}

bool rsa_key_checks_out(std::span<const std::uint8_t> n, std::span<const std::uint8_t> e,
                        std::span<const std::uint8_t> d, std::span<const std::uint8_t> iqmp,
                        std::span<const std::uint8_t> p, std::span<const std::uint8_t> q) {
    BnContextPtr context(BN_CTX_secure_new());
    BignumPtr bn_n = to_bignum(n), bn_e = to_bignum(e), bn_d = to_bignum(d), bn_iqmp = to_bignum(iqmp),
              bn_p = to_bignum(p), bn_q = to_bignum(q);
    BignumPtr p_minus_1(BN_new()), q_minus_1(BN_new()), dmp1(BN_secure_new()), dmq1(BN_secure_new());
    if (!context || !bn_n || !bn_e || !bn_d || !bn_iqmp || !bn_p || !bn_q || !p_minus_1 || !q_minus_1 || !dmp1 || !dmq1)
        return false;
    // OpenSSH stores no CRT exponents; OpenSSL's check wants them.
    if (!BN_sub(p_minus_1.get(), bn_p.get(), BN_value_one()) || !BN_sub(q_minus_1.get(), bn_q.get(), BN_value_one()) ||
        BN_is_zero(p_minus_1.get()) || BN_is_zero(q_minus_1.get()) ||
        !BN_mod(dmp1.get(), bn_d.get(), p_minus_1.get(), context.get()) ||
        !BN_mod(dmq1.get(), bn_d.get(), q_minus_1.get(), context.get()))
        return false;
    ParamBuildPtr build(OSSL_PARAM_BLD_new());
    return build && OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_N, bn_n.get()) &&
           OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_E, bn_e.get()) &&
           OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_D, bn_d.get()) &&
           OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_FACTOR1, bn_p.get()) &&
           OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_FACTOR2, bn_q.get()) &&
           OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_EXPONENT1, dmp1.get()) &&
           OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_EXPONENT2, dmq1.get()) &&
           OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1, bn_iqmp.get()) &&
           key_pair_checks_out("RSA", build.get());
}

bool ecdsa_key_checks_out(std::string_view curve_name, std::span<const std::uint8_t> point,
                          std::span<const std::uint8_t> scalar) {
    const char* group = curve_name == "nistp256"   ? "P-256"
                        : curve_name == "nistp384" ? "P-384"
                        : curve_name == "nistp521" ? "P-521"
                                                   : nullptr;
    BignumPtr private_scalar = to_bignum(scalar);
    ParamBuildPtr build(OSSL_PARAM_BLD_new());
    return group && private_scalar && build &&
           OSSL_PARAM_BLD_push_utf8_string(build.get(), OSSL_PKEY_PARAM_GROUP_NAME, group, 0) &&
           OSSL_PARAM_BLD_push_octet_string(build.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()) &&
           OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_PRIV_KEY, private_scalar.get()) &&
           key_pair_checks_out("EC", build.get());
}

// Reads the private fields of a key of a supported type (after its type name in the private
// section), checks them against each other and against the public blob, and gives them as encoded.
WireResult<std::span<const std::uint8_t>> read_private_fields(std::string_view type_name, WireReader& reader,
                                                              std::span<const std::uint8_t> public_blob) {
    const auto start = reader.rest();
    WireWriter expected_public;
    expected_public.string(type_name);
    std::string mismatch;

    if (type_name == "ssh-ed25519") {
        auto public_key = reader.string();
        auto secret_key = public_key ? reader.string() : public_key;
        if (!secret_key)
            return std::unexpected(secret_key.error());
        if (public_key->size() != crypto_sign_PUBLICKEYBYTES || secret_key->size() != crypto_sign_SECRETKEYBYTES)
            return std::unexpected("Ed25519 key fields have the wrong sizes");
        std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> derived_public{};
        std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> derived_secret{};
        crypto_sign_seed_keypair(derived_public.data(), derived_secret.data(), secret_key->data());
        const bool consistent = std::ranges::equal(derived_public, *public_key) &&
                                std::ranges::equal(secret_key->subspan(crypto_sign_SEEDBYTES), *public_key);
        wipe(derived_secret);
        if (!consistent)
            mismatch = "the Ed25519 private key does not match its public key";
        expected_public.string(*public_key);
    } else if (type_name == "ssh-rsa") {
        std::array<std::span<const std::uint8_t>, 6> fields; // n, e, d, iqmp, p, q
        for (auto& field : fields) {
            auto value = reader.mpint();
            if (!value)
                return std::unexpected(value.error());
            field = *value;
        }
        const auto& [n, e, d, iqmp, p, q] = fields;
        if (!rsa_key_checks_out(n, e, d, iqmp, p, q))
            mismatch = "the RSA key's numbers do not form a valid key";
        expected_public.mpint(e);
        expected_public.mpint(n);
    } else {
        auto curve_name = reader.text();
        if (!curve_name)
            return std::unexpected(curve_name.error());
        auto point = reader.string();
        auto scalar = point ? reader.mpint() : point;
        if (!scalar)
            return std::unexpected(scalar.error());
        if (!ecdsa_key_checks_out(*curve_name, *point, *scalar))
            mismatch = "the ECDSA private key does not match its public point";
        expected_public.string(*curve_name);
        expected_public.string(*point);
    }
    if (!std::ranges::equal(expected_public.bytes(), public_blob))
        return std::unexpected("the private key does not match the public key stored with it");
    if (!mismatch.empty())
        return std::unexpected(mismatch);
    return start.first(start.size() - reader.rest().size());
}

// openssh-key-v1 without encryption, as ssh-keygen writes it.
std::string encode_private_key(std::uint32_t check, std::string_view type_name,
                               std::span<const std::uint8_t> public_blob, std::span<const std::uint8_t> private_fields,
                               std::string_view comment) {
    WireWriter section;
    section.reserve(8 + 4 + type_name.size() + private_fields.size() + 4 + comment.size() + cipher_block_bytes);
    section.u32(check);
    section.u32(check);
    section.string(type_name);
    section.raw(private_fields);
    section.string(comment);
    for (std::uint8_t pad = 1; section.bytes().size() % cipher_block_bytes != 0; ++pad)
        section.bytes().push_back(pad);

    WireWriter body;
    body.reserve(key_magic.size() + 4 * 6 + 8 + public_blob.size() + section.bytes().size());
    body.raw(as_bytes(key_magic));
    body.string("none");
    body.string("none");
    body.string("");
    body.u32(1);
    body.string(public_blob);
    body.string(section.bytes());
    wipe(section.bytes());

    std::string base64 = base64_encode(body.bytes(), Padding::Yes);
    wipe(body.bytes());
    std::string text;
    text.reserve(begin_line.size() + end_line.size() + base64.size() + base64.size() / base64_line_width + 4);
    text.append(begin_line).push_back('\n');
    for (std::size_t at = 0; at < base64.size(); at += base64_line_width)
        text.append(base64, at, base64_line_width).push_back('\n');
    text.append(end_line).push_back('\n');
    wipe(base64);
    return text;
}

} // namespace

Result<ParsedKey> generate_ed25519() {
    if (sodium_init() < 0)
        return std::unexpected(AppError::keychain("Could not generate key: the random source is unavailable"));
    std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> public_key{};
    std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> secret_key{};
    crypto_sign_keypair(public_key.data(), secret_key.data());
    const std::uint32_t check = randombytes_random();

    WireWriter public_blob;
    public_blob.string("ssh-ed25519");
    public_blob.string(public_key);
    WireWriter private_fields;
    private_fields.reserve(8 + public_key.size() + secret_key.size());
    private_fields.string(public_key);
    private_fields.string(secret_key);
    wipe(secret_key);

    ParsedKey key;
    key.private_key = encode_private_key(check, "ssh-ed25519", public_blob.bytes(), private_fields.bytes(), "");
    wipe(private_fields.bytes());
    key.public_key = public_key_line("ssh-ed25519", public_blob.bytes(), "");
    key.fingerprint = fingerprint(public_blob.bytes());
    key.algorithm = storage::models::KeyAlgorithm::Ed25519;
    return key;
}

Result<ParsedKey> parse_private_openssh(std::string_view text) {
    auto body = read_armour(text);
    if (!body)
        return std::unexpected(not_supported(body.error()));
    WireReader reader(body->bytes());
    if (reader.rest().size() < key_magic.size() || as_text(reader.rest().first(key_magic.size())) != key_magic)
        return std::unexpected(not_supported("the key body does not start with openssh-key-v1"));
    reader = WireReader(reader.rest().subspan(key_magic.size()));

    auto cipher = reader.text();
    auto kdf = cipher ? reader.text() : cipher;
    auto kdf_options = kdf ? reader.string() : std::unexpected(kdf.error());
    auto count = kdf_options ? reader.u32() : std::unexpected(kdf_options.error());
    if (!count)
        return std::unexpected(not_supported(count.error()));
    if (*count != 1)
        return std::unexpected(
            not_supported("the key file holds " + std::to_string(*count) + " keys; exactly one is supported"));
    auto public_blob = reader.string();
    auto section = public_blob ? reader.string() : public_blob;
    if (!section)
        return std::unexpected(not_supported(section.error()));
    if (!reader.at_end())
        return std::unexpected(not_supported("trailing data after the key"));

    auto public_key = decode_public_key(*public_blob);
    if (!public_key && public_key.error().kind == KeyProblem::Kind::Malformed)
        return std::unexpected(not_supported(public_key.error().text));
    if (*cipher != "none")
        return std::unexpected(
            AppError::validation("Encrypted private keys are not supported yet. Use a plaintext key this phase."));
    if (*kdf != "none" || !kdf_options->empty())
        return std::unexpected(not_supported("an unencrypted key names a key derivation function"));
    if (section->size() % cipher_block_bytes != 0)
        return std::unexpected(not_supported("the private section is not a whole number of cipher blocks"));

    WireReader private_reader(*section);
    auto check = private_reader.u32();
    auto check_again = check ? private_reader.u32() : check;
    auto type_name = check_again ? private_reader.text() : std::unexpected(check_again.error());
    if (!type_name)
        return std::unexpected(not_supported(type_name.error()));
    if (*check != *check_again)
        return std::unexpected(not_supported("the check integers differ"));
    if (*type_name != WireReader(*public_blob).text().value_or(std::string_view()))
        return std::unexpected(not_supported("the private key's type differs from its public key's"));
    if (!public_key)
        return std::unexpected(AppError::validation("Unsupported key algorithm: " + public_key.error().text));

    auto private_fields = read_private_fields(*type_name, private_reader, *public_blob);
    if (!private_fields)
        return std::unexpected(not_supported(private_fields.error()));
    auto comment = private_reader.text();
    if (!comment)
        return std::unexpected(not_supported(comment.error()));
    const auto padding = private_reader.rest();
    for (std::size_t i = 0; i < padding.size(); ++i)
        if (padding[i] != i + 1 || padding.size() >= cipher_block_bytes)
            return std::unexpected(not_supported("the private section's padding is wrong"));

    ParsedKey key;
    key.private_key = encode_private_key(*check, *type_name, *public_blob, *private_fields, *comment);
    key.public_key = public_key_line(*type_name, *public_blob, *comment);
    key.fingerprint = fingerprint(*public_blob);
    key.algorithm = public_key->family;
    return key;
}

void SshKeyDeleter::operator()(ssh_key_struct* key) const noexcept {
    ssh_key_free(key);
}

Result<SshKeyPtr> ssh_private_key(std::string_view private_key_text) {
    std::string text(private_key_text);
    ssh_key raw = nullptr;
    const int rc = ssh_pki_import_privkey_base64(text.c_str(), nullptr, nullptr, nullptr, &raw);
    wipe(text);
    SshKeyPtr key(raw);
    if (rc != SSH_OK || !key)
        return std::unexpected(
            AppError::validation("Could not load key for signing: libssh could not decode the private key"));
    return key;
}

} // namespace services::keys
