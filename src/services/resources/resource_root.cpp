// The one reader of the build's HARBREK_RESOURCE_ROOT setting.
#include "services/resources/resource_root.h"

#ifndef HARBREK_RESOURCE_ROOT
#error "HARBREK_RESOURCE_ROOT must name the resource root (the build sets it)"
#endif

namespace services::resources {

std::filesystem::path resource_root() {
    return std::filesystem::path(HARBREK_RESOURCE_ROOT);
}

} // namespace services::resources
