// XvfbDisplay: picks a free display number, starts Xvfb on it and polls its socket until ready.
#include "support/xvfb.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace test_support {

namespace {

constexpr int first_display = 90;
// Enough numbers to step past servers left by other tests running in parallel.
constexpr int display_count = 100;
constexpr std::chrono::seconds start_timeout{15};
constexpr std::chrono::seconds stop_timeout{5};
constexpr std::chrono::milliseconds poll_interval{20};

std::filesystem::path socket_path(int number) {
    return "/tmp/.X11-unix/X" + std::to_string(number);
}

std::filesystem::path lock_path(int number) {
    return "/tmp/.X" + std::to_string(number) + "-lock";
}

bool display_in_use(int number) {
    std::error_code ignored;
    return std::filesystem::exists(socket_path(number), ignored) ||
           std::filesystem::exists(lock_path(number), ignored);
}

bool accepts_connections(int number) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_path(number).c_str(), sizeof address.sun_path - 1);
    bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// The lock file holds the pid of the server that owns the number: it tells our server from one
// that another test started on the same number at the same moment.
bool locked_by(int number, pid_t pid) {
    std::ifstream lock(lock_path(number));
    pid_t owner = -1;
    return static_cast<bool>(lock >> owner) && owner == pid;
}

process::Child spawn_xvfb(const std::string& display) {
    // setpriv: a test that dies must not leave its server behind.
    auto server = process::Child::spawn({.argv = {"setpriv", "--pdeathsig", "TERM", "--", "Xvfb", display, "-screen",
                                                  "0", "1280x800x24", "-nolisten", "tcp"},
                                         .reader_name = "xvfb-output"});
    if (!server)
        throw std::runtime_error(server.error().message);
    return std::move(*server);
}

bool wait_ready(process::Child& server, int number) {
    auto deadline = std::chrono::steady_clock::now() + start_timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto status = server.wait_exit(std::chrono::milliseconds(0))) {
            if (status->code == 127)
                throw std::runtime_error("Xvfb could not be run (is it installed?)");
            return false;
        }
        if (accepts_connections(number) && locked_by(number, server.pid()))
            return true;
        std::this_thread::sleep_for(poll_interval);
    }
    throw std::runtime_error("Xvfb did not accept connections on :" + std::to_string(number));
}

} // namespace

XvfbDisplay::XvfbDisplay() {
    for (int number = first_display; number < first_display + display_count; ++number) {
        if (display_in_use(number))
            continue;
        std::string display = ":" + std::to_string(number);
        auto server = std::make_unique<process::Child>(spawn_xvfb(display));
        if (!wait_ready(*server, number))
            continue; // taken by a server that started at the same moment
        m_server = std::move(server);
        m_display = display;
        return;
    }
    throw std::runtime_error("Xvfb could not start on any display from :" +
                             std::to_string(first_display));
}

XvfbDisplay::~XvfbDisplay() {
    [[maybe_unused]] auto stopped = m_server->stop();
    m_server->wait_exit(stop_timeout);
    // Destroying it kills what is left of the server and reaps it.
}

} // namespace test_support
