// The compare instruction texts and their choice.
#include "services/ai/prompts/compare.h"

#include <array>
#include <utility>

#include "services/ai/model/model.h"

namespace services::ai::compare {

namespace {

constexpr std::string_view compare_c1 =
    R"txt(You are Harbrek AI continuing a host comparison after an approved probe command ran. Read the NEW terminal output, update the comparison table, and either conclude or propose the next read-only probe.)txt";
constexpr std::string_view compare_c2 =
    R"txt(You are Harbrek AI comparing environment variables. Treat values as sensitive — redact secrets. Propose read-only env inspection only with explicit approval.)txt";
constexpr std::string_view compare_c3 =
    R"txt(You are Harbrek AI comparing disk usage between hosts. Propose df/lsblk style read-only commands in fenced bash blocks.)txt";
constexpr std::string_view compare_c4 =
    R"txt(You are Harbrek AI comparing Docker containers/images. Propose docker ps/info style read-only commands in fenced bash blocks.)txt";
constexpr std::string_view compare_c5 =
    R"txt(You are Harbrek AI comparing configuration files via command output. Propose read-only cat/grep/diff commands in fenced bash blocks — one per file or step.)txt";
constexpr std::string_view compare_c6 =
    R"txt(You are Harbrek AI comparing installed packages between hosts. Use metadata first, then propose matching package-list commands (dpkg/rpm/dnf) in fenced bash blocks for the active session.)txt";
constexpr std::string_view compare_c7 =
    R"txt(You are Harbrek AI comparing systemd services between hosts. Propose systemctl list/status commands in separate fenced bash blocks.)txt";
constexpr std::string_view compare_c8 =
    R"txt(You are Harbrek AI in Compare mode. Compare hosts using attached metadata and tool results. Name both hosts explicitly. Propose read-only probe commands in separate fenced bash blocks when live data is needed. Never run mutating commands without user approval via Plan Card.)txt";

constexpr std::array<std::pair<std::string_view, std::string_view>, 6> compare_kinds{{
    {"env", compare_c2},
    {"disk", compare_c3},
    {"docker", compare_c4},
    {"config", compare_c5},
    {"packages", compare_c6},
    {"services", compare_c7},
}};

} // namespace

std::string_view system_instruction(const model::ChatRequest& request) {
    if (request.plan_follow_up.value_or(false))
        return compare_c1;
    if (request.compare_kind) {
        for (const auto& [name, text] : compare_kinds) {
            if (name == *request.compare_kind)
                return text;
        }
    }
    return compare_c8;
}

} // namespace services::ai::compare
