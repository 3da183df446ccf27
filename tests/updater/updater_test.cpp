// The self-updater against a real HTTPS server on loopback, with packages signed by the minisign tool.
#include "shell/updater.h"

#include <sodium.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <numeric>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "shell/update_build_settings.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/http_server.h"
#include "support/temp_dir.h"

namespace {

using test_support::write_file;
using test_support::read_file;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using shell::updater::Progress;
using shell::updater::ProgressKind;
using shell::updater::Release;
using shell::updater::Settings;

// Runs the updater's check and install with real network, key and file work, and judges them by
// the returned value or error, the progress reports and what is left in the install folder. The
// suite makes the certificates and both key pairs once; before each test the fixture sets up a web
// folder, an old program and a server. A test publishes a package or manifest, takes valid
// Settings and usually a valid Release from the fixture, spoils one thing where it wants a
// refusal, and calls the updater. Signing reads the package from disk, so it has to follow
// publishing.
constexpr std::string_view current_version = "1.2.0";
constexpr std::string_view old_program = "#!/bin/sh\necho old\n";
// Differs from the 755 that an install leaves, so the mode alone tells a replaced program from the
// old one.
constexpr std::string_view old_program_mode = "700";

std::string to_base64(std::string_view bytes) {
    // The macro counts the terminating NUL: 3 bytes give a length of 5, of which 4 are text.
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    text.resize(text.size() - 1); // the terminating NUL
    return text;
}

std::string from_base64(std::string_view text) {
    // Decoded data is never longer than its Base64 text, so this size is enough; the real length
    // is cut to afterwards.
    std::string bytes(text.size(), '\0');
    std::size_t length = 0;
    // With no characters to ignore and no end pointer, the whole text must be Base64. A line break
    // inside it is an error, so callers split a file into lines before decoding one.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(), text.size(),
                          nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        ADD_FAILURE() << "not Base64: " << text;
    bytes.resize(length);
    return bytes;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Undoes lines_of() for text that ends in a newline. Text without a final newline would gain one.
std::string join_lines(const std::vector<std::string>& lines) {
    return std::accumulate(lines.begin(), lines.end(), std::string(),
                           [](std::string text, const std::string& line) { return text + line + "\n"; });
}

// Runs a command-line tool to its end; any failure stops the calling test with the tool's errors.
void run_tool(std::vector<std::string> argv) {
    test_support::ChildOptions options;
    options.argv = argv;
    test_support::ChildProcess tool(options);
    // A tool that asks for input meets its end at once instead of waiting until the timeout.
    tool.close_stdin();
    const auto status = tool.wait_exit(60s);
    // An empty status, which means the time ran out, also compares unequal to 0 and so lands here.
    if (status != 0) {
        std::string errors;
        for (const auto& line : tool.stderr_lines())
            errors += line + "\n";
        FAIL() << argv[0] << " failed (" << (status ? std::to_string(*status) : "timeout") << "):\n" << errors;
    }
}

// The permission bits in octal, as ls and chmod write them.
std::string mode_of(const fs::path& path) {
    std::ostringstream text;
    // The mask keeps the set-user-ID, set-group-ID and sticky bits too, so one of those set by
    // mistake would show up as a fourth digit.
    text << std::oct << static_cast<unsigned>(fs::status(path).permissions() & fs::perms::mask);
    return text.str();
}

std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    // Folder order is unspecified, hence the set. Only direct entries are listed, hidden ones
    // included, which is how leftover temporary files get noticed.
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// Prehashed signs a hash of the file and is what minisign does by default; Legacy signs the file's
// own bytes and needs the -l switch.
enum class SignatureForm { Prehashed, Legacy };

// GoogleTest makes a new object for each test, so the folder and the server are private to a test,
// while the static members are shared by the whole suite and must not be changed by a test.
class UpdaterTest : public ::testing::Test {
protected:
    // One certificate authority with a server certificate for 127.0.0.1, and two minisign key
    // pairs: the pinned release key and another one.
    static void SetUpTestSuite() {
        // sodium_init() returns 1 when the library was already initialised, so only a negative
        // result is a failure.
        ASSERT_GE(sodium_init(), 0);
        s_suite = std::make_unique<test_support::TempDir>();
        const fs::path& dir = s_suite->path();
        try {
            s_certificates = test_support::TestCertificates::create(dir);
        } catch (const std::exception& error) {
            FAIL() << error.what();
        }
        for (const char* name : {"release", "other"}) {
            // The -W switch makes keys without a password, so sign() can run unattended. FAIL()
            // only returns from run_tool(), so the macro is needed to end the set-up as well.
            ASSERT_NO_FATAL_FAILURE(
                run_tool({"minisign", "-G", "-W", "-p", (dir / (std::string(name) + ".pub")).string(), "-s",
                          (dir / (std::string(name) + ".key")).string()}));
        }
    }

    // Deletes the keys and certificates at the end of the suite instead of leaving that to static
    // destruction at exit.
    static void TearDownTestSuite() { s_suite.reset(); }

    // A folder served over https, and an old program at the install target.
    void SetUp() override {
        fs::create_directory(m_dir.path() / "www");
        fs::create_directory(m_dir.path() / "bin");
        write_file(target(), old_program);
        fs::permissions(target(), fs::perms::owner_all);
        // The web folder has to exist by now, as it is the server's root. A failed start shows as
        // port 0, and the fatal check on it keeps the test body from running.
        m_server = start_server(m_dir.path() / "www", Transport::Https);
        ASSERT_NE(m_server->port(), 0) << "the https server did not start";
    }

    enum class Transport { Http, Https };

    static const fs::path& suite_dir() { return s_suite->path(); }

    static std::unique_ptr<test_support::HttpServer> start_server(const fs::path& root, Transport transport) {
        if (transport == Transport::Https)
            return std::make_unique<test_support::HttpServer>(root, s_certificates);
        return std::make_unique<test_support::HttpServer>(root);
    }

    static std::string public_key(const char* name) {
        // Encodes the whole text of the key file, comment line included. The key line is Base64
        // already, so it ends up encoded twice.
        return to_base64(read_file(suite_dir() / (std::string(name) + ".pub")));
    }

    // Signs a file; returns the Base64 of the signature file's text, as a manifest carries it.
    static std::string sign(const fs::path& file, const char* key_name, SignatureForm form) {
        // The signature file lands beside the signed one, which for a package is the served
        // folder. A test that must not offer it there has to delete it.
        const fs::path signature = file.string() + ".minisig";
        std::vector<std::string> argv{"minisign", "-S",
                                      "-s",       (suite_dir() / (std::string(key_name) + ".key")).string(),
                                      "-m",       file.string(),
                                      "-x",       signature.string(),
                                      "-t",       "harbrek test package"};
        if (form == SignatureForm::Legacy)
            argv.push_back("-l");
        run_tool(argv);
        return to_base64(read_file(signature));
    }

    fs::path target() const { return m_dir.path() / "bin" / "harbrek-terminal"; }
    fs::path www() const { return m_dir.path() / "www"; }

    // The path must begin with a slash. The port belongs to this test's server, so an address
    // cannot be kept for another test.
    std::string url(std::string_view path) const {
        return "https://127.0.0.1:" + std::to_string(m_server->port()) + std::string(path);
    }

    Settings settings() const {
        // Everything here is valid together: the pinned key matches sign() with "release", and the
        // extra CA file makes the loopback server's certificate acceptable. Tests change single
        // fields of the copy they get.
        return {
            .endpoint = url("/latest.json"),
            .public_key_base64 = public_key("release"),
            .extra_ca_file = s_certificates.ca_file.string(),
            .current_version = std::string(current_version),
            .install_target = target(),
        };
    }

    // A package of random bytes, big enough to arrive in many pieces, published at /package.bin.
    std::string publish_package() const {
        // 307200 bytes, new on each call: a signature made for an earlier package no longer fits,
        // and reading these bytes back from the target proves that this very package was
        // installed.
        std::string package(300 * 1024, '\0');
        randombytes_buf(package.data(), package.size());
        write_file(www() / "package.bin", package);
        return package;
    }

    Release signed_release(std::string signature_base64) const {
        // Built by hand, so the install tests need neither a manifest nor a call to check().
        return {.version = "1.3.0",
                .current_version = std::string(current_version),
                .notes = std::nullopt,
                .date = std::nullopt,
                .url = url("/package.bin"),
                .signature_base64 = std::move(signature_base64)};
    }

    void publish_manifest(std::string_view version) const {
        // The signature in this manifest does not belong to the package. That is enough for
        // check(); tests that install take their signature from sign() instead. The version is
        // pasted in as it is, so it must need no JSON escaping.
        write_file(www() / "latest.json", R"({"version":")" + std::string(version) +
                                              R"(","platforms":{"linux-x86_64":{"signature":"c2ln","url":")" +
                                              url("/package.bin") + R"("}}})");
    }

    void expect_target_untouched() const {
        // Content and mode show that the program was not replaced, and the listing shows that no
        // temporary file stayed beside it.
        EXPECT_EQ(read_file(target()), old_program);
        EXPECT_EQ(mode_of(target()), old_program_mode);
        EXPECT_EQ(names_in(target().parent_path()), std::set<std::string>{"harbrek-terminal"});
    }

    static inline std::unique_ptr<test_support::TempDir> s_suite;
    static inline test_support::TestCertificates s_certificates;
    // Declared before the server and so destroyed after it: the folder outlives the server that
    // reads from it.
    test_support::TempDir m_dir;
    std::unique_ptr<test_support::HttpServer> m_server;
};

TEST_F(UpdaterTest, InstallsVerifiedPackageAndReportsProgress) {
    struct Case {
        const char* label;
        SignatureForm form;
        const char* path;
        bool length_announced;
    };
    // Two cases cover both signature forms and both ways of sending the body, changing the two
    // together.
    const Case cases[] = {
        {"prehashed signature, length announced", SignatureForm::Prehashed, "/package.bin", true},
        {"legacy signature, chunked without a length", SignatureForm::Legacy, "/unsized/package.bin", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The case before has installed its package here with mode 755. Going back to the old
        // program and mode 700 keeps the checks below from passing on that result.
        write_file(target(), old_program);
        fs::permissions(target(), fs::perms::owner_all);
        const std::string package = publish_package();
        Release update = signed_release(sign(www() / "package.bin", "release", c.form));
        // The signature covers the package's bytes and not its address, so the same file may be
        // fetched by either path.
        update.url = url(c.path);
        // With the signature file gone from the server, the install can only succeed with the
        // signature held in the release.
        fs::remove(www() / "package.bin.minisig");

        std::vector<Progress> reports;
        const auto installed =
            shell::updater::download_and_install(settings(), update, [&](Progress p) { reports.push_back(p); });

        ASSERT_TRUE(installed) << installed.error().message;
        EXPECT_EQ(read_file(target()), package);
        // The mode is set by the install and not taken over from the old program, which had 700.
        EXPECT_EQ(mode_of(target()), "755");
        EXPECT_EQ(names_in(target().parent_path()), std::set<std::string>{"harbrek-terminal"});

        // Started, one chunk and Finished are the least a complete download reports. The checks on
        // the first and last report rely on there being some.
        ASSERT_GE(reports.size(), 3u);
        EXPECT_EQ(reports.front().kind, ProgressKind::Started);
        // A length of 0 in the first report says that the server announced none.
        EXPECT_EQ(reports.front().length, c.length_announced ? package.size() : 0u);
        EXPECT_EQ(reports.back().kind, ProgressKind::Finished);
        std::uint64_t received = 0;
        // Visits the reports between the first and the last: with 5 reports, numbers 1 to 3. Each
        // chunk carries its own size and not a running total, so the sizes must add up to the
        // package.
        for (std::size_t i = 1; i + 1 < reports.size(); ++i) {
            EXPECT_EQ(reports[i].kind, ProgressKind::Chunk) << "report " << i;
            received += reports[i].length;
        }
        EXPECT_EQ(received, package.size());
        EXPECT_GT(reports.size(), 3u) << "a package this size arrives in several chunks";
    }
}

// Each case begins with a valid package, release and key and breaks one thing, so the error has to
// come from the check that guards that thing.
TEST_F(UpdaterTest, RefusedUpdateLeavesTargetUntouched) {
    enum class Fault {
        FlippedPackageByte,
        SignedByAnotherKey,
        SignedForAnotherBuild,
        ForgedKeyId,
        AlteredTrustedComment,
        MissingPackage,
        MalformedSignature,
    };
    struct Case {
        const char* label;
        Fault fault;
        std::string_view code;
        // Compared with the whole message below, not just with its beginning.
        std::string_view message_start;
    };
    const Case cases[] = {
        {"one byte of the package flipped", Fault::FlippedPackageByte, "FORBIDDEN",
         "The update could not be verified: the package does not match its signature."},
        {"signed by another key", Fault::SignedByAnotherKey, "FORBIDDEN",
         "The update could not be verified: the package was signed with another key."},
        {"the project's own key pinned, test key used", Fault::SignedForAnotherBuild, "FORBIDDEN",
         "The update could not be verified: the package was signed with another key."},
        {"another key's signature under the pinned key id", Fault::ForgedKeyId, "FORBIDDEN",
         "The update could not be verified: the package does not match its signature."},
        {"trusted comment altered", Fault::AlteredTrustedComment, "FORBIDDEN",
         "The update could not be verified: the signature's trusted comment was altered."},
        {"package missing on the server", Fault::MissingPackage, "SETUP",
         "The update could not be downloaded: the server answered with HTTP status 404."},
        {"signature not minisign", Fault::MalformedSignature, "FORBIDDEN",
         "The update could not be verified: the signature is not a minisign signature."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::string package = publish_package();
        Settings pinned = settings();
        Release update = signed_release(sign(www() / "package.bin", "release", SignatureForm::Prehashed));
        switch (c.fault) {
        // The signature was made before this change. One bit flips at offset 153600 and the size
        // stays the same, so only the signature check can notice.
        case Fault::FlippedPackageByte:
            package[package.size() / 2] ^= 0x01;
            write_file(www() / "package.bin", package);
            break;
        // The package is intact and properly signed, but the key id in the signature is not the
        // pinned one, which gives a different message from a mismatch.
        case Fault::SignedByAnotherKey:
            update.signature_base64 = sign(www() / "package.bin", "other", SignatureForm::Prehashed);
            break;
        // The reverse of the case before: the signature stays as it was and the pinned key
        // changes.
        case Fault::SignedForAnotherBuild:
            pinned.public_key_base64 = std::string(shell::updater::build::public_key_base64);
            break;
        case Fault::ForgedKeyId: {
            auto lines = lines_of(from_base64(sign(www() / "package.bin", "other", SignatureForm::Prehashed)));
            const std::string pinned_key = from_base64(lines_of(read_file(suite_dir() / "release.pub")).at(1));
            std::string blob = from_base64(lines.at(1));
            // Both blobs start with 2 bytes for the algorithm and 8 for the key id. Copying the
            // pinned id over the other key's gets past the comparison of ids, so the signature
            // itself must be found wrong.
            blob.replace(2, 8, pinned_key.substr(2, 8));
            lines.at(1) = to_base64(blob);
            update.signature_base64 = to_base64(join_lines(lines));
            break;
        }
        case Fault::AlteredTrustedComment: {
            auto lines = lines_of(from_base64(update.signature_base64));
            lines.at(2) = "trusted comment: harbrek test package, version 9.9.9";
            update.signature_base64 = to_base64(join_lines(lines));
            break;
        }
        case Fault::MissingPackage:
            // Fails in the download, before there is anything to verify, hence SETUP and not
            // FORBIDDEN.
            fs::remove(www() / "package.bin");
            break;
        case Fault::MalformedSignature:
            // Valid Base64 outside, but a single comment line inside, so the decoding passes and
            // the minisign format is what fails.
            update.signature_base64 = to_base64("untrusted comment: not a signature\n");
            break;
        }

        const auto installed = shell::updater::download_and_install(pinned, update, [](Progress) {});

        ASSERT_FALSE(installed);
        EXPECT_EQ(installed.error().code, c.code);
        EXPECT_EQ(installed.error().message, c.message_start);
        expect_target_untouched();
    }
}

// Package and signature are good here, so the download and the verification pass and only the last
// step, replacing the program, can fail.
TEST_F(UpdaterTest, FailedInstallRemovesItsTemporaryFile) {
    publish_package();
    Release update = signed_release(sign(www() / "package.bin", "release", SignatureForm::Prehashed));
    Settings into_folder = settings();
    // A folder where the program should be: the rename fails after the new file was written.
    into_folder.install_target = m_dir.path() / "bin" / "occupied";
    // The entry inside lets the last check show that the folder in the way was neither emptied nor
    // added to.
    fs::create_directories(into_folder.install_target / "content");

    const auto installed = shell::updater::download_and_install(into_folder, update, [](Progress) {});

    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().code, "SETUP");
    EXPECT_TRUE(
        installed.error().message.starts_with("The update could not be installed: the program could not be replaced: "))
        << installed.error().message;
    // The target's parent is the folder to watch, since a temporary file made beside the target
    // would appear in this listing.
    EXPECT_EQ(names_in(target().parent_path()), (std::set<std::string>{"harbrek-terminal", "occupied"}));
    EXPECT_EQ(names_in(into_folder.install_target), std::set<std::string>{"content"});
}

TEST_F(UpdaterTest, RefusesAnythingButVerifiedHttps) {
    // Serves the same folder as the https server, so the http addresses below lead to real files
    // and a refusal cannot be put down to a missing one.
    const auto plain = start_server(www(), Transport::Http);
    ASSERT_NE(plain->port(), 0) << "the http server did not start";
    const std::string plain_url = "http://127.0.0.1:" + std::to_string(plain->port());
    publish_package();
    publish_manifest("1.3.0");
    // A valid signature, so the install cases cannot be refused for a failed verification.
    const std::string signature = sign(www() / "package.bin", "release", SignatureForm::Prehashed);

    enum class Operation { Check, Install };
    struct Case {
        const char* label;
        Operation operation;
        std::string address;
        bool trust_test_ca;
        std::string_view code;
        // Only the start of the message: in the certificate case the text after the colon is left
        // open.
        std::string message;
    };
    // An http endpoint is an error in the settings and gives VALIDATION. The other cases give
    // SETUP, including redirects, where the first address is https and only the next one is not.
    const Case cases[] = {
        {"http endpoint", Operation::Check, plain_url + "/latest.json", true, "VALIDATION",
         "The update endpoint must use https."},
        {"endpoint redirecting to http", Operation::Check, url("/redirect?to=" + plain_url + "/latest.json"), true,
         "SETUP", "The update server could not be reached: it redirected to an address that does not use https."},
        {"http package", Operation::Install, plain_url + "/package.bin", true, "SETUP",
         "The update could not be downloaded: its address does not use https."},
        {"package redirecting to http", Operation::Install, url("/redirect?to=" + plain_url + "/package.bin"), true,
         "SETUP", "The update could not be downloaded: it redirected to an address that does not use https."},
        {"server certificate from an unknown authority", Operation::Check, url("/latest.json"), false, "SETUP",
         "The update server could not be reached: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Settings chosen = settings();
        // Without the extra file the test authority is unknown, while address, manifest and server
        // stay as in a check that works.
        if (!c.trust_test_ca)
            chosen.extra_ca_file.clear();
        // The two operations return different result types; copying the error out lets both share
        // the checks below.
        std::optional<AppError> failure;
        if (c.operation == Operation::Check) {
            chosen.endpoint = c.address;
            const auto found = shell::updater::check(chosen);
            ASSERT_FALSE(found);
            failure = found.error();
        } else {
            Release update = signed_release(signature);
            update.url = c.address;
            const auto installed = shell::updater::download_and_install(chosen, update, [](Progress) {});
            ASSERT_FALSE(installed);
            failure = installed.error();
        }
        EXPECT_EQ(failure->code, c.code);
        EXPECT_TRUE(failure->message.starts_with(c.message)) << failure->message;
        expect_target_untouched();
    }
    // Asked once, after all cases. An updater that sent a request over http and refused only
    // afterwards would pass the checks in the loop and fail here.
    EXPECT_TRUE(plain->stop_and_take_requests().empty()) << "no request may go out over http";
}

TEST_F(UpdaterTest, CheckFindsUpdateOnlyWhenReleaseIsNewer) {
    struct Case {
        std::string_view current;
        std::string_view latest;
        bool update;
    };
    // The pairs pin semantic version order. Numbers compare as numbers, so 1.10.0 is above 1.2.0
    // and alpha.10 above alpha.2. A pre-release is below its release, so 1.2.0-rc.1 is no update
    // for 1.2.0, yet 2.0.0-beta.1 is one. Words rank above numbers, a longer pre-release above its
    // own beginning, and build data after the plus sign does not count.
    const Case cases[] = {
        {"1.2.0", "1.2.0", false},
        {"1.2.0", "1.1.9", false},
        {"1.2.0", "0.9.0", false},
        {"1.2.0", "1.2.1", true},
        {"1.2.0", "1.10.0", true},
        {"1.2.0", "2.0.0-beta.1", true},
        {"1.2.0", "1.2.0-rc.1", false},
        {"1.2.0", "1.2.0+build.7", false},
        {"1.3.0-rc.1", "1.3.0", true},
        {"1.3.0-alpha.2", "1.3.0-alpha.10", true},
        {"1.3.0-alpha.10", "1.3.0-alpha.beta", true},
        {"1.3.0-alpha", "1.3.0-alpha.1", true},
        {"1.3.0-beta", "1.3.0-alpha.9", false},
        {"1.3.0-rc.1", "1.3.0-rc.1+build.2", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.current) + " -> " + std::string(c.latest));
        publish_manifest(c.latest);
        Settings running = settings();
        running.current_version = std::string(c.current);

        const auto found = shell::updater::check(running);

        // Having no newer release is a success with an empty optional, not an error, so the two
        // are checked apart.
        ASSERT_TRUE(found) << found.error().message;
        EXPECT_EQ(found->has_value(), c.update);
    }
}

TEST_F(UpdaterTest, CheckDescribesTheNewerRelease) {
    struct Case {
        const char* label;
        std::string manifest;
        std::string endpoint;
        Release expected;
    };
    // The first manifest lists another platform ahead of linux-x86_64, so the entry must be chosen
    // by name. In the second the notes are null and the date is absent, and both must come out as
    // nullopt. Its endpoint also shows that a redirect from https to https is followed.
    const Case cases[] = {
        {"notes and date",
         R"({"version":"1.3.0","notes":"Faster tabs.","pub_date":"2025-03-01T10:00:00Z",)"
         R"("platforms":{"darwin-aarch64":{"signature":"b3RoZXI=","url":"https://example.invalid/other"},)"
         R"("linux-x86_64":{"signature":"c2ln","url":")" +
             url("/package.bin") + R"("}}})",
         url("/latest.json"),
         {"1.3.0", "1.2.0", "Faster tabs.", "2025-03-01T10:00:00Z", url("/package.bin"), "c2ln"}},
        {"no notes or date, reached through an https redirect",
         R"({"version":"2.0.0","notes":null,"platforms":{"linux-x86_64":{"signature":"c2ln","url":")" +
             url("/package.bin") + R"("}}})",
         url("/redirect?to=" + url("/latest.json")),
         {"2.0.0", "1.2.0", std::nullopt, std::nullopt, url("/package.bin"), "c2ln"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        write_file(www() / "latest.json", c.manifest);
        Settings at = settings();
        at.endpoint = c.endpoint;

        const auto found = shell::updater::check(at);

        ASSERT_TRUE(found) << found.error().message;
        ASSERT_TRUE(found->has_value());
        // The first star opens the result and the second the optional in it, both checked just
        // above.
        const Release& found_release = **found;
        EXPECT_EQ(found_release.version, c.expected.version);
        EXPECT_EQ(found_release.current_version, c.expected.current_version);
        EXPECT_EQ(found_release.notes, c.expected.notes);
        EXPECT_EQ(found_release.date, c.expected.date);
        EXPECT_EQ(found_release.url, c.expected.url);
        EXPECT_EQ(found_release.signature_base64, c.expected.signature_base64);
    }
}

TEST_F(UpdaterTest, CheckRefusesInvalidManifest) {
    // A valid part shared by several manifests, so that only the version or the notes can be at
    // fault in them.
    const std::string platforms =
        R"("platforms":{"linux-x86_64":{"signature":"c2ln","url":")" + url("/package.bin") + R"("}})";
    struct Case {
        const char* label;
        std::string manifest;
        std::string_view detail;
    };
    // A repeated key is refused instead of letting one of the values win. An http package address
    // is refused already here, with VALIDATION, before any install is tried. The example.invalid
    // addresses cannot resolve, which does no harm as check() refuses each of these manifests
    // without needing the package.
    const Case cases[] = {
        {"not JSON", R"({"version":"1.3.0",)", ""},
        {"a repeated key", R"({"version":"1.3.0","version":"1.4.0",)" + platforms + "}", "duplicate key `version`"},
        {"no version", "{" + platforms + "}", "missing field `version`"},
        {"version not semantic", R"({"version":"1.3",)" + platforms + "}", "\"1.3\" is not a semantic version"},
        {"version with a leading zero", R"({"version":"1.03.0",)" + platforms + "}", "is not a semantic version"},
        {"notes not text", R"({"version":"1.3.0","notes":5,)" + platforms + "}", "invalid type"},
        {"no package for this platform",
         R"({"version":"1.3.0","platforms":{"windows-x86_64":{"signature":"c2ln","url":"https://example.invalid/p"}}})",
         "it offers no package for linux-x86_64"},
        {"package without a signature",
         R"({"version":"1.3.0","platforms":{"linux-x86_64":{"url":"https://example.invalid/p"}}})",
         "missing field `signature`"},
        {"package over http",
         R"({"version":"1.3.0","platforms":{"linux-x86_64":{"signature":"c2ln","url":"http://example.invalid/p"}}})",
         "the package address does not use https"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        write_file(www() / "latest.json", c.manifest);

        const auto found = shell::updater::check(settings());

        ASSERT_FALSE(found);
        EXPECT_EQ(found.error().code, "VALIDATION");
        // The common start and the detail are looked for separately, so wording around the detail
        // may change without breaking the test.
        EXPECT_TRUE(found.error().message.starts_with("The update manifest is not valid: ")) << found.error().message;
        EXPECT_NE(found.error().message.find(c.detail), std::string::npos) << found.error().message;
    }
}

} // namespace
