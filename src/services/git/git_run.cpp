// The git runner: the explicit environment, the safety settings and the helpers that read git's
// answer.
#include "services/git/git_run.h"

#include <cstdlib>
#include <string_view>
#include <utility>

#include "log/log.h"
#include "runtime/runtime.h"
#include "json/utf8.h"

namespace services::git {

namespace {

// Turns an Invocation into child-process options and runs git with them, as a coroutine or on the
// calling thread. run and run_blocking both go through run_options, which takes its variables from
// environment_of, so the same settings apply on either path. run_git_output adds the user's
// environment and one fixed message for a failed launch; run_git builds on it and also makes any
// unsuccessful exit an error that quotes git's standard error. Nothing is kept between calls.
constexpr std::string_view log_target = "harbrek_terminal_lib::services::git";

// What git needs to find itself, the user's global configuration and the language.
constexpr std::string_view minimal_variables[] = {"HOME", "USERPROFILE", "PATH", "LANG", "LC_ALL", "LC_CTYPE"};

// What git needs besides to act as the user: where the configuration is and who commits, the
// clock and the temporary folder, and how a push reaches a server (agent, certificates, proxies,
// the session bus of a keyring credential helper).
constexpr std::string_view user_variables[] = {
    "XDG_CONFIG_HOME", "GIT_CONFIG_GLOBAL", "GIT_CONFIG_SYSTEM", "GIT_CONFIG_NOSYSTEM", "GIT_AUTHOR_NAME",
    "GIT_AUTHOR_EMAIL", "GIT_AUTHOR_DATE", "GIT_COMMITTER_NAME", "GIT_COMMITTER_EMAIL", "GIT_COMMITTER_DATE",
    "EMAIL", "USER", "LOGNAME", "LANGUAGE", "LC_MESSAGES", "TZ", "TMPDIR", "SSH_AUTH_SOCK", "GIT_SSL_CAINFO",
    "GIT_SSL_CAPATH", "SSL_CERT_FILE", "SSL_CERT_DIR", "http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY",
    "no_proxy", "NO_PROXY", "all_proxy", "ALL_PROXY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"};

void copy_variable(std::string_view name, std::vector<std::string>& entries) {
    const std::string key(name);
    // An unset variable adds no entry at all, while one set to the empty string is still passed on
    // as "NAME=".
    if (const char* value = std::getenv(key.c_str()))
        entries.push_back(key + "=" + value);
}

// "NAME=value" entries with the later of two same names winning.
void set_variable(std::vector<std::string>& entries, const std::string& entry) {
    // The "=" stays in the compared prefix so that only whole names match: setting
    // GIT_CONFIG_KEY_1 must not erase GIT_CONFIG_KEY_10.
    const std::string name = entry.substr(0, entry.find('=')) + "=";
    std::erase_if(entries, [&name](const std::string& present) { return present.starts_with(name); });
    entries.push_back(entry);
}

// The order decides who wins, since set_variable replaces what came before: copied variables
// first, then the runner's settings, then the caller's entries. A caller's entry can therefore
// replace any of the runner's, GIT_CONFIG_COUNT included.
std::vector<std::string> environment_of(const Invocation& invocation) {
    std::vector<std::string> entries;
    for (const auto name : minimal_variables)
        copy_variable(name, entries);
    if (invocation.environment == Environment::User)
        for (const auto name : user_variables)
            copy_variable(name, entries);

    std::vector<std::pair<std::string, std::string>> settings{
        {"core.fsmonitor", "false"},
        {"core.askPass", ""},
    };
    if (invocation.hooks == Hooks::Off)
        settings.emplace_back("core.hooksPath", disabled_hooks_path().string());
    set_variable(entries, "GIT_TERMINAL_PROMPT=0");
    // Git reads the pairs numbered 0 to count-1, so the count must be taken after the last setting
    // is added. With hooks off it is 3 and core.hooksPath is pair 2; with the repository's hooks
    // it is 2.
    set_variable(entries, "GIT_CONFIG_COUNT=" + std::to_string(settings.size()));
    for (std::size_t index = 0; index < settings.size(); ++index) {
        set_variable(entries, "GIT_CONFIG_KEY_" + std::to_string(index) + "=" + settings[index].first);
        set_variable(entries, "GIT_CONFIG_VALUE_" + std::to_string(index) + "=" + settings[index].second);
    }
    for (const auto& entry : invocation.extra_environment)
        set_variable(entries, entry);
    return entries;
}

std::string trimmed(std::string_view text) {
    constexpr std::string_view blanks = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    return std::string(text.substr(first, text.find_last_not_of(blanks) - first + 1));
}

// Arguments are not quoted, so the result is for messages only and cannot be split back into the
// same arguments.
std::string joined(const std::vector<std::string>& args) {
    std::string text;
    for (const auto& arg : args) {
        if (!text.empty())
            text += ' ';
        text += arg;
    }
    return text;
}

} // namespace

std::filesystem::path disabled_hooks_path() {
    return "/dev/null";
}

// Whatever the caller left in options.argv is dropped. Only the first argument is compared with
// "diff", so a diff command must start with that word to get its extra option: {"diff",
// "--cached"} becomes git diff --no-ext-diff --cached.
process::RunOptions run_options(Invocation invocation) {
    process::RunOptions options = std::move(invocation.options);
    // Built before the program, arguments and folder are moved out below; it reads only the fields
    // that are still intact here.
    options.environment = environment_of(invocation);
    options.argv.clear();
    options.argv.reserve(invocation.args.size() + 1);
    options.argv.push_back(std::move(invocation.program));
    options.argv.insert(options.argv.end(), std::make_move_iterator(invocation.args.begin()),
                        std::make_move_iterator(invocation.args.end()));
    // An empty diff.external makes git diff fail rather than use its own diff: the option is the
    // only way to keep a configured program out.
    if (options.argv.size() > 1 && options.argv[1] == "diff")
        options.argv.insert(options.argv.begin() + 2, "--no-ext-diff");
    options.working_directory = std::move(invocation.folder);
    return options;
}

runtime::Task<Result<process::RunOutput>> run(Invocation invocation) {
    co_return co_await process::run(run_options(std::move(invocation)));
}

Result<process::RunOutput> run_blocking(Invocation invocation) {
    return process::run_blocking(run_options(std::move(invocation)));
}

Result<process::RunOutput> run_git_output(const std::filesystem::path& folder, const std::vector<std::string>& args,
                                          std::size_t cap_bytes, Hooks hooks) {
    auto output = run_blocking({.args = args,
                                .folder = folder,
                                .hooks = hooks,
                                .environment = Environment::User,
                                .options = {.cap = cap_bytes, .reader_name = "git"}});
    if (!output) {
        logging::warn(log_target, "failed to launch git", {{"error", output.error().message}});
        // The process layer's own message goes to the log alone; callers get the same text
        // whatever stopped the launch.
        return std::unexpected(AppError::setup("Git is not available on PATH."));
    }
    return output;
}

Result<std::string> run_git(const std::filesystem::path& folder, const std::vector<std::string>& args, Hooks hooks) {
    auto output = TRY(run_git_output(folder, args, git_output_cap_bytes, hooks));
    if (!output.status.success()) {
        // Only standard error is quoted. The arguments {"push", "origin"} with "fatal: x\n" give
        // "git push origin failed: fatal: x", so anything passed as an argument can end up in
        // front of the user.
        std::string reason = trimmed(json::to_utf8_lossy(output.err));
        if (reason.empty())
            reason = "no output";
        return std::unexpected(AppError::validation("git " + joined(args) + " failed: " + reason));
    }
    return json::to_utf8_lossy(output.out);
}

} // namespace services::git
