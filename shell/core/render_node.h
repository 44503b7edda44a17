#pragma once

#include <string>

namespace zorvane {

// Whether the machine has a GPU that can draw: a DRM render node
// ("renderD128" and on) in `dri`. A display-only device (card0 alone, as
// a virtual or framebuffer display has) cannot.
bool hasRenderNode(const std::string& dri = "/dev/dri");

}  // namespace zorvane
