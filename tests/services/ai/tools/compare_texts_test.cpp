// Compare mode's material for the model: host records' differences and blocks, and the tool
// results by compare kind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/runtime.h"
#include "services/ai/prompts/compare.h"
#include "services/ai/tools/compare_probes.h"
#include "storage/models/host.h"
#include "support/database.h"

namespace {

using services::ai::compare::format_host_block;
using services::ai::compare::metadata_diff;
using services::ai::model::ContextHost;
using services::ai::model::ContextPack;

// Builds a host that differs from its siblings only in label, id and address. The group stays
// unset, and tests change single fields from there.
ContextHost host(std::string label, std::string address) {
    return {.host_id = "id-" + label, .label = label, .address = address, .port = 22, .username = "deploy",
            .tags = {}, .auth_method = "key"};
}

TEST(MetadataDiff, OneLinePerDifferingFieldInOrder) {
    struct Case {
        const char* name;
        ContextHost a;
        ContextHost b;
        std::vector<std::string> lines;
    };
    ContextHost no_port = host("b", "10.0.0.1");
    // An absent port is printed as "?" in a difference line, not as a default of 22.
    no_port.port.reset();
    ContextHost empty_address = host("b", "");
    ContextHost no_address = host("c", "x");
    // The address "x" is only a placeholder for the constructor call; after the reset this host
    // has no address at all, to be set against the empty one above.
    no_address.address.reset();
    ContextHost tagged = host("a", "10.0.0.1");
    tagged.tags = {"web", "prod"};
    ContextHost web = host("b", "10.0.0.1");
    web.tags = {"web"};
    // Port and tags stay equal to the other host's, so the last case expects no line for them;
    // each has a case of its own.
    ContextHost other = host("b", "10.0.0.2");
    other.username = "root";
    other.auth_method = "password";
    other.group = "Production";
    // Each expected line gives the field, then the value of a, then that of b. Labels and ids
    // never make a line, as the first case shows with two hosts that differ in nothing else.
    const Case cases[] = {
        {"only the labels differ", host("a", "10.0.0.1"), host("b", "10.0.0.1"), {}},
        {"absent and empty are equal", no_address, empty_address, {}},
        {"port 22 against none", host("a", "10.0.0.1"), no_port, {"port: 22 vs ?"}},
        {"tags joined without spaces", tagged, web, {"tags: web,prod vs web"}},
        {"every field in order",
         host("a", "10.0.0.1"),
         other,
         {"address: 10.0.0.1 vs 10.0.0.2", "username: deploy vs root", "auth_method: key vs password",
          "group: ? vs Production"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(metadata_diff(c.a, c.b), c.lines) << c.name;
}

TEST(FormatHostBlock, ThreeLinesWithoutGroupAndTags) {
    ContextHost bare;
    EXPECT_EQ(format_host_block("Host A", bare), "Host A:\n  label=(unnamed) address=? port=22\n  username=? auth=unknown");
    ContextHost full = host("web-1", "10.0.0.1");
    full.group = "Production";
    full.tags = {"web", "prod"};
    // The heading is passed in whole and only gains a colon. Group and tags each add a line when
    // the host has them.
    EXPECT_EQ(format_host_block("Host B (compare target)", full),
              "Host B (compare target):\n  label=web-1 address=10.0.0.1 port=22\n  username=deploy auth=key\n"
              "  group=Production\n  tags=web,prod");
}

// Keeps the order of the results, because the outputs are later picked by position: 0 is the
// metadata comparison and 1 the guidance.
std::vector<std::string> names(const ContextPack& context) {
    std::vector<std::string> listed;
    for (const auto& result : services::ai::tools::compare_probes::run_compare_probes(context))
        listed.push_back(result.name);
    return listed;
}

TEST(CompareProbes, ResultsByKindAndTheHostsCompared) {
    // There are no compare targets yet, so the list of results depends on the kind alone and not
    // on having something to compare.
    ContextPack context{.mode = "compare", .host = host("a", "10.0.0.1")};
    const std::vector<std::string> three{"host_metadata_compare", "compare_guidance", "compare_probe_commands"};
    const std::vector<std::string> four{"host_metadata_compare", "compare_guidance", "compare_probe_commands",
                                        "compare_sftp_paths"};
    struct Case {
        std::optional<std::string> kind;
        std::vector<std::string> results;
    };
    // The kind is matched with its case: "docker" adds the SFTP paths, while "Docker" gives the
    // same three results as no kind. "env" adds both the paths and the redaction result.
    const Case cases[] = {
        {std::nullopt, three},
        {"disk", three},
        {"Docker", three},
        {"docker", four},
        {"packages", four},
        {"env", {"host_metadata_compare", "compare_guidance", "compare_probe_commands", "compare_sftp_paths",
                 "compare_env_redaction"}},
    };
    for (const auto& c : cases) {
        context.compare_kind = c.kind;
        EXPECT_EQ(names(context), c.results) << c.kind.value_or("(none)");
    }
    // An unmatched kind falls back to the server guidance. The kind stays set for the checks that
    // follow, which look only at result 0.
    context.compare_kind = "Docker";
    EXPECT_EQ(services::ai::tools::compare_probes::run_compare_probes(context)[1].output,
              "Server compare: OS, auth method, group/tags, address/port, and username mismatches first.");

    // Without targets, and without an active host.
    EXPECT_EQ(services::ai::tools::compare_probes::run_compare_probes(context)[0].output,
              "Select Host B or expand a group/tag to compare inventory metadata.");
    // Both the host and the targets are missing here, and the message about the host wins over the
    // one about choosing Host B.
    ContextPack nobody{.mode = "compare"};
    EXPECT_EQ(services::ai::tools::compare_probes::run_compare_probes(nobody)[0].output,
              "Connect to a host session to compare inventory metadata.");

    // Three targets are headed B, C and D; a target like Host A has no difference.
    context.compare_targets = {host("b", "10.0.0.1"), host("c", "10.0.0.3"), host("d", "10.0.0.1")};
    const std::string text = services::ai::tools::compare_probes::run_compare_probes(context)[0].output;
    // Cuts the text at the first "Host B", leaving the title and the block of Host A. If that
    // heading were missing, find would give npos and the whole text would be compared, which
    // fails.
    EXPECT_EQ(text.substr(0, text.find("Host B")),
              "Host metadata comparison (from Harbrek inventory):\n\nHost A (active/session):\n"
              "  label=a address=10.0.0.1 port=22\n  username=deploy auth=key\n");
    // Heading, block and differences are searched as one string, so the "no differences" line is
    // known to belong to Host B.
    EXPECT_NE(text.find("Host B (compare target):\n  label=b address=10.0.0.1 port=22\n  username=deploy auth=key\n"
                        "Differences vs Host A:\n- No metadata field differences detected in inventory.\n\n"),
              std::string::npos);
    EXPECT_NE(text.find("Host C (compare target):"), std::string::npos);
    // The blank line right after the address shows that it is the only difference listed for Host
    // C.
    EXPECT_NE(text.find("Differences vs Host A:\n- address: 10.0.0.1 vs 10.0.0.3\n\n"), std::string::npos);
    // Checked at the end of the text, so Host D is the last target and nothing follows it.
    EXPECT_TRUE(text.ends_with("Host D (compare target):\n  label=d address=10.0.0.1 port=22\n  username=deploy "
                               "auth=key\nDifferences vs Host A:\n- No metadata field differences detected in "
                               "inventory.\n\n"));
}

TEST(ResolveContextHost, TheSavedHostWithItsGroupsName) {
    test_support::TestDatabase db;
    db.execute("INSERT INTO groups (id, name, sort_order, created_at, updated_at) VALUES ('g1', 'Production', 0, 1, 1)");
    // Tags are stored as JSON array text and must come back as a list in the same order. The
    // second host has a NULL group and an empty array.
    db.execute("INSERT INTO hosts (id, label, address, port, username, auth_method, group_id, tags, sort_order, "
               "created_at, updated_at) VALUES "
               "('h1', 'web-1', '10.0.0.1', 2222, 'deploy', 'password', 'g1', '[\"web\",\"prod\"]', 0, 1, 1), "
               "('h2', 'db-1', '10.0.0.2', 22, 'root', 'agent', NULL, '[]', 1, 1, 1)");
    const auto web = runtime::block_on(services::ai::compare::resolve_context_host(db.pool(), "h1"));
    ASSERT_TRUE(web.has_value()) << web.error().message;
    // The group is expected as the name "Production", looked up through the stored id "g1".
    // Comparing the whole struct also covers the fields that are not mentioned one by one.
    EXPECT_EQ(*web, (ContextHost{.host_id = "h1", .label = "web-1", .address = "10.0.0.1", .port = 2222,
                                 .username = "deploy", .group = "Production", .tags = {"web", "prod"},
                                 .auth_method = "password"}));
    const auto ungrouped = runtime::block_on(services::ai::compare::resolve_context_host(db.pool(), "h2"));
    ASSERT_TRUE(ungrouped.has_value());
    EXPECT_FALSE(ungrouped->group.has_value());
    EXPECT_EQ(ungrouped->auth_method, "agent");
    // A group id that names no group leaves the group out.
    storage::models::Host orphan;
    // This record is never inserted: context_host_from_record takes it as it stands, and the
    // database here holds no group called "gone".
    orphan.id = "h3";
    orphan.group_id = "gone";
    const auto read = runtime::block_on(services::ai::compare::context_host_from_record(db.pool(), orphan));
    ASSERT_TRUE(read.has_value());
    EXPECT_FALSE(read->group.has_value());
    // Unlike a missing group, a missing host is an error, since there is nothing to describe.
    const auto unknown = runtime::block_on(services::ai::compare::resolve_context_host(db.pool(), "nope"));
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error().message, "Host was not found.");
}

} // namespace
