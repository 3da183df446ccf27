// The driver linked with every fuzz target: a small mutating loop over the target's seed corpus,
// bounded by an input count, for CI under ASan and UBSan; or one run per file named on the command
// line, the form afl-fuzz (`./fuzz_x @@`) and regression runs use.
//
//   fuzz_<target>                 the seeds, then 4000 mutated inputs
//   fuzz_<target> 20000           the seeds, then 20000 mutated inputs
//   fuzz_<target> FILE|FOLDER...  each file (each file of a folder) once
//
// Environment: HARBREK_FUZZ_CORPUS (the seed folder, default tests/fuzz/corpus/<target> for the
// program fuzz_<target>: one driver is compiled for every target, so it goes by the program's name),
// HARBREK_FUZZ_SEED (the random seed, default 1: a run is repeatable), HARBREK_FUZZ_ARTIFACTS (the
// folder an input that crashes is written to before the process ends, default the current one).
// One thread; the target is called in turn with each input.
#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
// Present when the program is built with a sanitizer: called before a report ends the process.
extern "C" void __sanitizer_set_death_callback(void (*callback)()) __attribute__((weak));

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint64_t default_input_count = 4000;
// Mutations never grow an input past this; the repeated-chunk mutation may reach it.
constexpr std::size_t max_input_bytes = std::size_t{256} << 10;

std::string g_target_name;
std::filesystem::path g_artifacts;
// The input being run, saved when the run ends in a crash.
const Bytes* g_current = nullptr;
std::uint64_t g_current_index = 0;

void save_current_input() {
    if (!g_current)
        return;
    const auto path = g_artifacts / ("crash-" + g_target_name + "-" + std::to_string(g_current_index));
    if (std::FILE* file = std::fopen(path.c_str(), "wb")) {
        std::fwrite(g_current->data(), 1, g_current->size(), file);
        std::fclose(file);
        std::fprintf(stderr, "fuzz: the failing input is saved as %s (%zu bytes)\n", path.c_str(), g_current->size());
    }
    g_current = nullptr;
}

// A target's own check (__builtin_trap) or an abort: the input is saved, then the signal ends
// the process as it would have.
void on_fatal_signal(int signal_number) {
    save_current_input();
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

[[noreturn]] void on_terminate() {
    std::fprintf(stderr, "fuzz: an exception left the target\n");
    save_current_input();
    std::abort();
}

void run_one(const Bytes& input, std::uint64_t index) {
    g_current = &input;
    g_current_index = index;
    // A copy of exactly the input's size, so that a read past its end is a sanitizer report.
    auto* copy = new std::uint8_t[input.size() == 0 ? 1 : input.size()];
    std::memcpy(copy, input.data(), input.size());
    LLVMFuzzerTestOneInput(copy, input.size());
    delete[] copy;
    g_current = nullptr;
}

Bytes read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::filesystem::path> files_of(const std::filesystem::path& path) {
    std::vector<std::filesystem::path> files;
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) {
        for (const auto& entry : std::filesystem::directory_iterator(path, error)) {
            if (entry.is_regular_file())
                files.push_back(entry.path());
        }
        std::sort(files.begin(), files.end());
    } else {
        files.push_back(path);
    }
    return files;
}

// Values that sit on the edges of length fields, integers and characters parsers branch on.
constexpr std::array<std::uint8_t, 16> interesting_bytes{0x00, 0x01, 0x7f, 0x80, 0xff, 0xfe, '"', '\\',
                                                         '\n', '\r', '{', '[', ',', ':', ' ', '-'};
constexpr std::array<std::string_view, 12> interesting_texts{
    "4294967295", "18446744073709551616", "-9223372036854775809", "1e999", "\xff\xff\xff\xff",
    "\x7f\xff\xff\xff", "\x00\x00\x00\x00", "\\u0000", "\\ud800", "null", "99999999999999999999", "\xc3\x28"};

class Mutator {
public:
    Mutator(std::uint64_t seed, const std::vector<Bytes>& seeds) : m_random(seed), m_seeds(seeds) {}

    Bytes next() {
        Bytes input = m_seeds.empty() ? Bytes{} : m_seeds[below(m_seeds.size())];
        const std::size_t rounds = 1 + below(4);
        for (std::size_t round = 0; round < rounds; ++round)
            mutate(input);
        if (input.size() > max_input_bytes)
            input.resize(max_input_bytes);
        return input;
    }

private:
    std::size_t below(std::size_t bound) { return bound == 0 ? 0 : static_cast<std::size_t>(m_random() % bound); }

    const Bytes& other_seed() { return m_seeds[below(m_seeds.size())]; }

    void mutate(Bytes& input) {
        switch (below(9)) {
        case 0: // flip one bit
            if (!input.empty())
                input[below(input.size())] ^= static_cast<std::uint8_t>(1u << below(8));
            break;
        case 1: // set one byte, to an edge value or to anything
            if (!input.empty())
                input[below(input.size())] = below(2) ? interesting_bytes[below(interesting_bytes.size())]
                                                      : static_cast<std::uint8_t>(m_random());
            break;
        case 2: // truncate
            input.resize(below(input.size() + 1));
            break;
        case 3: { // remove a range
            if (input.empty())
                break;
            const std::size_t from = below(input.size());
            const std::size_t count = 1 + below(std::min<std::size_t>(input.size() - from, 64));
            input.erase(input.begin() + static_cast<std::ptrdiff_t>(from),
                        input.begin() + static_cast<std::ptrdiff_t>(from + count));
            break;
        }
        case 4: { // splice: a head of this input and a tail of another seed
            if (m_seeds.empty())
                break;
            const Bytes& other = other_seed();
            input.resize(below(input.size() + 1));
            const std::size_t from = below(other.size() + 1);
            input.insert(input.end(), other.begin() + static_cast<std::ptrdiff_t>(from), other.end());
            break;
        }
        case 5: { // insert a piece of another seed somewhere
            if (m_seeds.empty())
                break;
            const Bytes& other = other_seed();
            if (other.empty())
                break;
            const std::size_t from = below(other.size());
            const std::size_t count = 1 + below(std::min<std::size_t>(other.size() - from, 128));
            const std::size_t at = below(input.size() + 1);
            input.insert(input.begin() + static_cast<std::ptrdiff_t>(at), other.begin() + static_cast<std::ptrdiff_t>(from),
                         other.begin() + static_cast<std::ptrdiff_t>(from + count));
            break;
        }
        case 6: { // repeat a chunk: a few times, or many (deep nesting, long lines)
            if (input.empty())
                break;
            if (below(4) == 0 && nest(input))
                break;
            const std::size_t from = below(input.size());
            const std::size_t count = 1 + below(std::min<std::size_t>(input.size() - from, 16));
            const Bytes chunk(input.begin() + static_cast<std::ptrdiff_t>(from),
                              input.begin() + static_cast<std::ptrdiff_t>(from + count));
            std::size_t times = below(4) == 0 ? 1000 + below(60000) : 1 + below(8);
            times = std::min(times, (max_input_bytes - std::min(max_input_bytes, input.size())) / chunk.size());
            Bytes repeated;
            repeated.reserve(chunk.size() * times);
            for (std::size_t i = 0; i < times; ++i)
                repeated.insert(repeated.end(), chunk.begin(), chunk.end());
            input.insert(input.begin() + static_cast<std::ptrdiff_t>(from), repeated.begin(), repeated.end());
            break;
        }
        case 7: { // a huge length: a 32-bit big-endian field or a long decimal number
            const std::string_view text = interesting_texts[below(interesting_texts.size())];
            const std::size_t at = below(input.size() + 1);
            if (below(2) && at + 4 <= input.size()) {
                std::copy(text.begin(), text.begin() + std::min<std::size_t>(text.size(), 4),
                          input.begin() + static_cast<std::ptrdiff_t>(at));
            } else {
                input.insert(input.begin() + static_cast<std::ptrdiff_t>(at), text.begin(), text.end());
            }
            break;
        }
        default: { // insert random bytes
            const std::size_t count = 1 + below(8);
            const std::size_t at = below(input.size() + 1);
            for (std::size_t i = 0; i < count; ++i)
                input.insert(input.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::uint8_t>(m_random()));
            break;
        }
        }
    }

    // Wraps the input in many balanced brackets (the same opening bracket it holds, else "[").
    bool nest(Bytes& input) {
        const auto opening = std::find_if(input.begin(), input.end(), [](std::uint8_t c) { return c == '[' || c == '{'; });
        const bool object = opening != input.end() && *opening == '{';
        const std::string_view open = object ? "{\"k\":" : "[";
        const std::uint8_t close = object ? '}' : ']';
        const std::size_t wanted = 1 + below(below(2) ? 200 : 60000);
        const std::size_t levels =
            std::min(wanted, (max_input_bytes - std::min(max_input_bytes, input.size())) / (open.size() + 1));
        Bytes nested;
        nested.reserve(input.size() + levels * (open.size() + 1));
        for (std::size_t i = 0; i < levels; ++i)
            nested.insert(nested.end(), open.begin(), open.end());
        nested.insert(nested.end(), input.begin(), input.end());
        nested.insert(nested.end(), levels, close);
        input = std::move(nested);
        return true;
    }

    std::mt19937_64 m_random;
    const std::vector<Bytes>& m_seeds;
};

bool is_count(std::string_view text) {
    return !text.empty() && text.size() < 19 && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The seed folder of the running target: fuzz_<target> takes tests/fuzz/corpus/<target>.
std::string default_corpus() {
    constexpr std::string_view program_prefix = "fuzz_";
    std::string_view target = g_target_name;
    if (target.starts_with(program_prefix))
        target.remove_prefix(program_prefix.size());
    return (std::filesystem::path(HARBREK_FUZZ_CORPUS_ROOT) / target).string();
}

std::string environment_or(const char* name, std::string fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::string(value) : std::move(fallback);
}

} // namespace

int main(int argc, char** argv) {
    g_target_name = std::filesystem::path(argv[0]).filename().string();
    g_artifacts = environment_or("HARBREK_FUZZ_ARTIFACTS", ".");
    std::set_terminate(on_terminate);
    std::signal(SIGILL, on_fatal_signal);
    std::signal(SIGABRT, on_fatal_signal);
    if (__sanitizer_set_death_callback)
        __sanitizer_set_death_callback(save_current_input);

    const bool mutate = argc == 1 || (argc == 2 && is_count(argv[1]));
    if (!mutate) {
        std::uint64_t index = 0;
        for (int i = 1; i < argc; ++i) {
            for (const auto& file : files_of(argv[i])) {
                const Bytes input = read_file(file);
                run_one(input, index++);
            }
        }
        return 0;
    }

    const std::uint64_t count = argc == 2 ? std::strtoull(argv[1], nullptr, 10) : default_input_count;
    const std::filesystem::path corpus = environment_or("HARBREK_FUZZ_CORPUS", default_corpus());
    const std::uint64_t seed = std::strtoull(environment_or("HARBREK_FUZZ_SEED", "1").c_str(), nullptr, 10);
    std::vector<Bytes> seeds;
    for (const auto& file : files_of(corpus)) {
        if (std::filesystem::is_regular_file(file))
            seeds.push_back(read_file(file));
    }
    const auto started = std::chrono::steady_clock::now();
    std::uint64_t index = 0;
    for (const Bytes& input : seeds)
        run_one(input, index++);
    Mutator mutator(seed, seeds);
    for (std::uint64_t i = 0; i < count; ++i) {
        const Bytes input = mutator.next();
        run_one(input, index++);
    }
    const auto elapsed_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    std::printf("%s: %zu seeds and %llu mutated inputs in %lld ms, no crash\n", g_target_name.c_str(), seeds.size(),
                static_cast<unsigned long long>(count), static_cast<long long>(elapsed_ms));
    return 0;
}
