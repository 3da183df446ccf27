// git's rules for a branch name, byte by byte as refs.c applies them to "refs/heads/<name>".
#include "services/deploy/git_branch.h"

namespace services::deploy::git_branch {

namespace {

// Characters git never takes into a ref name: "*" would make a push refspec a pattern that
// matches every local branch, the others have meanings in revision syntax.
constexpr std::string_view forbidden_characters = " ~^:?*[\\";

bool is_forbidden_byte(unsigned char byte) {
    return byte < 0x20 || byte == 0x7F || forbidden_characters.find(static_cast<char>(byte)) != std::string_view::npos;
}

// One part of the name between slashes.
bool is_valid_component(std::string_view component) {
    if (component.empty() || component.starts_with('.') || component.ends_with(".lock"))
        return false;
    char previous = '\0';
    for (const char c : component) {
        if (is_forbidden_byte(static_cast<unsigned char>(c)))
            return false;
        if ((previous == '.' && c == '.') || (previous == '@' && c == '{'))
            return false;
        previous = c;
    }
    return true;
}

} // namespace

bool is_valid(std::string_view name) {
    if (name.empty() || name.starts_with('-') || name == "HEAD" || name.ends_with('.'))
        return false;
    for (std::size_t start = 0;;) {
        const auto slash = name.find('/', start);
        if (!is_valid_component(name.substr(start, slash == std::string_view::npos ? slash : slash - start)))
            return false;
        if (slash == std::string_view::npos)
            return true;
        start = slash + 1;
    }
}

Result<void> check(std::string_view name) {
    if (name.starts_with('-'))
        return std::unexpected(AppError::validation("Branch name cannot start with '-'."));
    if (!is_valid(name))
        return std::unexpected(AppError::validation("Branch name is not a valid git branch name."));
    return {};
}

} // namespace services::deploy::git_branch
