// Top-level window queries and the close request over Xlib.
#include "shell/x11_window.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>
#include <stdexcept>
#include <thread>

namespace shell_test {

namespace {

// The pause between two looks at the window tree, and so about the most by which a wait overruns
// its timeout.
constexpr std::chrono::milliseconds poll_interval{50};

struct DisplayClose {
    void operator()(Display* display) const noexcept { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayClose>;

struct XFreeDeleter {
    void operator()(void* data) const noexcept { XFree(data); }
};

// Windows come and go while we look; Xlib's default handler would end the test on BadWindow.
int ignore_x_error(Display*, XErrorEvent*) {
    return 0;
}

// The error handler is set for the whole process and stays in place after the display is closed.
// Failed requests are therefore silent, and the callers have to check the status that each query
// returns.
DisplayPtr open_display(const std::string& name) {
    XSetErrorHandler(ignore_x_error);
    DisplayPtr display{XOpenDisplay(name.c_str())};
    if (!display)
        throw std::runtime_error("cannot open X display " + name);
    return display;
}

// Gives an empty string both for a missing property and for a window that has gone. The text is
// copied before the owner frees Xlib's buffer.
std::string text_property(Display* display, Window window, Atom property) {
    XTextProperty value{};
    if (XGetTextProperty(display, window, &value, property) == 0 || value.value == nullptr)
        return {};
    std::unique_ptr<unsigned char, XFreeDeleter> owned{value.value};
    return {reinterpret_cast<const char*>(value.value), value.nitems};
}

void read_icon_size(Display* display, Window window, TopLevelWindow& found) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    // Offset 0 and length 2 count 32-bit units, so just the width and height are fetched and not
    // the pixels. Without an icon the sizes in found stay 0.
    if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_ICON", False), 0, 2, False, XA_CARDINAL,
                           &type, &format, &count, &remaining, &data) != Success ||
        data == nullptr)
        return;
    std::unique_ptr<unsigned char, XFreeDeleter> owned{data};
    if (format != 32 || count < 2)
        return;
    // Format 32 items arrive as longs: width, height, then the pixels.
    const long* size = reinterpret_cast<const long*>(data);
    found.icon_width = static_cast<int>(size[0]);
    found.icon_height = static_cast<int>(size[1]);
}

// Looks at direct children of the root only. This suits a bare X server; a window manager that
// puts windows into frames of its own would move them one level down.
std::optional<TopLevelWindow> find_window(Display* display, const std::string& title) {
    Window root = DefaultRootWindow(display);
    Window root_return = 0;
    Window parent_return = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, root, &root_return, &parent_return, &children, &count) == 0)
        return std::nullopt;
    std::unique_ptr<Window, XFreeDeleter> owned{children};
    for (unsigned int i = 0; i < count; ++i) {
        Window window = children[i];
        XWindowAttributes attributes{};
        // A window can vanish between the tree query and this call. It is then skipped like one
        // that is not shown, and the search goes on.
        if (XGetWindowAttributes(display, window, &attributes) == 0 || attributes.map_state != IsViewable)
            continue;
        if (text_property(display, window, XA_WM_NAME) != title)
            continue;
        TopLevelWindow found;
        found.id = window;
        found.role = text_property(display, window, XInternAtom(display, "WM_WINDOW_ROLE", False));
        found.width = attributes.width;
        found.height = attributes.height;
        XSizeHints hints{};
        long supplied = 0;
        // The hints may exist without a minimum size, so the flag is tested before the fields are
        // used.
        if (XGetWMNormalHints(display, window, &hints, &supplied) != 0 && (hints.flags & PMinSize) != 0) {
            found.min_width = hints.min_width;
            found.min_height = hints.min_height;
        }
        read_icon_size(display, window, found);
        return found;
    }
    return std::nullopt;
}

} // namespace

std::optional<TopLevelWindow> wait_for_window(const std::string& display_name, const std::string& title,
                                              std::chrono::milliseconds timeout) {
    DisplayPtr display = open_display(display_name);
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // The search comes before the deadline check, so even a timeout of 0 looks once, and a
        // window that appears during the last pause is still found.
        if (auto found = find_window(display.get(), title))
            return found;
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(poll_interval);
    }
}

// Asks the program to close the window instead of destroying it, so the program goes through its
// own closing steps.
void request_close(const std::string& display_name, unsigned long window) {
    DisplayPtr display = open_display(display_name);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display.get(), "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    Atom delete_window = XInternAtom(display.get(), "WM_DELETE_WINDOW", False);
    event.xclient.data.l[0] = static_cast<long>(delete_window);
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the X server delivers the event to the client that created the
    // window, whatever events that client has selected.
    XSendEvent(display.get(), window, False, NoEventMask, &event);
    // Waits until the server has handled the request, so the event is already on its way when this
    // returns.
    XSync(display.get(), False);
}

} // namespace shell_test
