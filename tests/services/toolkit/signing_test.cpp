// The organization's pin on toolkits: signatures made at test time by `ssh-keygen -Y sign` over
// the manifest's written form, and one security-key signature put together with libsodium.
#include "services/toolkit/signing.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <sodium.h>

#include "services/keys/ssh_wire.h"
#include "services/toolkit/manifest.h"
#include "services/toolkit/sshsig.h"
#include "support/files.h"
#include "support/needs.h"
#include "support/secret_service.h"
#include "support/temp_dir.h"

namespace toolkit_signing_test {

using services::toolkit::manifest::parse_manifest;
using services::toolkit::manifest::ToolkitManifest;
using services::toolkit::manifest::write_manifest;
using services::toolkit::signing::verify_signature;

// Two snippets with tags, a tool without a risk class: the fields whose defaults and order a
// signature must pin down.
constexpr std::string_view manifest_text = R"({
  "id": "net-tools", "name": "Net tools", "version": "1.0", "author": "ops",
  "permissions": {"snippets": true, "tools": true},
  "contributes": {
    "snippets": [{"id": "s1", "name": "Ports", "command": "ss -tlnp", "tags": ["net"]},
                 {"id": "s2", "name": "Routes", "command": "ip route"}],
    "tools": [{"id": "t1", "name": "T", "description": "d"}]
  }
})";

// Parses the text afresh on each call, so a test can alter the result without touching what other
// checks use. The text has no signature key, and the written form therefore ends in a null
// signature.
ToolkitManifest unsigned_manifest() { return parse_manifest(manifest_text).value(); }

// Takes the manifest by value, so the caller's object stays unsigned and can be paired with one
// signature after another.
ToolkitManifest with_signature(ToolkitManifest manifest, std::string signature) {
    manifest.signature = std::move(signature);
    return manifest;
}

// Cuts the newline that ends a .pub file. With no newline in the text, find gives npos and substr
// returns the whole text.
std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// The Base64 body of an armored signature: the lines between the armor lines.
std::string bare_body(const std::string& armored) {
    // Adding one steps past the newline that closes the BEGIN line. The line breaks inside the
    // body are kept, so the bare form is still wrapped text.
    const std::size_t start = armored.find('\n') + 1;
    const std::size_t end = armored.find("-----END");
    return armored.substr(start, end - start);
}

// Keys made by ssh-keygen in a temp folder, and their signatures.
class Signer {
public:
    // The public key line (with its comment) of a new key of the type.
    std::string make_key(const std::string& name, const std::string& type) {
        // The empty -N passphrase and -q let the program run without asking anything. The comment
        // given with -C must stay free of spaces, because a later test finds it by looking for the
        // last space of the key line.
        const auto made = test_support::run_program(
            {"ssh-keygen", "-q", "-t", type, "-N", "", "-C", "signer@build", "-f", path(name)});
        // EXPECT rather than ASSERT: gtest's fatal assertions return without a value and so can't
        // be used in a function that returns a string. After a failure the code goes on to read
        // the file.
        EXPECT_EQ(made.status, 0) << made.err;
        return first_line(test_support::read_file(path(name) + ".pub"));
    }

    // The armored signature over exactly these bytes (no newline added).
    std::string sign(const std::string& name, std::string_view message, std::string_view name_space = "harbrek-toolkit",
                     const std::vector<std::string>& options = {}) {
        // The same file name serves every call, so each message replaces the one before it.
        const std::string message_path = (m_dir.path() / "message").string();
        test_support::write_file(message_path, message);
        // An earlier call leaves its signature under this same name. Removing it keeps an old
        // signature from blocking the new one or from being read back in its place.
        std::filesystem::remove(message_path + ".sig");
        // The namespace given with -n becomes part of what is signed, so a signature made for one
        // namespace can't pass for another. The path after -f is the private key. Extra options
        // are added before the message path, which goes last as the operand.
        std::vector<std::string> argv{"ssh-keygen", "-Y", "sign", "-n", std::string(name_space), "-f", path(name)};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(message_path);
        const auto signed_ = test_support::run_program(argv);
        EXPECT_EQ(signed_.status, 0) << signed_.err;
        return test_support::read_file(message_path + ".sig");
    }

private:
    // The private key lies at this path and the public one beside it with .pub added. Each key of
    // one Signer needs its own name, or ssh-keygen would find the file already there and ask about
    // overwriting it.
    std::string path(const std::string& name) const { return (m_dir.path() / name).string(); }

    // Keys, message and signature share this folder, so a key must not be named "message": sign()
    // would write over it.
    test_support::TempDir m_dir;
};

// Covers both sides of the optional key. Unset, empty and blank keys all count as no key, and then
// even a garbage signature passes, so the signature has no say. The last blank value ends in the
// UTF-8 bytes C2 A0, a no-break space, which shows that blank means more than ASCII white space.
TEST(ToolkitSignature, WithoutATrustedKeyEverythingPassesAndWithOneASignatureIsRequired) {
    const ToolkitManifest garbage = with_signature(unsigned_manifest(), "garbage");
    for (const std::optional<std::string>& no_key : {std::optional<std::string>(), std::optional<std::string>(""),
                                                      std::optional<std::string>(" \t\n\xC2\xA0")}) {
        EXPECT_TRUE(verify_signature(unsigned_manifest(), no_key));
        EXPECT_TRUE(verify_signature(garbage, no_key));
    }
    const std::optional<std::string> key = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIPp2Zy5sVy1DfbHqSDGUxvFuhyxkZ5g7XtgvwqxUFnSc";
    // Once a key is set, a missing signature is refused just like a blank or malformed one.
    // Without this, dropping the signature would be enough to get round the pin.
    EXPECT_FALSE(verify_signature(unsigned_manifest(), key));
    EXPECT_FALSE(verify_signature(with_signature(unsigned_manifest(), "   "), key));
    EXPECT_FALSE(verify_signature(garbage, key));
}

TEST(ToolkitSignature, SshKeygenSignaturesOverTheWrittenFormVerify) {
    HARBREK_NEEDS_PROGRAMS("ssh-keygen");
    Signer signer;
    // These bytes are signed once per key below. The check never receives them: it has to arrive
    // at the same bytes from the manifest alone.
    const std::string message = write_manifest(unsigned_manifest());
    // The signed bytes hold a null signature, while the manifests checked below carry a real one.
    // Verification must therefore go by the form with the signature set back to null. This is an
    // ASSERT because every later expectation rests on it.
    ASSERT_TRUE(message.ends_with(",\"signature\":null}"));

    // RSA comes twice because ssh-keygen hashes the message with SHA-512 unless told otherwise;
    // the third row covers SHA-256. The names double as key file names, so they differ even where
    // the type is the same.
    const struct {
        const char* name;
        const char* type;
        std::vector<std::string> options;
    } keys[] = {
        {"ed25519", "ed25519", {}},
        {"rsa", "rsa", {}},
        {"rsa-sha256", "rsa", {"-O", "hashalg=sha256"}},
    };
    for (const auto& key : keys) {
        SCOPED_TRACE(key.name);
        const std::string line = signer.make_key(key.name, key.type);
        const std::string armored = signer.sign(key.name, message, "harbrek-toolkit", key.options);
        // Cuts at the last space, which stands before the one-word comment, and puts a comment of
        // several words there. The key has to match by its type and body, whatever the comment
        // says.
        const std::string other_comment = line.substr(0, line.rfind(' ')) + " org signing key";

        // Armored with JSON's line breaks, as the bare body, with white space around: the same.
        const std::string forms[] = {armored, bare_body(armored), "  \n" + armored + "\t"};
        for (const std::string& form : forms)
            EXPECT_TRUE(verify_signature(with_signature(unsigned_manifest(), form), other_comment)) << form;
        // White space around the key line, such as the newline left by copying a whole .pub file,
        // must not matter.
        EXPECT_TRUE(verify_signature(with_signature(unsigned_manifest(), armored), " " + line + "\n"));

        // The signed message is the written form: layout, key order and unknown keys play no part.
        const std::string unknown_key_added = "{\"x-build\": {\"by\": \"ci\"}, " + std::string(manifest_text).substr(1);
        // The added text brings its own opening brace, which is why substr(1) drops the original
        // one. The extra key doesn't survive into the written form, so the old signature still
        // holds.
        EXPECT_TRUE(verify_signature(with_signature(parse_manifest(unknown_key_added).value(), armored), line));

        // Three edits that do reach the written form: a tag on the snippet that had none, the two
        // snippets swapped, and a risk class where the text left it out. Order inside a list
        // counts, unlike the order of keys in an object.
        ToolkitManifest tag_added = unsigned_manifest();
        tag_added.contributes.snippets[1].tags.push_back("net");
        ToolkitManifest reordered = unsigned_manifest();
        std::swap(reordered.contributes.snippets[0], reordered.contributes.snippets[1]);
        ToolkitManifest risk_changed = unsigned_manifest();
        risk_changed.contributes.tools[0].risk_class = "write";
        for (const ToolkitManifest& changed : {tag_added, reordered, risk_changed})
            EXPECT_FALSE(verify_signature(with_signature(changed, armored), line));
    }
}

TEST(ToolkitSignature, OtherBytesNamespacesAndKeysDoNotVerify) {
    HARBREK_NEEDS_PROGRAMS("ssh-keygen");
    Signer signer;
    const std::string line = signer.make_key("trusted", "ed25519");
    const std::string other_line = signer.make_key("other", "ed25519");
    const std::string ecdsa_line = signer.make_key("ecdsa", "ecdsa");
    const std::string message = write_manifest(unsigned_manifest());
    const std::string good = signer.sign("trusted", message);
    // Proves that the good signature and key line work together. Without it, the rows below could
    // be refused for some unrelated reason and still look right.
    ASSERT_TRUE(verify_signature(with_signature(unsigned_manifest(), good), line));

    // Each row departs from the good pair in one respect. The ECDSA row holds a genuine signature
    // over the right message with its own key, so the key type alone is the reason for refusal. Of
    // the two key line rows, one drops the type, and the other names ssh-rsa in front of an
    // unchanged Ed25519 body. Half of the armored text has lost its END line, and the final row
    // shows that only white space may follow the armor.
    const struct {
        const char* name;
        std::string signature;
        std::string key;
    } refused[] = {
        {"signed over the file's bytes", signer.sign("trusted", manifest_text), line},
        {"signed with a trailing newline", signer.sign("trusted", message + "\n"), line},
        {"another namespace", signer.sign("trusted", message, "file"), line},
        {"another key's signature", signer.sign("other", message), line},
        {"checked against another key", good, other_line},
        {"an ECDSA key", signer.sign("ecdsa", message), ecdsa_line},
        {"the key line without its type", good, line.substr(line.find(' ') + 1)},
        {"the key line's type changed", good, "ssh-rsa" + line.substr(line.find(' '))},
        {"armor without the body's end", good.substr(0, good.size() / 2), line},
        {"text after the armor", good + "x", line},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(verify_signature(with_signature(unsigned_manifest(), c.signature), c.key));
    }
}

// No security key here: the signature is put together as OpenSSH's security-key Ed25519 writes it
// (the authenticator signs the application's hash, its flags, its counter and the data's hash).
TEST(ToolkitSignature, SecurityKeyEd25519SignatureVerifies) {
    // sodium_init returns 0 the first time, 1 if the library is already set up and -1 on failure,
    // so both 0 and 1 are fine.
    ASSERT_GE(sodium_init(), 0);
    using services::keys::WireWriter;
    std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> public_key{};
    std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> secret_key{};
    crypto_sign_keypair(public_key.data(), secret_key.data());
    constexpr std::string_view type = "sk-ssh-ed25519@openssh.com";
    constexpr std::string_view application = "ssh:";

    // In the SSH wire format a string is preceded by its length, while raw bytes are not. The
    // public key blob is the type, the key and the application, in that order.
    WireWriter key_blob;
    key_blob.string(type);
    key_blob.string(public_key);
    key_blob.string(application);
    const std::string line = std::string(type) + " " +
                             services::keys::base64_encode(key_blob.bytes(), services::keys::Padding::Yes) + " yubikey";

    auto sha256 = [](std::span<const std::uint8_t> bytes) {
        std::array<std::uint8_t, crypto_hash_sha256_BYTES> digest{};
        crypto_hash_sha256(digest.data(), bytes.data(), bytes.size());
        return digest;
    };
    const std::string message = write_manifest(unsigned_manifest());
    // The signature covers this hash and not the message itself. The algorithm name written below
    // and in the blob has to match the hash used here.
    std::array<std::uint8_t, crypto_hash_sha512_BYTES> message_hash{};
    crypto_hash_sha512(message_hash.data(), reinterpret_cast<const std::uint8_t*>(message.data()), message.size());
    // The data an SSHSIG signature covers: the magic without a length, then namespace, reserved
    // field, hash name and message hash. Version and public key are absent here, though the
    // finished blob carries both.
    WireWriter signed_data;
    signed_data.raw(services::keys::as_bytes("SSHSIG"));
    signed_data.string(std::string_view("harbrek-toolkit"));
    signed_data.string(std::string_view());
    signed_data.string(std::string_view("sha512"));
    signed_data.string(message_hash);

    // Signs over one counter and writes another into the blob. Equal values give a valid
    // signature; different ones make the verifier rebuild bytes that were never signed.
    auto sshsig = [&](std::uint8_t flags, std::uint32_t counter, std::uint32_t counter_written) {
        // Every part has a fixed size, so none needs a length: 32 bytes of application hash, 1 of
        // flags, 4 of counter and 32 of data hash, 69 in all.
        WireWriter to_sign;
        to_sign.raw(sha256(services::keys::as_bytes(application)));
        to_sign.raw(std::span<const std::uint8_t>(&flags, 1));
        to_sign.u32(counter);
        to_sign.raw(sha256(signed_data.bytes()));
        std::array<std::uint8_t, crypto_sign_BYTES> signature{};
        // The null pointer leaves out the signature length, which is always crypto_sign_BYTES for
        // a detached signature.
        crypto_sign_detached(signature.data(), nullptr, to_sign.bytes().data(), to_sign.bytes().size(), secret_key.data());

        // Flags and counter follow the signature as bare bytes, outside its length, because the
        // verifier needs both to rebuild the 69 signed bytes.
        WireWriter encoded;
        encoded.string(type);
        encoded.string(signature);
        encoded.raw(std::span<const std::uint8_t>(&flags, 1));
        encoded.u32(counter_written);
        // The outer blob repeats namespace and hash name from the signed data. The two copies must
        // agree, or the verifier would compute different signed bytes.
        WireWriter blob;
        blob.raw(services::keys::as_bytes("SSHSIG"));
        blob.u32(1);
        blob.string(key_blob.bytes());
        blob.string(std::string_view("harbrek-toolkit"));
        blob.string(std::string_view());
        blob.string(std::string_view("sha512"));
        blob.string(encoded.bytes());
        return services::toolkit::sshsig::armor(services::keys::base64_encode(blob.bytes(), services::keys::Padding::Yes));
    };

    EXPECT_TRUE(verify_signature(with_signature(unsigned_manifest(), sshsig(0x01, 7, 7)), line));
    // Signed with counter 7 but written with 8, so the signature itself is intact and only the
    // rebuilt data differs.
    EXPECT_FALSE(verify_signature(with_signature(unsigned_manifest(), sshsig(0x01, 7, 8)), line));
    // The signature is still made over the hash of the unchanged manifest, since signed_data was
    // filled before this point. Version 1.1 gives another message hash and is refused.
    ToolkitManifest changed = unsigned_manifest();
    changed.version = "1.1";
    EXPECT_FALSE(verify_signature(with_signature(changed, sshsig(0x01, 7, 7)), line));
}

} // namespace toolkit_signing_test
