// The self-updater: manifest check over https, package download and atomic install; what it reads
// of the manifest and the signature is in update_formats.cpp.
#include "shell/updater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <expected>
#include <string_view>
#include <system_error>
#include <utility>

#include "log/log.h"
#include "net/http_client.h"

namespace shell::updater {

namespace {

constexpr std::string_view log_target = "harbrek_terminal_lib::shell::updater";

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

// --- Errors ------------------------------------------------------------------------------------

AppError unreachable(std::string_view detail) {
    return AppError::setup("The update server could not be reached: " + std::string(detail) + ".");
}

AppError not_downloaded(std::string_view detail) {
    return AppError::setup("The update could not be downloaded: " + std::string(detail) + ".");
}

// `error_number` is read before anything else can change errno.
AppError not_installed(std::string_view what, int error_number) {
    return AppError::setup("The update could not be installed: " + std::string(what) + ": " +
                           std::generic_category().message(error_number) + ".");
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

Result<std::optional<Release>> check_for_release(const Settings& settings) {
    TRY(init_libraries());
    if (!is_https(settings.endpoint))
        return std::unexpected(AppError::validation("The update endpoint must use https."));
    TRY(check_current_version(settings.current_version));

    const auto text = fetch(settings.endpoint, settings, manifest_limits, nullptr);
    if (!text)
        return std::unexpected(unreachable(text.error()));
    return release_from_manifest(*text, settings.current_version);
}

Result<void> install_release(const Settings& settings, const Release& release,
                             const std::function<void(Progress)>& progress) {
    TRY(init_libraries());
    if (!is_https(release.url))
        return std::unexpected(not_downloaded("its address does not use https"));
    // Checked before downloading: a package signed otherwise could never pass.
    TRY(check_signature_files(release.signature_base64, settings.public_key_base64));

    const auto package = fetch(release.url, settings, package_limits, &progress);
    if (!package)
        return std::unexpected(not_downloaded(package.error()));
    if (progress)
        progress({ProgressKind::Finished, 0});

    TRY(verify_package(*package, release.signature_base64, settings.public_key_base64));
    TRY(install(settings.install_target, *package));
    logging::info(log_target, "update installed", {{"version", release.version}});
    return {};
}

} // namespace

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
