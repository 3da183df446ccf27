// Whether the web view may draw with the graphics card. Where the only OpenGL is Mesa's software
// rasteriser (a virtual display, a container, a machine without a GPU driver), WebKit's composited
// drawing costs the web process about 50 MB plus some 65 MB per terminal on screen and is no
// faster than drawing on the processor, so the window turns it off there.
#pragma once

#include <string>
#include <vector>

namespace shell {

// What the choice reads from the machine.
struct GraphicsMachine {
    // The value of LIBGL_ALWAYS_SOFTWARE, empty when unset; Mesa reads it as a yes/no.
    std::string always_software{};
    // The names in /dev/dri ("card0", "renderD128", …); empty when the folder is missing.
    std::vector<std::string> dri_devices{};
    // Whether /dev/nvidiactl exists: NVIDIA's own driver draws without a render node.
    bool nvidia_control = false;
};

// True when OpenGL here can only be the software rasteriser: software is forced, or no GPU
// driver offers a device to draw with.
bool software_graphics_only(const GraphicsMachine& machine);

// The running machine's side of the choice.
GraphicsMachine read_graphics_machine();

} // namespace shell
