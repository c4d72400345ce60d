#pragma once
// The system clipboard for the editor's text fields: the CLIPBOARD selection
// read as UTF-8 on the process's X connection.
#include <memory>
#include <optional>
#include <string>

#include "lattica/core/clipboard.hpp"

namespace lattica::host {

class X11Clipboard final : public core::Clipboard {
 public:
  // The longest a paste waits for the clipboard's owner, in milliseconds; no
  // answer by then pastes nothing.
  static constexpr int WAIT_MS = 10;

  // A clipboard reader with a small window of its own; null with `error` set
  // when the X server cannot be reached.
  static std::unique_ptr<X11Clipboard> open(std::string& error);
  ~X11Clipboard() override;

  // [main-thread] The clipboard's text, or nothing (no owner, no UTF-8 text,
  // too large, or no answer within WAIT_MS).
  std::optional<std::string> text() override;

 private:
  struct State;
  explicit X11Clipboard(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace lattica::host
