// CurlCall: libcurl's multi interface driven by one loop that owns the call's clocks and its stop.
#include "net/curl_call.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <array>
#include <utility>

#include "net/errors.h"
#include "runtime/entry_guard.h"

namespace net::detail {

namespace {

// Longest single wait: libcurl's own timers shorten it, a stop or a socket event ends it.
constexpr std::chrono::milliseconds longest_wait{1000};

struct EasyDeleter {
    void operator()(CURL* easy) const noexcept { curl_easy_cleanup(easy); }
};
using EasyPtr = std::unique_ptr<CURL, EasyDeleter>;

// libcurl keeps only a pointer to the header list, so the owner has to live until the transfer
// ends.
struct ListDeleter {
    void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
using ListPtr = std::unique_ptr<curl_slist, ListDeleter>;

// Keeps an easy handle in the multi handle for one hop.
class Attachment {
public:
    // Adding happens in the initialiser and a failure is only recorded, so code() must be checked
    // before the transfer is driven.
    Attachment(CURLM* multi, CURL* easy) : m_multi(multi), m_easy(easy), m_code(curl_multi_add_handle(multi, easy)) {}
    ~Attachment() {
        if (m_code == CURLM_OK)
            curl_multi_remove_handle(m_multi, m_easy);
    }
    // A copy would remove the same easy handle from the multi handle a second time.
    Attachment(const Attachment&) = delete;
    Attachment& operator=(const Attachment&) = delete;

    CURLMcode code() const { return m_code; }

private:
    CURLM* m_multi;
    CURL* m_easy;
    CURLMcode m_code;
};

// Why a hop ended before libcurl finished it (a callback refused more data, or threw).
enum class Ending { None, Redirect, StoppedByCaller, Cancelled, TooLarge, Threw };

// Everything the callbacks of one hop share; lives on the stack of CurlCall::run.
struct HopState {
    const Hop& hop;
    const Request& request;
    const ClientOptions& options;
    const std::stop_token& stop;
    CURL* easy;
    Response response;
    bool head_done = false;
    // Counts streamed chunks as well as kept ones, and never exceeds the body limit.
    std::uint64_t body_bytes = 0;
    // Starts at the hop's start and moves with every header line and non-empty body chunk; the
    // idle limit is measured from here.
    Clock::time_point last_heard;
    // Set by a callback just before it refuses data, and read by conclude ahead of libcurl's own
    // result code.
    Ending ending = Ending::None;
    bool ca_file_failed = false;
};

// The function-local static runs the global initialisation once, even when the first calls come
// from several threads. A failure is remembered too, so later calls fail without trying again.
bool initialise_library() {
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

// Other 3xx statuses, such as 304, count as final responses.
bool is_followed_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A line holding only "\r\n" becomes empty, which is how take_header recognises the end of a head.
std::string_view without_line_end(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    return line;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

// The line must not be empty, since its first character is read unchecked. Only the first colon
// splits: "X-Time: 10:30" gives the name "X-Time" and the value "10:30". A line without a colon is
// dropped.
void add_header_line(std::vector<Header>& headers, std::string_view line) {
    // An obsolete folded line continues the previous header.
    if ((line.front() == ' ' || line.front() == '\t') && !headers.empty()) {
        headers.back().value += ' ';
        headers.back().value += trimmed(line);
        return;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos)
        return;
    headers.push_back({std::string(trimmed(line.substr(0, colon))), std::string(trimmed(line.substr(colon + 1)))});
}

// A hop that ended on a redirect still counts as being in the request stage, although its head is
// complete.
Stage stage_of(const HopState& state) {
    return state.head_done && state.ending != Ending::Redirect ? Stage::Body : Stage::Request;
}

// The final head has arrived: decide whether the body is wanted. False ends the hop.
bool complete_head(HopState& state, long status) {
    state.head_done = true;
    state.response.status = status;
    char* url = nullptr;
    curl_easy_getinfo(state.easy, CURLINFO_EFFECTIVE_URL, &url);
    state.response.url = url ? url : std::string(state.hop.url);
    // Redirects are tested before the body limit and on_head, so a large Content-Length on a
    // redirect does not fail the call. A redirect status without a Location header carries on as a
    // final response.
    if (state.hop.stop_at_redirect && is_followed_redirect(status) && state.response.header("Location")) {
        state.ending = Ending::Redirect;
        return false;
    }
    if (state.stop.stop_requested()) {
        state.ending = Ending::Cancelled;
        return false;
    }
    // A declared length over the limit ends the hop before on_head runs. A body without a declared
    // length is caught by the count in take_body.
    if (const auto length = state.response.content_length(); length && *length > state.options.limits.body_bytes) {
        state.ending = Ending::TooLarge;
        return false;
    }
    if (state.request.on_head && state.request.on_head(state.response) == Flow::Stop) {
        state.ending = Ending::StoppedByCaller;
        return false;
    }
    return true;
}

// Any return value other than `length` makes libcurl end the transfer.
std::size_t take_header(HopState& state, char* data, std::size_t length) {
    // Informational heads and trailers also count as signs of life for the idle limit.
    state.last_heard = Clock::now();
    if (state.head_done)
        return length; // trailers
    const std::string_view line = without_line_end(std::string_view(data, length));
    // A status line opens a new head, so whatever an earlier informational head left behind is
    // discarded.
    if (line.starts_with("HTTP/")) {
        state.response.headers.clear();
        return length;
    }
    if (!line.empty()) {
        add_header_line(state.response.headers, line);
        return length;
    }
    // The blank line ends a head; an informational one (100 Continue) comes before the real one.
    long status = 0;
    curl_easy_getinfo(state.easy, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 100 && status < 200)
        return length;
    // The blank line is never zero bytes long, so returning 0 differs from length and ends the
    // transfer.
    return complete_head(state, status) ? length : 0;
}

std::size_t take_body(HopState& state, char* data, std::size_t length) {
    // Here 0 equals length and therefore means success, not refusal. An empty chunk does not
    // restart the idle clock either.
    if (length == 0)
        return 0;
    state.last_heard = Clock::now();
    if (state.stop.stop_requested()) {
        state.ending = Ending::Cancelled;
        return 0;
    }
    // Bytes that come before a final head are accepted but neither counted nor kept; if no head
    // follows, conclude reports an error.
    if (!state.head_done)
        return length;
    // Subtracting cannot wrap, because body_bytes never passes the limit, while adding length
    // first could overflow. With a limit of 100 and 90 bytes taken, a chunk of 10 passes and one
    // of 11 is refused whole.
    if (length > state.options.limits.body_bytes - state.body_bytes) {
        state.ending = Ending::TooLarge;
        return 0;
    }
    state.body_bytes += length;
    const std::string_view chunk(data, length);
    if (!state.request.on_chunk) {
        state.response.body.append(chunk);
        return length;
    }
    if (state.request.on_chunk(chunk) == Flow::Stop) {
        state.ending = Ending::StoppedByCaller;
        return 0;
    }
    return length;
}

// libcurl's callbacks run inside C code, so nothing may leave them: a throw (from a caller's
// on_head or on_chunk, most likely) is logged by the entry guard and ends the hop.
template <class Take>
std::size_t guarded(HopState& state, std::string_view place, Take take) noexcept {
    std::size_t taken = 0;
    if (runtime::guard(place, [&] { taken = take(); }))
        return taken;
    // Replaces any ending the callback had set before it threw.
    state.ending = Ending::Threw;
    return 0;
}

// The data is not NUL-terminated, so its length, size * count, has to travel with it.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) noexcept {
    auto& state = *static_cast<HopState*>(user);
    return guarded(state, "http response head", [&] { return take_header(state, data, size * count); });
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) noexcept {
    auto& state = *static_cast<HopState*>(user);
    return guarded(state, "http response body", [&] { return take_body(state, data, size * count); });
}

// Trusts the extra CA file on top of the system's certificates, already in the context's store.
CURLcode add_extra_ca(CURL*, void* ssl_context, void* user) noexcept {
    auto& state = *static_cast<HopState*>(user);
    // The cast relies on a libcurl built with OpenSSL. The context keeps ownership of the store,
    // so it is not freed here.
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_context));
    if (X509_STORE_load_file(store, state.options.extra_ca_file.c_str()) != 1) {
        // OpenSSL's error queue belongs to the thread, and entries left in it could be mistaken
        // for the failure of a later call.
        ERR_clear_error();
        // Lets conclude name the file instead of passing on libcurl's general certificate error.
        state.ca_file_failed = true;
        return CURLE_SSL_CACERT_BADFILE;
    }
    return CURLE_OK;
}

const char* protocols(Schemes schemes) {
    switch (schemes) {
    case Schemes::HttpAndHttps:
        return "http,https";
    case Schemes::HttpsOnly:
        return "https";
    }
    // A value outside the enum gets the stricter choice.
    return "https";
}

// HEAD ignores any body. A GET with a body takes the POST options for the data and then has its
// name put back by CUSTOMREQUEST, as does a PUT; a DELETE without a body only changes the name.
CURLcode set_method(CURL* easy, const Hop& hop) {
    if (hop.method == "HEAD")
        return curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    if (hop.method == "GET" && hop.body.empty())
        return curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    if (!hop.body.empty() || hop.method == "POST") {
        // The size goes with the data because the body is a view: without it libcurl would measure
        // up to a NUL byte. POSTFIELDS is not copied, so the body must outlive the transfer.
        if (const CURLcode code =
                curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(hop.body.size()));
            code != CURLE_OK)
            return code;
        if (const CURLcode code = curl_easy_setopt(easy, CURLOPT_POSTFIELDS, hop.body.data()); code != CURLE_OK)
            return code;
    }
    if (hop.method == "POST")
        return CURLE_OK;
    const std::string method(hop.method);
    return curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str()); // libcurl copies it
}

// A null result means memory ran out, and run reports it as such. A header name with nothing after
// its colon makes libcurl leave out the header it would add itself.
ListPtr header_list(const std::vector<Header>& headers) {
    // libcurl would otherwise wait for a "100 Continue" before sending a larger body.
    ListPtr list(curl_slist_append(nullptr, "Expect:"));
    for (const Header& header : headers) {
        // "Name;" is libcurl's way to send a header with an empty value.
        const std::string line = header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
        // Appending to a list that is not empty keeps its head.
        if (!curl_slist_append(list.get(), line.c_str()))
            return nullptr;
    }
    return list;
}

CURLcode configure(CURL* easy, HopState& state, curl_slist* headers, char* error_text) {
    const ClientOptions& options = state.options;
    // A local string is enough because libcurl copies string options. The error buffer, the header
    // list and the state are kept by pointer, so run holds them until the hop is over.
    const std::string url(state.hop.url);
    // Every option in the array is set before any result is looked at; the loop below then returns
    // the first failure in this order.
    const CURLcode results[] = {
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_text),
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str()),
        // Only these schemes, and redirects are ours to follow.
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, protocols(options.schemes)),
        curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, protocols(options.schemes)),
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L),
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L),
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L),
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L),
        curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L),
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.limits.connect.count())),
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header),
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, &state),
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body),
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, &state),
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers),
        set_method(easy, state.hop),
    };
    for (const CURLcode result : results) {
        if (result != CURLE_OK)
            return result;
    }
    if (!options.user_agent.empty()) {
        if (const CURLcode code = curl_easy_setopt(easy, CURLOPT_USERAGENT, options.user_agent.c_str());
            code != CURLE_OK)
            return code;
    }
    if (options.extra_ca_file.empty())
        return CURLE_OK;
    if (const CURLcode code = curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, add_extra_ca); code != CURLE_OK)
        return code;
    return curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, &state);
}

// The result of the finished transfer, if it has finished.
std::optional<CURLcode> finished(CURLM* multi) {
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
        if (message->msg == CURLMSG_DONE)
            return message->data.result;
    }
    return std::nullopt;
}

// The callbacks' own reason comes first: their refusal makes libcurl report a write error, which
// would hide it. A stop by the caller is a success carrying what has arrived so far.
std::expected<HopResult, HttpError> conclude(HopState& state, CURLcode code, const char* error_text) {
    switch (state.ending) {
    case Ending::Redirect:
        return HopResult{HopEnd::Redirect, std::move(state.response)};
    case Ending::StoppedByCaller:
        return HopResult{HopEnd::Final, std::move(state.response)};
    case Ending::Cancelled:
        return std::unexpected(cancelled(stage_of(state)));
    case Ending::TooLarge:
        return std::unexpected(too_large(state.options.limits.body_bytes));
    case Ending::Threw:
        return std::unexpected(internal_failure(stage_of(state)));
    case Ending::None:
        break;
    }
    if (state.ca_file_failed)
        return std::unexpected(ca_file_unreadable(state.options.extra_ca_file));
    if (code != CURLE_OK)
        return std::unexpected(from_curl(code, error_text, stage_of(state)));
    // libcurl can report success without a final head having been seen, and such a reply is no
    // usable response.
    if (!state.head_done)
        return std::unexpected(from_curl(CURLE_WEIRD_SERVER_REPLY, "", Stage::Request));
    return HopResult{HopEnd::Final, std::move(state.response)};
}

} // namespace

// Runs on the thread that requests the stop, which curl_multi_wakeup allows. It only ends the
// poll; the loop in run then sees the stop. A wake sent between polls makes the next one return at
// once.
void CurlCall::Wake::operator()() const noexcept {
    curl_multi_wakeup(multi);
}

void CurlCall::MultiDeleter::operator()(CURLM* multi) const noexcept {
    curl_multi_cleanup(multi);
}

CurlCall::CurlCall(const ClientOptions& options, std::stop_token stop, CURLM* multi)
    : m_options(options), m_stop(std::move(stop)), m_multi(multi) {
    // Set once per call, so all hops of a redirect chain share the same deadline. A total of zero
    // leaves it unset.
    if (m_options.limits.total.count() > 0)
        m_deadline = Clock::now() + m_options.limits.total;
    // Registered once the multi handle is in place, because a stop already requested runs Wake
    // inside this very statement.
    m_wake.emplace(m_stop, Wake{m_multi.get()});
}

CurlCall::~CurlCall() = default;

std::expected<std::unique_ptr<CurlCall>, HttpError> CurlCall::start(const ClientOptions& options,
                                                                    std::stop_token stop) {
    if (!initialise_library())
        return std::unexpected(from_curl(CURLE_FAILED_INIT, "", Stage::Request));
    CURLM* multi = curl_multi_init();
    if (!multi)
        return std::unexpected(from_curl(CURLE_FAILED_INIT, "", Stage::Request));
    // The constructor is private, so std::make_unique could not reach it.
    return std::unique_ptr<CurlCall>(new CurlCall(options, std::move(stop), multi));
}

std::expected<HopResult, HttpError> CurlCall::run(const Hop& hop, const Request& request) {
    if (m_stop.stop_requested())
        return std::unexpected(cancelled(Stage::Request));
    const EasyPtr easy(curl_easy_init());
    const ListPtr headers = header_list(hop.headers);
    if (!easy || !headers)
        return std::unexpected(from_curl(CURLE_OUT_OF_MEMORY, "", Stage::Request));
    // Clock::now() starts the idle clock, so time spent connecting counts as silence.
    HopState state{hop, request, m_options, m_stop, easy.get(), {}, false, 0, Clock::now(), Ending::None, false};
    std::array<char, CURL_ERROR_SIZE> error_text{};
    if (const CURLcode code = configure(easy.get(), state, headers.get(), error_text.data()); code != CURLE_OK)
        return std::unexpected(from_curl(code, error_text.data(), Stage::Request));
    // Declared last so that it is destroyed first: on every return the easy handle leaves the
    // multi handle before the state, error buffer and header list it points to are gone.
    const Attachment attachment(m_multi.get(), easy.get());
    if (attachment.code() != CURLM_OK)
        return std::unexpected(from_curl_multi(attachment.code(), Stage::Request));

    const auto idle = m_options.limits.idle;
    for (;;) {
        int running = 0;
        // Does not wait for the network; the header and body callbacks run inside this call.
        if (const CURLMcode code = curl_multi_perform(m_multi.get(), &running); code != CURLM_OK)
            return std::unexpected(from_curl_multi(code, stage_of(state)));
        // Checked ahead of the stop and the clocks, so a transfer completed in this pass keeps its
        // result even if a limit has just run out.
        if (const auto code = finished(m_multi.get()))
            return conclude(state, *code, error_text.data());
        // The callbacks check for a stop too, but they do not run while the server is silent.
        if (m_stop.stop_requested())
            return std::unexpected(cancelled(stage_of(state)));

        const auto now = Clock::now();
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(longest_wait);
        if (m_deadline) {
            if (now >= *m_deadline)
                return std::unexpected(total_time_passed(m_options.limits.total, stage_of(state)));
            // Rounding up avoids a busy loop: 0.4 ms left would otherwise become a wait of 0. With
            // 400 ms left in total and 250.5 ms until the idle limit, the wait ends up at 251 ms.
            wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(*m_deadline - now));
        }
        // An idle limit of zero turns this check off.
        if (idle.count() > 0) {
            const auto quiet_until = state.last_heard + idle;
            if (now >= quiet_until)
                return std::unexpected(idle_time_passed(idle, stage_of(state)));
            wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(quiet_until - now));
        }
        // The wait is at most longest_wait, so it fits an int. A timeout here is no error: the
        // next pass checks the stop and the clocks again.
        if (const CURLMcode code = curl_multi_poll(m_multi.get(), nullptr, 0, static_cast<int>(wait.count()), nullptr);
            code != CURLM_OK)
            return std::unexpected(from_curl_multi(code, stage_of(state)));
    }
}

} // namespace net::detail
