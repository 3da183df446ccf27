// Key material against OpenSSH's own tools: generated and imported keys, their public lines,
// fingerprints and re-encoded private texts must be what ssh-keygen writes and reads; broken,
// encrypted and foreign keys are refused with the reader's reason.
#include <gtest/gtest.h>

#include <libssh/libssh.h>
#include <sodium.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "services/keys/private_key.h"
#include "services/keys/public_key.h"
#include "services/keys/ssh_wire.h"
#include "support/files.h"
#include "support/secret_service.h"
#include "support/temp_dir.h"

namespace {

using services::keys::Bytes;
using services::keys::ParsedKey;
using services::keys::WireReader;
using services::keys::WireWriter;
using storage::models::KeyAlgorithm;
using test_support::run_program;

using test_support::read_file;

// A key file only its owner may read, as ssh-keygen requires.
void write_key_file(const std::filesystem::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

std::string without_newline(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// Keys made and read by ssh-keygen, in a temp folder.
class SshKeygen {
public:
    struct Made {
        std::string private_text;
        std::string public_line;
    };

    // ssh-keygen -t type [-b bits] -C comment -N passphrase [extra...]
    Made make(const std::string& type, const std::string& bits, const std::string& comment,
              const std::string& passphrase = "", std::vector<std::string> extra = {}) {
        const auto path = m_dir.path() / ("key" + std::to_string(m_count++));
        std::vector<std::string> argv{"ssh-keygen", "-q", "-t", type, "-C", comment, "-N", passphrase, "-f", path};
        if (!bits.empty())
            argv.insert(argv.end(), {"-b", bits});
        argv.insert(argv.end(), extra.begin(), extra.end());
        auto made = run_program(argv);
        EXPECT_EQ(made.status, 0) << made.err;
        return {read_file(path), without_newline(read_file(path.string() + ".pub"))};
    }

    // The fingerprint `ssh-keygen -lf` shows for a public key line.
    std::string fingerprint(const std::string& public_line) {
        const auto path = m_dir.path() / "fingerprint.pub";
        write_key_file(path, public_line + "\n");
        auto listed = run_program({"ssh-keygen", "-lf", path});
        EXPECT_EQ(listed.status, 0) << listed.err;
        auto first_space = listed.out.find(' ');
        return listed.out.substr(first_space + 1, listed.out.find(' ', first_space + 1) - first_space - 1);
    }

    // `ssh-keygen -y -f` of a private key text: its public key line, or nullopt when refused.
    std::optional<std::string> public_of(const std::string& private_text) {
        const auto path = m_dir.path() / "read";
        write_key_file(path, private_text);
        auto read = run_program({"ssh-keygen", "-y", "-f", path});
        if (read.status != 0)
            return std::nullopt;
        return without_newline(read.out);
    }

private:
    test_support::TempDir m_dir;
    int m_count = 0;
};

// The public key line without its comment.
std::string type_and_blob(const std::string& line) {
    auto second_space = line.find(' ', line.find(' ') + 1);
    return line.substr(0, second_space);
}

Bytes blob_of(const std::string& public_line) {
    auto first_space = public_line.find(' ');
    return services::keys::base64_decode(type_and_blob(public_line).substr(first_space + 1)).value();
}

// Base64 body lines of a private key text, armour lines excluded.
std::vector<std::string> body_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return {lines.begin() + 1, lines.end() - 1};
}

void expect_openssh_layout(const std::string& text) {
    EXPECT_TRUE(text.starts_with("-----BEGIN OPENSSH PRIVATE KEY-----\n"));
    EXPECT_TRUE(text.ends_with("\n-----END OPENSSH PRIVATE KEY-----\n"));
    EXPECT_EQ(text.find('\r'), std::string::npos);
    auto lines = body_lines(text);
    ASSERT_FALSE(lines.empty());
    for (std::size_t i = 0; i + 1 < lines.size(); ++i)
        EXPECT_EQ(lines[i].size(), 70u);
    EXPECT_LE(lines.back().size(), 70u);
}

// The SHA-256 fingerprint libssh computes for the key it decoded.
std::string libssh_fingerprint(const ParsedKey& key) {
    auto loaded = services::keys::ssh_private_key(key.private_key);
    if (!loaded)
        return "not loaded: " + loaded.error().message;
    unsigned char* hash = nullptr;
    size_t length = 0;
    if (ssh_get_publickey_hash(loaded->get(), SSH_PUBLICKEY_HASH_SHA256, &hash, &length) != 0)
        return "no hash";
    char* text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, length);
    std::string fingerprint = text;
    ssh_string_free_char(text);
    ssh_clean_pubkey_hash(&hash);
    return fingerprint;
}

std::string rewrap(const std::string& text, std::size_t width, std::string_view line_end) {
    std::string base64;
    for (const auto& line : body_lines(text))
        base64 += line;
    std::string out = "-----BEGIN OPENSSH PRIVATE KEY-----" + std::string(line_end);
    for (std::size_t at = 0; at < base64.size(); at += width)
        out += base64.substr(at, width) + std::string(line_end);
    return out + "-----END OPENSSH PRIVATE KEY-----" + std::string(line_end);
}

TEST(PrivateKeyTest, GeneratedKeysAreEd25519KeysThatOpensshReads) {
    SshKeygen keygen;
    auto first = services::keys::generate_ed25519().value();
    auto second = services::keys::generate_ed25519().value();
    EXPECT_NE(first.fingerprint, second.fingerprint);
    EXPECT_NE(first.private_key, second.private_key);
    for (const auto* key : {&first, &second}) {
        EXPECT_EQ(key->algorithm, KeyAlgorithm::Ed25519);
        EXPECT_TRUE(key->public_key.starts_with("ssh-ed25519 "));
        EXPECT_EQ(key->public_key, type_and_blob(key->public_key)); // no comment
        EXPECT_EQ(key->fingerprint.size(), 50u);
        EXPECT_EQ(key->fingerprint, keygen.fingerprint(key->public_key));
        EXPECT_EQ(keygen.public_of(key->private_key), key->public_key);
        EXPECT_EQ(libssh_fingerprint(*key), key->fingerprint);
        expect_openssh_layout(key->private_key);
    }
}

TEST(PrivateKeyTest, ImportedKeysMatchWhatSshKeygenWrote) {
    SshKeygen keygen;
    struct Case {
        std::string type;
        std::string bits;
        std::string comment;
        KeyAlgorithm algorithm;
        std::string type_name;
    };
    const Case cases[] = {
        {"ed25519", "", "laptop@example", KeyAlgorithm::Ed25519, "ssh-ed25519"},
        {"ed25519", "", "", KeyAlgorithm::Ed25519, "ssh-ed25519"},
        {"ecdsa", "256", "p256", KeyAlgorithm::Ecdsa, "ecdsa-sha2-nistp256"},
        {"ecdsa", "384", "p384", KeyAlgorithm::Ecdsa, "ecdsa-sha2-nistp384"},
        {"ecdsa", "521", "p521", KeyAlgorithm::Ecdsa, "ecdsa-sha2-nistp521"},
        {"rsa", "2048", "rsa key", KeyAlgorithm::Rsa, "ssh-rsa"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type + c.bits + " '" + c.comment + "'");
        auto made = keygen.make(c.type, c.bits, c.comment);
        auto parsed = services::keys::parse_private_openssh(made.private_text);
        ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
        EXPECT_EQ(parsed->algorithm, c.algorithm);
        EXPECT_TRUE(parsed->public_key.starts_with(c.type_name + " "));
        // ssh-keygen ends a line without comment with a space; the program's line has none.
        EXPECT_EQ(parsed->public_key, c.comment.empty() ? type_and_blob(made.public_line) : made.public_line);
        EXPECT_EQ(parsed->fingerprint, keygen.fingerprint(made.public_line));
        // Written anew, the text is byte for byte what ssh-keygen wrote.
        EXPECT_EQ(parsed->private_key, made.private_text);
        EXPECT_EQ(libssh_fingerprint(*parsed), parsed->fingerprint);

        // Whatever the layout of the input, the stored layout is OpenSSH's.
        for (auto [width, line_end] : {std::pair<std::size_t, std::string_view>{64, "\r\n"}, {76, "\n"}}) {
            auto rewrapped = services::keys::parse_private_openssh("\n" + rewrap(made.private_text, width, line_end));
            ASSERT_TRUE(rewrapped.has_value()) << rewrapped.error().message;
            EXPECT_EQ(rewrapped->private_key, made.private_text);
            EXPECT_EQ(rewrapped->fingerprint, parsed->fingerprint);
        }
    }
}

Bytes body_of(const std::string& text) {
    std::string base64;
    for (const auto& line : body_lines(text))
        base64 += line;
    return services::keys::base64_decode(base64).value();
}

std::string armoured(std::span<const std::uint8_t> body) {
    return "-----BEGIN OPENSSH PRIVATE KEY-----\n" + services::keys::base64_encode(body, services::keys::Padding::Yes) +
           "\n-----END OPENSSH PRIVATE KEY-----\n";
}

std::string with_body_cut(const std::string& text, std::size_t keep) {
    const Bytes body = body_of(text);
    return armoured(std::span(body).first(keep));
}

// openssh-key-v1 texts put together field by field, for keys no tool would write.
struct KeyParts {
    std::string cipher = "none";
    std::string kdf = "none";
    std::uint32_t key_count = 1;
    Bytes public_blob;
    std::uint32_t check = 0x01020304, check_again = 0x01020304;
    std::string type = "ssh-ed25519";
    std::vector<Bytes> fields;
    std::string comment = "made";
    bool zero_padding = false; // pad with zeros instead of 1, 2, 3, ...
    std::string trailing;

    std::string text() const {
        WireWriter section;
        section.u32(check);
        section.u32(check_again);
        section.string(type);
        for (const auto& field : fields)
            section.string(field);
        section.string(comment);
        for (std::uint8_t pad = 1; section.bytes().size() % 8; ++pad)
            section.bytes().push_back(zero_padding ? 0 : pad);
        WireWriter body;
        body.raw(services::keys::as_bytes(std::string_view("openssh-key-v1\0", 15)));
        body.string(cipher);
        body.string(kdf);
        body.string("");
        body.u32(key_count);
        body.string(public_blob);
        body.string(section.bytes());
        body.raw(services::keys::as_bytes(trailing));
        return armoured(body.bytes());
    }
};

KeyParts ed25519_parts() {
    Bytes public_key(crypto_sign_PUBLICKEYBYTES), secret_key(crypto_sign_SECRETKEYBYTES);
    crypto_sign_keypair(public_key.data(), secret_key.data());
    KeyParts parts;
    WireWriter blob;
    blob.string("ssh-ed25519");
    blob.string(public_key);
    parts.public_blob = blob.bytes();
    parts.fields = {public_key, secret_key};
    return parts;
}

// A key text from ssh-keygen with the last byte of one private field changed.
std::string with_private_field_changed(const std::string& text, std::size_t field_index) {
    Bytes body = body_of(text);
    WireReader reader(std::span<const std::uint8_t>(body).subspan(15)); // after "openssh-key-v1\0"
    (void)reader.string(), (void)reader.string(), (void)reader.string(), (void)reader.u32(), (void)reader.string();
    WireReader section(reader.string().value());
    (void)section.u32(), (void)section.u32(), (void)section.string();
    std::span<const std::uint8_t> field;
    for (std::size_t i = 0; i <= field_index; ++i)
        field = section.string().value();
    body[field.data() + field.size() - 1 - body.data()] ^= 0x02;
    return armoured(body);
}

TEST(PrivateKeyTest, KeysThatCannotBeUsedAreRefusedWithTheReason) {
    SshKeygen keygen;
    const std::string not_supported = "This private key is not supported: ";
    const std::string encrypted = "Encrypted private keys are not supported yet. Use a plaintext key this phase.";
    auto ed25519 = keygen.make("ed25519", "", "me");
    auto rsa = keygen.make("rsa", "2048", "me");
    auto ecdsa = keygen.make("ecdsa", "256", "me");
    auto edit = [](std::function<void(KeyParts&)> change) {
        KeyParts parts = ed25519_parts();
        change(parts);
        return parts.text();
    };
    struct Case {
        const char* what;
        std::string text;
        std::string message; // exact, or the beginning when it ends with ": "
    };
    const Case cases[] = {
        {"passphrase-protected", keygen.make("ed25519", "", "me", "secret phrase").private_text, encrypted},
        {"another cipher named", edit([](KeyParts& p) {
             p.cipher = "aes256-ctr";
             p.kdf = "bcrypt";
         }),
         encrypted},
        {"DSA", keygen.make("dsa", "", "me").private_text, "Unsupported key algorithm: Dsa"},
        {"a public key line", ed25519.public_line, not_supported},
        {"PEM armour", keygen.make("rsa", "2048", "me", "", {"-m", "PEM"}).private_text,
         not_supported + "the armour label is \"RSA PRIVATE KEY\", not \"OPENSSH PRIVATE KEY\""},
        {"empty", "", not_supported},
        {"not Base64", ed25519.private_text.substr(0, 200) + "\n-----END OPENSSH PRIVATE KEY-----\n",
         not_supported + "the key body is not valid Base64"},
        {"a body cut short", with_body_cut(ed25519.private_text, 100), not_supported + "unexpected end of data"},
        {"no end line", ed25519.private_text.substr(0, ed25519.private_text.find("-----END")), not_supported},
        {"two keys", edit([](KeyParts& p) { p.key_count = 2; }),
         not_supported + "the key file holds 2 keys; exactly one is supported"},
        {"check integers differ", edit([](KeyParts& p) { p.check_again = 7; }),
         not_supported + "the check integers differ"},
        {"a seed that does not give the public key", edit([](KeyParts& p) { p.fields[1][0] ^= 1; }),
         not_supported + "the Ed25519 private key does not match its public key"},
        {"a public key that is another key's", edit([](KeyParts& p) { p.public_blob = ed25519_parts().public_blob; }),
         not_supported + "the private key does not match the public key stored with it"},
        {"wrong padding", edit([](KeyParts& p) { p.zero_padding = true; }),
         not_supported + "the private section's padding is wrong"},
        {"trailing data", edit([](KeyParts& p) { p.trailing = "more"; }),
         not_supported + "trailing data after the key"},
        {"RSA numbers that do not fit", with_private_field_changed(rsa.private_text, 2),
         not_supported + "the RSA key's numbers do not form a valid key"},
        {"an ECDSA scalar that is not the point's", with_private_field_changed(ecdsa.private_text, 2),
         not_supported + "the ECDSA private key does not match its public point"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto parsed = services::keys::parse_private_openssh(c.text);
        ASSERT_FALSE(parsed.has_value());
        EXPECT_EQ(parsed.error().code, "VALIDATION");
        if (c.message.ends_with(": "))
            EXPECT_TRUE(parsed.error().message.starts_with(c.message)) << parsed.error().message;
        else
            EXPECT_EQ(parsed.error().message, c.message);
    }
    // The hand-made key itself is fine: the cases above fail for their one change.
    EXPECT_TRUE(services::keys::parse_private_openssh(ed25519_parts().text()).has_value());
}

TEST(PrivateKeyTest, StoredTextsThatCannotBeDecodedAreNotLoadedForSigning) {
    auto loaded = services::keys::ssh_private_key("not a key");
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().code, "VALIDATION");
    EXPECT_TRUE(loaded.error().message.starts_with("Could not load key for signing: "));
}

TEST(PublicKeyTest, ServerKeysGiveTheirFamilyTypeAndFingerprint) {
    SshKeygen keygen;
    struct Case {
        std::string type;
        std::string bits;
        std::string family;
        std::string key_type;
    };
    const Case cases[] = {
        {"rsa", "2048", "rsa", "ssh-rsa"},
        {"ed25519", "", "ed25519", "ssh-ed25519"},
        {"ecdsa", "521", "ecdsa", "ecdsa-sha2-nistp521"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key_type);
        auto made = keygen.make(c.type, c.bits, "server");
        auto identity = services::keys::fingerprint_from_ssh_public_key(blob_of(made.public_line));
        ASSERT_TRUE(identity.has_value()) << identity.error().message;
        EXPECT_EQ(identity->family, c.family);
        EXPECT_EQ(identity->key_type, c.key_type);
        EXPECT_EQ(identity->fingerprint, keygen.fingerprint(made.public_line));
    }

    auto ed25519 = blob_of(keygen.make("ed25519", "", "server").public_line);
    auto truncated = services::keys::fingerprint_from_ssh_public_key(std::span(ed25519).first(ed25519.size() - 1));
    ASSERT_FALSE(truncated.has_value());
    EXPECT_EQ(truncated.error().code, "HOST_KEY");
    EXPECT_TRUE(truncated.error().message.starts_with("Unknown server key: ")) << truncated.error().message;

    auto dsa = services::keys::fingerprint_from_ssh_public_key(blob_of(keygen.make("dsa", "", "server").public_line));
    EXPECT_EQ(dsa.error(), AppError::host_key("Unsupported server key algorithm: Dsa"));
}

} // namespace
