#pragma once
// The "text/uri-list" of a file drop.
#include <string>
#include <string_view>
#include <vector>

namespace lattica::host {

// The local paths of the file URIs in `text` (one per line, "#" lines are
// comments), percent-decoded; "file:///p" and "file://localhost/p" are
// accepted, every other URI is ignored, as is a path holding a NUL byte or a
// malformed escape.
std::vector<std::string> file_paths(std::string_view text);

}  // namespace lattica::host
