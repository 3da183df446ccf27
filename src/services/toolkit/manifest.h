// services/toolkit: toolkits from a folder: their manifest, its signature, the installed rows and
// the loader.
//
// A toolkit's "manifest.json": the records it is read into (strictly), the checks of its content,
// and the one compact form it is written in, which is what a signature covers and what is stored.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/result.h"

namespace services::toolkit::manifest {

// The risk class of a declared tool that names none.
std::string_view default_read_risk();

// What a toolkit asks for; every flag false when absent.
struct ToolkitPermissions {
    bool snippets = false;
    bool prompts = false;
    bool tools = false;
    bool network = false;
    bool mcp_recipes = false;

    bool operator==(const ToolkitPermissions&) const = default;
};

struct ToolkitSnippet {
    std::string id;
    std::string name;
    std::string command;
    std::optional<std::string> description;
    std::vector<std::string> tags;

    bool operator==(const ToolkitSnippet&) const = default;
};

struct ToolkitPrompt {
    std::string id;
    std::string label;
    std::string mode;
    std::string text;

    bool operator==(const ToolkitPrompt&) const = default;
};

struct ToolkitToolDecl {
    std::string id;
    std::string name;
    std::string description;
    std::string risk_class{default_read_risk()};

    bool operator==(const ToolkitToolDecl&) const = default;
};

// What a toolkit adds; every list empty when absent.
struct ToolkitContributes {
    std::vector<ToolkitSnippet> snippets;
    std::vector<ToolkitPrompt> prompts;
    std::vector<ToolkitToolDecl> tools;

    bool operator==(const ToolkitContributes&) const = default;
};

// The whole file. Texts are kept exactly as read.
struct ToolkitManifest {
    std::string id;
    std::string name;
    std::string version;
    std::string author;
    ToolkitPermissions permissions;
    ToolkitContributes contributes;
    std::optional<std::string> signature;

    // The content rules (blank id, name, version; the snippet and prompt limits; each snippet's
    // name and command).
    Result<void> validate() const;

    bool operator==(const ToolkitManifest&) const = default;
};

// One installed toolkit (a row of ai_toolkit_installs) as the commands answer it. JSON keys in
// order: id, manifestId, name, version, sourcePath, permissions, contributes, snippetIds, enabled,
// signature, signatureStatus, loadedAt, createdAt, updatedAt.
struct InstalledToolkit {
    std::string id;
    std::string manifest_id;
    std::string name;
    std::string version;
    std::string source_path;
    ToolkitPermissions permissions;
    ToolkitContributes contributes;
    std::vector<std::string> snippet_ids;
    bool enabled = true;
    std::optional<std::string> signature;
    // "present_unverified" for a stored signature that is not blank, else "unsigned".
    std::string signature_status;
    std::int64_t loaded_at = 0;
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;

    bool operator==(const InstalledToolkit&) const = default;
};

// The manifest text read by the reading rules (strict types, known keys once, unknown keys
// skipped). VALIDATION "Toolkit manifest.json is invalid." for anything else.
Result<ToolkitManifest> parse_manifest(std::string_view text);
// Reads "manifest.json" of the folder, parses and validates it.
Result<ToolkitManifest> read_manifest_from_dir(const std::filesystem::path& folder);

// The compact written forms: every field in declaration order, defaults written out.
std::string write_manifest(const ToolkitManifest& manifest);
std::string write_permissions(const ToolkitPermissions& permissions);
std::string write_contributes(const ToolkitContributes& contributes);
// The permissions and contributions as stored, read back by the same rules.
Result<ToolkitPermissions> parse_permissions(std::string_view text);
Result<ToolkitContributes> parse_contributes(std::string_view text);

} // namespace services::toolkit::manifest
