// The app scheme's serving rules over compiled-in tables: path fallbacks, content types, headers,
// the policy, damaged streams, and that embedded files come back byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "shell/asset_server.h"
#include "shell/assets.h"
#include "support/needs.h"

namespace shell_test {
// Declared here and not in a header; the definition must build its table from the folder that
// SAMPLE_PAGE_DIR names, because the tests below compare the two byte for byte.
std::span<const shell::Asset> sample_page();
}

namespace {

namespace fs = std::filesystem;

// Binary mode keeps line endings as they are on disk. A file that cannot be opened gives an empty
// string, not an error, so a wrong path shows only in the comparison the caller makes.
std::string file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every file below the folder, as the table path it is embedded under.
std::set<std::string> table_paths_of(const fs::path& folder) {
    std::set<std::string> paths;
    // Folders are skipped, since only files are embedded. generic_string writes forward slashes on
    // every platform, so assets/mark.png below the folder becomes /assets/mark.png.
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            paths.insert("/" + fs::relative(entry.path(), folder).generic_string());
    return paths;
}

// Checks both directions: first that the two sets of paths are equal, then that each file decodes
// to what is on disk. An ASSERT here returns from this helper only, so the first path that cannot
// be found or decoded ends the loop while the calling test goes on.
void expect_table_matches_folder(std::span<const shell::Asset> table, const fs::path& folder) {
    std::set<std::string> embedded;
    for (const shell::Asset& asset : table)
        embedded.insert(std::string(asset.path));
    // An EXPECT, so that after a missing or extra path the loop below still runs and reports on
    // the files one by one.
    EXPECT_EQ(embedded, table_paths_of(folder));
    for (const std::string& path : table_paths_of(folder)) {
        SCOPED_TRACE(path);
        const shell::Asset* asset = shell::find_asset(table, path);
        ASSERT_NE(asset, nullptr);
        auto decoded = shell::read_asset(*asset);
        ASSERT_TRUE(decoded) << decoded.error().message;
        // substr(1) drops the leading slash. With it the right side would be an absolute path, and
        // the / operator would then discard the folder.
        const std::string on_disk = file_bytes(folder / path.substr(1));
        EXPECT_EQ(*decoded, on_disk);
        EXPECT_EQ(asset->decoded_size, on_disk.size());
        // Stored as a brotli stream, never as the plain file.
        EXPECT_NE(std::string(asset->stored.begin(), asset->stored.end()), on_disk);
    }
}

TEST(AssetTable, SamplePageIsEmbeddedByteForByte) {
    expect_table_matches_folder(shell_test::sample_page(), SAMPLE_PAGE_DIR);
}

TEST(AssetTable, EveryFileOfTheBuiltPageIsEmbeddedByteForByte) {
    const fs::path page_dir = EMBEDDED_PAGE_DIR;
    // The check has to come first: walking a folder that does not exist throws in table_paths_of.
    HARBREK_NEEDS(fs::is_directory(page_dir), page_dir.string() + " (the built page)");
    expect_table_matches_folder(shell::page_assets(), page_dir);
    // The entry page is asked for by name because requests that match no file are answered with
    // it.
    EXPECT_NE(shell::find_asset(shell::page_assets(), "/index.html"), nullptr);
}

TEST(AssetServer, ResolvesRequestPathsAndTypesResponses) {
    struct Case {
        const char* request;
        const char* served_path;
        const char* content_type;
    };
    // A path with no file of its own is still answered: /about gets /about.html, /docs gets
    // /docs/index.html, and what matches nothing, such as /hosts/42/edit, gets /index.html. The
    // content type follows the file served and not the request, so the missing script in the last
    // row comes back as text/html.
    const Case cases[] = {
        {"", "/index.html", "text/html"},
        {"/", "/index.html", "text/html"},
        {"/index.html", "/index.html", "text/html"},
        {"index.html", "/index.html", "text/html"},
        {"/settings", "/index.html", "text/html"},
        {"/hosts/42/edit", "/index.html", "text/html"},
        {"/about", "/about.html", "text/html"},
        {"/docs", "/docs/index.html", "text/html"},
        {"/docs/", "/docs/index.html", "text/html"},
        {"/assets/app-1a2B3c_D.js", "/assets/app-1a2B3c_D.js", "text/javascript"},
        {"/assets/style-9zY8x-W7.css", "/assets/style-9zY8x-W7.css", "text/css"},
        {"/assets/mark.png", "/assets/mark.png", "image/png"},
        {"/assets/mark.svg", "/assets/mark.svg", "image/svg+xml"},
        {"/data/config.json", "/data/config.json", "application/json"},
        {"/fonts/inter.woff2", "/fonts/inter.woff2", "font/woff2"},
        {"/files/archive.bin", "/files/archive.bin", "application/octet-stream"},
        {"/assets/missing-00000000.js", "/index.html", "text/html"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        auto response = shell::serve_asset(shell_test::sample_page(), c.request);
        // An ASSERT, because the lines after it dereference the response.
        ASSERT_TRUE(response) << response.error().message;
        EXPECT_EQ(response->path, c.served_path);
        EXPECT_EQ(response->content_type, c.content_type);
        // The + 1 steps past the leading slash, for otherwise the served path would count as
        // absolute and replace SAMPLE_PAGE_DIR.
        EXPECT_EQ(response->body, file_bytes(fs::path(SAMPLE_PAGE_DIR) / (c.served_path + 1)));
    }
}

TEST(AssetServer, HeadersCarryTheTypeNosniffAndForHtmlThePolicy) {
    using Headers = std::vector<std::pair<std::string, std::string>>;
    // Written out in full, so a change to the policy has to be made here as well as in the
    // constant.
    const std::string policy = "default-src 'self'; img-src 'self' asset: http://asset.localhost data:; "
                               "style-src 'self' 'unsafe-inline' https://fonts.googleapis.com; "
                               "font-src 'self' https://fonts.gstatic.com; script-src 'self'";
    EXPECT_EQ(shell::content_security_policy, policy);
    // Still holds the line if the constant and the copy above are edited together.
    EXPECT_EQ(policy.find("unsafe-eval"), std::string::npos);

    // No file is called /settings, so this also shows that a page served as a fallback carries the
    // policy.
    auto page = shell::serve_asset(shell_test::sample_page(), "/settings");
    ASSERT_TRUE(page);
    // Comparing whole vectors fixes the order too: an extra, missing or moved header fails.
    EXPECT_EQ(page->headers, (Headers{{"Content-Type", "text/html"},
                                      {"X-Content-Type-Options", "nosniff"},
                                      {"Content-Security-Policy", policy}}));

    auto stylesheet = shell::serve_asset(shell_test::sample_page(), "/assets/style-9zY8x-W7.css");
    ASSERT_TRUE(stylesheet);
    EXPECT_EQ(stylesheet->headers, (Headers{{"Content-Type", "text/css"}, {"X-Content-Type-Options", "nosniff"}}));
}

TEST(AssetServer, DamagedStreamsAndAMissingEntryPageAreErrors) {
    // A real stream to damage in the cases below, together with its true decoded size.
    const shell::Asset* script = shell::find_asset(shell_test::sample_page(), "/assets/app-1a2B3c_D.js");
    ASSERT_NE(script, nullptr);
    // Ten bytes, and the first case records a decoded size of 10. Handing the bytes back undecoded
    // would satisfy the size, so only the decoding itself can refuse them.
    const std::vector<unsigned char> garbage{'n', 'o', 't', ' ', 'b', 'r', 'o', 't', 'l', 'i'};
    // The first half of a valid stream: it starts out well and then ends too early.
    const std::vector<unsigned char> cut(script->stored.begin(), script->stored.begin() + script->stored.size() / 2);

    struct Case {
        const char* name;
        shell::Asset asset;
    };
    // The last two cases keep the stream intact and move only the recorded size by one, down and
    // then up, so read_asset must demand an exact match. Every case sits at /index.html, where the
    // request for / below will find it.
    const Case cases[] = {
        {"not a brotli stream", {"/index.html", garbage, 10}},
        {"cut short", {"/index.html", cut, script->decoded_size}},
        {"decodes longer than recorded", {"/index.html", script->stored, script->decoded_size - 1}},
        {"decodes shorter than recorded", {"/index.html", script->stored, script->decoded_size + 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(shell::read_asset(c.asset));
        // A table of just the damaged page shows that serve_asset passes the failure on instead of
        // answering with part of a body.
        const shell::Asset table[] = {c.asset};
        EXPECT_FALSE(shell::serve_asset(table, "/"));
    }

    // The only entry is the script, so /settings falls back to an entry page that is not in the
    // table.
    const shell::Asset without_entry_page[] = {*script};
    EXPECT_FALSE(shell::serve_asset(without_entry_page, "/settings"));
}

TEST(AppOrigin, OnlyTheAppsOwnOriginCounts) {
    struct Case {
        const char* uri;
        bool app;
    };
    // Scheme and host must match whole, and a port makes another origin: localhost.example.com
    // begins with the right text and is still refused. A blob address counts by the address inside
    // it, so the same prefix appears with both results.
    const Case cases[] = {
        {"harbrek://localhost/index.html", true},
        {"harbrek://localhost/", true},
        {"harbrek://localhost", true},
        {"harbrek://localhost/settings?tab=1#x", true},
        {"blob:harbrek://localhost/5b1f0c9e-7d0a-4c4e-9a53-1f0d6a1c2b3d", true},
        {"harbrek://localhost.example.com/index.html", false},
        {"harbrek://localhost:8080/index.html", false},
        {"harbrek://other/index.html", false},
        {"https://localhost/index.html", false},
        {"http://127.0.0.1:1420/", false},
        {"file:///home/user/notes.txt", false},
        {"about:blank", false},
        {"blob:https://example.com/5b1f0c9e", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        EXPECT_EQ(shell::is_app_origin(c.uri), c.app);
    }
}

} // namespace
