// The window's choice of drawing: composited with the GPU only where a GPU driver can draw.
#include <gtest/gtest.h>

#include "shell/graphics.h"

namespace {

TEST(SoftwareGraphicsOnly, FollowsTheRenderNodesAndMesasSwitch) {
    struct Case {
        const char* name;
        shell::GraphicsMachine machine;
        bool software;
    };
    // Either a renderD device or NVIDIA's control file is enough for the GPU; card0 alone is not.
    // The switch outranks both when it reads as yes, as "1" and "True" do. Any other value, such
    // as "0" or "maybe", leaves the choice to the devices, so it cannot be used to force the GPU
    // on.
    const Case cases[] = {
        {"no /dev/dri (container, virtual display)", {}, true},
        {"a card without a render node", {.dri_devices = {"card0", "by-path"}}, true},
        {"a render node", {.dri_devices = {"by-path", "card0", "renderD128"}}, false},
        {"NVIDIA's own driver without a node", {.nvidia_control = true}, false},
        {"software forced", {.always_software = "1", .dri_devices = {"renderD128"}}, true},
        {"software forced, spelled out", {.always_software = "True", .nvidia_control = true}, true},
        {"the switch set to no", {.always_software = "0", .dri_devices = {"renderD128"}}, false},
        {"the switch set to nonsense", {.always_software = "maybe", .dri_devices = {"renderD128"}}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shell::software_graphics_only(c.machine), c.software) << c.name;
}

} // namespace
