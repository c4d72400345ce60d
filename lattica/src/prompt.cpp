/*
 * A Prompt owns a shared answer slot and a close callback, while a PromptReply holds only a weak
 * reference to that slot and fills it. Each close callback runs at most once: when answer() hands
 * out an answer, when a Prompt is move-assigned over, or when it is destroyed. ScriptedPrompt
 * records every question asked and answers the latest open prompt on demand.
 */
#include "lattica/editor/prompt.hpp"

#include <utility>

#include "lattica/model/param.hpp"

namespace lattica {

Prompt::Prompt(std::function<void()> on_close) : slot_(std::make_shared<Slot>()), on_close_(std::move(on_close)) {}

Prompt::~Prompt() {
  if (on_close_) on_close_();
}

Prompt::Prompt(Prompt&& other) noexcept
    : slot_(std::move(other.slot_)), on_close_(std::exchange(other.on_close_, nullptr)) {}

Prompt& Prompt::operator=(Prompt&& other) noexcept {
  if (this != &other) {
    if (on_close_) on_close_();
    slot_ = std::move(other.slot_);
    on_close_ = std::exchange(other.on_close_, nullptr);
  }
  return *this;
}

std::optional<PromptAnswer> Prompt::answer() {
  if (!slot_ || !slot_->answer) return std::nullopt;
  std::optional<PromptAnswer> a = std::exchange(slot_->answer, std::nullopt);
  if (on_close_) std::exchange(on_close_, nullptr)();
  return a;
}

void PromptReply::send(PromptAnswer answer) {
  // A reply is dropped if the Prompt and its slot are gone, or if an earlier answer is still
  // waiting to be taken.
  if (auto slot = slot_.lock(); slot && !slot->answer) slot->answer = std::move(answer);
}

Prompt ScriptedPrompt::prompt(const std::string& title, const std::string& initial_text) {
  asked_.push_back({title, initial_text});
  *closed_ = false;
  Prompt p([closed = closed_] { *closed = true; });
  reply_.emplace(p.slot());
  return p;
}

void ScriptedPrompt::answer(std::optional<std::string> text) {
  if (!reply_) programming_error("a prompt is open");
  reply_->send(PromptAnswer{std::move(text)});
}

}  // namespace lattica
