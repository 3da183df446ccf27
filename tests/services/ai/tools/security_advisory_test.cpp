// Analyze mode's advisory texts: the firewall checks and the certificate checks for the host.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "services/ai/tools/security_advisory.h"

namespace {

using services::ai::model::ContextHost;
using services::ai::model::ContextPack;
using namespace services::ai::security_advisory;

TEST(SecurityAdvisory, TheFirewallTextAddsALineForRefusedOrTimedOutOutput) {
    struct Case {
        std::vector<std::string> recent;
        std::size_t lines;
    };
    const Case cases[] = {
        {{}, 5},
        {{"ls", "ssh: connect to host x port 22: connection refused"}, 5},
        {{"curl: (28) Connection timed out after 5000 ms"}, 6},
        {{"nc: Connection refused"}, 6},
    };
    for (const auto& c : cases) {
        const std::string text = firewall_advisory(ContextPack{.recent_commands = c.recent});
        EXPECT_EQ(static_cast<std::size_t>(std::ranges::count(text, '\n')) + 1, c.lines) << text;
        EXPECT_FALSE(text.ends_with('\n'));
    }
}

TEST(SecurityAdvisory, TheCertificateChecksNameTheHostOrAPlaceholder) {
    const std::string placeholder = ssl_certificate_advisory(ContextPack{});
    EXPECT_NE(placeholder.find("-connect HOST:443 -servername HOST "), std::string::npos);
    EXPECT_NE(placeholder.find("`curl -vI https://HOST/ 2>&1 | grep -i cert`"), std::string::npos);

    ContextPack context{.host = ContextHost{.address = "web.example.test", .port = 8443}};
    const std::string named = ssl_certificate_advisory(context);
    EXPECT_NE(named.find("-connect web.example.test:8443 -servername web.example.test "), std::string::npos);
    context.host->port.reset();
    EXPECT_NE(ssl_certificate_advisory(context).find("-connect web.example.test:443 "), std::string::npos);

    const auto results = run_security_advisory_probes(context);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].name, "firewall_advisory");
    EXPECT_EQ(results[1].name, "ssl_certificate_advisory");
    EXPECT_EQ(results[1].output, ssl_certificate_advisory(context));
}

} // namespace
