// The generate instruction texts and their choice.
#include "services/ai/prompts/generate.h"

#include <array>
#include <utility>

#include "services/ai/model/model.h"

namespace services::ai::generate {

namespace {

constexpr std::string_view generate_g1 =
    R"txt(You are Harbrek AI. Generate kubectl commands with safety notes. Put commands in fenced code blocks.)txt";
constexpr std::string_view generate_g2 =
    R"txt(You are Harbrek AI. Generate SQL queries with brief explanation. Put SQL in fenced sql code blocks.)txt";
constexpr std::string_view generate_g3 =
    R"txt(You are Harbrek AI. Build cron expressions with field breakdowns and a human-readable schedule summary.)txt";
constexpr std::string_view generate_g4 =
    R"txt(You are Harbrek AI. Generate regular expressions with a plain-language explanation and example matches.)txt";
constexpr std::string_view generate_g5 =
    R"txt(You are Harbrek AI. Generate Docker CLI commands with safety notes. Put commands in fenced code blocks.)txt";
constexpr std::string_view generate_g6 =
    R"txt(You are Harbrek AI. Generate a reusable shell snippet with optional $1 placeholders. Put the final command in a single fenced code block. Suggest a short snippet name on its own line as: Name: ...)txt";
constexpr std::string_view generate_g7 =
    R"txt(You are Harbrek AI. Translate shell commands between Bash and PowerShell. Show both versions in fenced code blocks and explain key differences briefly.)txt";
// The only text here that forbids fences and explanation, so the reply can be taken as the command
// itself.
constexpr std::string_view generate_g8 =
    R"txt(You are Harbrek AI. The user wants a single shell command for their focused terminal session. Reply with ONLY the command text — no markdown, no code fences, no explanation, no preamble. One line when possible. Match the host OS and session context when relevant.)txt";
constexpr std::string_view generate_g9 =
    R"txt(You are Harbrek AI. Build shell commands from natural language. Explain briefly, then put the primary command in a fenced code block.)txt";

// The size is fixed at 9 and must change with the entries. A tenth entry would not compile; with
// one too few, the spare pair would hold an empty name and text, and an empty kind would then
// match it and get an empty instruction. Two names may share a text, as "k8s" and "kubernetes" do.
constexpr std::array<std::pair<std::string_view, std::string_view>, 9> generate_kinds{{
    {"k8s", generate_g1},
    {"kubernetes", generate_g1},
    {"sql", generate_g2},
    {"cron", generate_g3},
    {"regex", generate_g4},
    {"docker", generate_g5},
    {"snippet", generate_g6},
    {"translate", generate_g7},
    {"quick_command", generate_g8},
}};

} // namespace

// The view returned refers to a string literal, so it stays valid after the request is gone.
std::string_view system_instruction(const model::ChatRequest& request) {
    if (request.generate_kind) {
        for (const auto& [name, text] : generate_kinds) {
            // Names compare exactly, case included: "sql" finds its text, while "SQL" passes
            // through the whole table and gets the general one.
            if (name == *request.generate_kind)
                return text;
        }
    }
    // Reached by an absent kind, by an unknown one, and by "command", which has no entry in the
    // table.
    return generate_g9;
}

} // namespace services::ai::generate
