#pragma once
// Text prompts: a text field can ask an outside provider for its text instead
// of editing in place (for hosts where the editor cannot take the keyboard),
// and scripts can answer such questions. Everything is [main-thread].
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lattica {

// What a prompt was answered: a text, or dismissed.
struct PromptAnswer {
  std::optional<std::string> text;  // none: dismissed
  bool operator==(const PromptAnswer&) const = default;
};

// An open question. Dropping it closes the provider's window (its close callback).
class Prompt {
 public:
  struct Slot {
    std::optional<PromptAnswer> answer;
  };
  explicit Prompt(std::function<void()> on_close = {});
  ~Prompt();
  Prompt(Prompt&&) noexcept;
  Prompt& operator=(Prompt&&) noexcept;
  Prompt(const Prompt&) = delete;
  Prompt& operator=(const Prompt&) = delete;

  // The answer once it has arrived; taking it resets the slot to pending and
  // closes the provider's window.
  std::optional<PromptAnswer> answer();
  std::weak_ptr<Slot> slot() const { return slot_; }

 private:
  std::shared_ptr<Slot> slot_;
  std::function<void()> on_close_;
};

// Whoever answers holds this: answering a prompt that is gone, or already
// answered, does nothing.
class PromptReply {
 public:
  explicit PromptReply(std::weak_ptr<Prompt::Slot> slot) : slot_(std::move(slot)) {}
  void send(PromptAnswer answer);

 private:
  std::weak_ptr<Prompt::Slot> slot_;
};

class TextPrompt {
 public:
  virtual ~TextPrompt() = default;
  virtual Prompt prompt(const std::string& title, const std::string& initial_text) = 0;
};

// Records every question instead of showing anything; a test answers it.
class ScriptedPrompt final : public TextPrompt {
 public:
  struct Question {
    std::string title;
    std::string initial_text;
  };
  Prompt prompt(const std::string& title, const std::string& initial_text) override;
  const std::vector<Question>& asked() const { return asked_; }
  // Answers the most recent question (a text, or none to dismiss it).
  void answer(std::optional<std::string> text);
  // Whether the last prompt has been closed.
  bool dismissed() const { return *closed_; }

 private:
  std::vector<Question> asked_;
  std::optional<PromptReply> reply_;
  std::shared_ptr<bool> closed_ = std::make_shared<bool>(false);
};

}  // namespace lattica
