// Secret redaction: the detector table over one table of cases, the secret test against it,
// Unicode white space, and the table's first use from many threads at once.
#include <gtest/gtest.h>

#include <cstdlib>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "services/ai/safety/redact.h"

namespace {

namespace redact = services::ai::redact;

const std::string nbsp = "\u00A0";
const std::string ideographic_space = "\u3000";
const std::string alnum24 = "abcdefghijklmnopqrstuvwx";

std::vector<std::string> hit_names(const redact::Redacted& redacted) {
    std::vector<std::string> out;
    for (const auto& hit : redacted.hits)
        out.emplace_back(hit.name);
    return out;
}

struct RedactCase {
    std::string input;
    std::string output;
    std::vector<std::string> hits;
};

std::string pem_block(const std::string& label, const std::string& body) {
    return "-----BEGIN " + label + "PRIVATE KEY-----\n" + body + "\n-----END " + label + "PRIVATE KEY-----";
}

std::vector<RedactCase> redact_cases() {
    const std::string unchanged = "\x01"; // output equals input
    std::vector<RedactCase> cases = {
        {"", "", {}},
        {"ls -la /var/log && tail -n 20 syslog", unchanged, {}},
        {"password: abcd", "[redacted:ssh_password]", {"ssh_password"}},
        {"password: abc", unchanged, {}},
        {"Bearer" + nbsp + "abcdefghijklmnop", "[redacted:bearer]", {"bearer"}},
        {"bearer abcdefghijklmno", unchanged, {}},
        {"token=abcdefgh", "[redacted:secret_assignment]", {"secret_assignment"}},
        {"token=abcdefg", unchanged, {}},
        {"TOKEN=abcdefgh", "[redacted:secret_assignment]", {"secret_assignment"}},
        {"token: token: abcdefgh", "[redacted:secret_assignment]", {"secret_assignment"}},
        {"secret: sk-" + alnum24, "[redacted:secret_assignment]", {"openai_key", "secret_assignment"}},
        {"Authorization: Bearer sk-" + alnum24, "Authorization: Bearer [redacted:openai_key]", {"openai_key"}},
        {"MY_API_KEY=abcdefgh", "[redacted:sensitive_env]", {"sensitive_env"}},
        {"https://u:p@h/x y", "[redacted:url_credentials] y", {"url_credentials"}},
        {"https://u@h/x", unchanged, {}},
        {"before\n" + pem_block("RSA ", "MIIEow\nAIBAAK") + "\nmiddle\n" + pem_block("", "MIIEvQ") + "\nafter",
         "before\n[redacted:pem_block]\nmiddle\n[redacted:pem_block]\nafter",
         {"pem_block"}},
        {"akia" + std::string("abcdefghijklmnop"), unchanged, {}},
        {"password=abcd Bearer abcdefghijklmnop", "[redacted:ssh_password] [redacted:bearer]",
         {"bearer", "ssh_password"}},
        // Three keys of one kind are one hit.
        {"AKIAABCDEFGHIJKLMNOP AKIAQRSTUVWXYZ012345 AKIA0123456789ABCDEF",
         "[redacted:aws_access_key] [redacted:aws_access_key] [redacted:aws_access_key]",
         {"aws_access_key"}},
        {"AKIAABCDEFGHIJKLMNOPQ", unchanged, {}},
        {"ghp_" + alnum24 + " gho_" + alnum24, "[redacted:github_pat] [redacted:github_oauth]",
         {"github_pat", "github_oauth"}},
        {"xoxb-1234567890-abc", "[redacted:slack_token]", {"slack_token"}},
        {"sk-ant-api03-" + alnum24, "[redacted:anthropic_key]", {"anthropic_key"}},
        // Unicode white space separates and ends values as a blank does.
        {"password: abcd" + nbsp + "rest", "[redacted:ssh_password]" + nbsp + "rest", {"ssh_password"}},
        {"Bearer" + ideographic_space + "abcdefghijklmnop", "[redacted:bearer]", {"bearer"}},
        {"token=abcdefg" + ideographic_space + "h", unchanged, {}},
        {"DB_PASSWORD" + ideographic_space + "=" + nbsp + "abcd", "[redacted:sensitive_env]", {"sensitive_env"}},
        // A search after a replacement still sees the text before it: the second name is not at
        // the start of a line.
        {"A_KEY=abcd\"B_KEY=abcd", "[redacted:sensitive_env]B_KEY=abcd", {"sensitive_env"}},
        // Word boundaries are ASCII: a non-ASCII letter before the key does not hide it.
        {"éAKIAABCDEFGHIJKLMNOP", "é[redacted:aws_access_key]", {"aws_access_key"}},
        // User information that url_credentials leaves: no user name, nothing after the "@".
        {"redis-cli -u redis://:s3cret@cache:6379/0 ping",
         "redis-cli -u [redacted:url_userinfo] ping",
         {"url_userinfo"}},
        {"git remote add origin https://deploy:t0k@",
         "git remote add origin [redacted:url_userinfo]",
         {"url_userinfo"}},
        {"https://user:@host/x", unchanged, {}},
        {"https://example.com:443/@alice", unchanged, {}},
        {"http://localhost:8080/search?mail=a@b.example", unchanged, {}},
        {"ssh://git@github.com:22/org/repo", unchanged, {}},
        // The MySQL and MariaDB clients: an attached password, up to white space outside quotes.
        {"mysql -h db -u root -phunter2 shop", "[redacted:mysql_password] shop", {"mysql_password"}},
        {"mariadb-dump --password='a b' shop > shop.sql",
         "[redacted:mysql_password] shop > shop.sql",
         {"mysql_password"}},
        {"mysql -e \"select 1; select 2\" -px", "[redacted:mysql_password]", {"mysql_password"}},
        {"mysql --password=abc", "[redacted:mysql_password]", {"mysql_password"}},
        // Four characters or more were ssh_password's already, and stay so.
        {"mysql --password=hunter22", "mysql --[redacted:ssh_password]", {"ssh_password"}},
        {"mysql -u root -p shop", unchanged, {}},
        {"mysql -u root -p --port=3306", unchanged, {}},
        {"mysql -P3306 -h db shop", unchanged, {}},
        {"mysql -e \"select -pfoo\"", unchanged, {}},
        {"mysqldump shop > shop.sql && rsync -pavz shop.sql backup:", unchanged, {}},
        // curl's user and password, bundled, spaced or quoted; a user alone makes curl prompt.
        {"curl -fsSu admin:hunter2 https://x/api", "[redacted:curl_credentials] https://x/api", {"curl_credentials"}},
        {"curl https://x/api --user 'ci:a b' -o out", "[redacted:curl_credentials] -o out", {"curl_credentials"}},
        {"curl -u :token https://x", "[redacted:curl_credentials] https://x", {"curl_credentials"}},
        {"curl -u admin https://x", unchanged, {}},
        {"curl -u admin: https://x", unchanged, {}},
        {"curl --user-agent a:b https://x:8080/", unchanged, {}},
        {"curl https://x; ls -u a:b", unchanged, {}},
        // sshpass's -p, after its other options; the ssh command's own -p is a port.
        {"sshpass -P assword: -p 'p w' ssh -p 2222 host",
         "[redacted:sshpass_password] ssh -p 2222 host",
         {"sshpass_password"}},
        {"sshpass -phunter2 scp f host:", "[redacted:sshpass_password] scp f host:", {"sshpass_password"}},
        {"sshpass -f pwfile ssh -p 2222 host", unchanged, {}},
        {"sshpass -e ssh host", unchanged, {}},
        {"mkdir -p x && ssh -p 22 host", unchanged, {}},
        // Table order, whatever the order in the text.
        {"sshpass -p pw ssh db mysql -ppw",
         "[redacted:sshpass_password] ssh db [redacted:mysql_password]",
         {"mysql_password", "sshpass_password"}},
    };
    for (auto& c : cases) {
        if (c.output == unchanged)
            c.output = c.input;
    }
    return cases;
}

TEST(Redact, TableOfCasesGivesTextAndHitsInTableOrder) {
    for (const auto& c : redact_cases()) {
        const auto redacted = redact::redact(c.input);
        EXPECT_EQ(redacted.text, c.output) << c.input;
        EXPECT_EQ(hit_names(redacted), c.hits) << c.input;
        for (const auto& hit : redacted.hits)
            EXPECT_EQ(hit.marker, "[redacted:" + std::string(hit.name) + "]") << c.input;
    }
}

TEST(Redact, SecretTestAgreesWithRedaction) {
    for (const auto& c : redact_cases())
        EXPECT_EQ(redact::contains_secret(c.input), !c.hits.empty()) << c.input;
}

TEST(Redact, TableHasSixteenRowsWithTheirMarkers) {
    const std::vector<std::string> expected = {
        "aws_access_key", "github_pat",     "github_oauth",     "slack_token",       "openai_key",    "anthropic_key",
        "bearer",         "pem_block",      "ssh_password",     "secret_assignment", "sensitive_env", "url_credentials",
        "url_userinfo",   "mysql_password", "curl_credentials", "sshpass_password"};
    const auto table = redact::detectors();
    ASSERT_EQ(table.size(), expected.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(table[i].name, expected[i]);
        EXPECT_EQ(table[i].marker, "[redacted:" + expected[i] + "]");
        EXPECT_NE(table[i].pattern, nullptr);
    }
}

// Eight threads make their first calls at the same moment; all must see one table and give the
// same result. Exits 0 when they do.
void redact_first_use_from_threads() {
    const std::string input = "password=abcd Bearer abcdefghijklmnop token=abcdefgh AKIAABCDEFGHIJKLMNOP";
    constexpr int thread_count = 8;
    std::latch start(thread_count);
    std::vector<redact::Redacted> results(thread_count);
    std::vector<const redact::Detector*> tables(thread_count);
    std::vector<std::thread> threads;
    for (int i = 0; i < thread_count; ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            results[i] = redact::redact(input);
            tables[i] = redact::detectors().data();
        });
    }
    for (auto& thread : threads)
        thread.join();
    bool same = results[0].hits.size() == 4;
    for (int i = 1; i < thread_count; ++i) {
        same =
            same && results[i].text == results[0].text && results[i].hits == results[0].hits && tables[i] == tables[0];
    }
    std::exit(same ? 0 : 1);
}

// In a freshly started copy of this program, where the table is not built yet.
TEST(Redact, ConcurrentFirstUseBuildsOneTable) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(redact_first_use_from_threads(), testing::ExitedWithCode(0), "");
}

} // namespace
