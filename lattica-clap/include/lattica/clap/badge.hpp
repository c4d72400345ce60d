#pragma once
#include <string>
#include <string_view>

namespace lattica {

// The build badge drawn on the face: "v", the version, a space, seven hex
// digits of the source revision ("no-git" outside a checkout), a space and the
// build time as HH:MM (UTC), both fixed when the build was configured.
std::string build_badge(std::string_view version);

}  // namespace lattica
