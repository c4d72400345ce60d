#pragma once
// The editor's view of a clipboard. The editor state holds one (or none) and
// asks it for text only when a text field pastes; the window platform supplies
// the real one.
#include <optional>
#include <string>

namespace lattica::core {

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // [main-thread] The clipboard's text as UTF-8, or nothing when it holds no
  // text or cannot be read without blocking the editor for long.
  virtual std::optional<std::string> text() = 0;
};

}  // namespace lattica::core
