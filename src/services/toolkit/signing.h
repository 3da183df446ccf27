// The organization's pin on toolkits: whether a manifest's SSHSIG signature was made by the trusted
// key over that very manifest's written form (with "signature":null), in the namespace
// "harbrek-toolkit".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "services/toolkit/manifest.h"

namespace services::toolkit::signing {

inline constexpr std::string_view toolkit_namespace = "harbrek-toolkit";

// Yes when there is no trusted key (absent or blank); otherwise yes only for a signature (armored
// or its bare Base64 body) by exactly that key (type and blob; the comment is ignored) over the
// manifest's message. Never fails.
bool verify_signature(const manifest::ToolkitManifest& manifest, const std::optional<std::string>& trusted_key);

} // namespace services::toolkit::signing
