// The health-check URL check.
#include "services/deploy/context.h"

#include "services/deploy/model.h"
#include "storage/models/common.h"

namespace services::deploy::context {

Result<std::string> validate_health_check_url(std::string_view url) {
    const std::string stripped = storage::models::optional(std::string(url)).value_or("");
    if (stripped.empty())
        return std::unexpected(AppError::validation("Health check URL cannot be empty."));
    if (!stripped.starts_with("http://") && !stripped.starts_with("https://"))
        return std::unexpected(AppError::validation("Health check URL must start with http:// or https://."));
    if (stripped.find_first_of("\n'\"") != std::string::npos)
        return std::unexpected(AppError::validation("Health check URL contains invalid characters."));
    if (model::url_has_password(stripped))
        return std::unexpected(AppError::validation("Health check URL must not contain a password."));
    return stripped;
}

} // namespace services::deploy::context
