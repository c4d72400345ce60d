#include "lattica/model/model.hpp"

#include <algorithm>
#include <bit>
#include <cassert>
#include <utility>

namespace lattica {
namespace {

// Values compare by bit pattern: a repeated identical set (a drag that does not
// move, automation that repeats itself) is no change, while -0.0 after +0.0 is one.
bool same_bits(float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); }

}  // namespace

Model::Model(std::span<const ParamSpec> specs)
    : specs_(specs), values_(specs.size()), gestures_(specs.size()) {
  for (std::size_t i = 0; i < specs.size(); ++i) values_[i] = specs[i].default_value;
}

float Model::get_normalized(std::size_t param) const { return specs_[param].normalize(values_[param]); }

bool Model::any_gesture_open() const {
  return std::any_of(gestures_.begin(), gestures_.end(), [](const auto& g) { return g.has_value(); });
}

Edit Model::edit(Origin origin) { return Edit(*this, origin); }

bool Model::undo() {
  if (any_gesture_open()) return false;
  const std::optional<UndoGroup> group = undo_.take_undo();
  if (!group) return false;
  replay(*group, true);
  return true;
}

bool Model::redo() {
  if (any_gesture_open()) return false;
  const std::optional<UndoGroup> group = undo_.take_redo();
  if (!group) return false;
  replay(*group, false);
  return true;
}

void Model::replay(const UndoGroup& group, bool backwards) {
  // Replayed as ordinary gestures so that the engine and the host see undo and
  // redo bracketed like any other change; origin Undo makes no new entries.
  Edit e = edit(Origin::Undo);
  const auto apply = [&](const UndoEntry& entry) {
    e.begin(entry.param);
    e.set(entry.param, backwards ? entry.before : entry.after);
    e.end(entry.param);
  };
  if (backwards) {
    std::for_each(group.rbegin(), group.rend(), apply);
  } else {
    std::for_each(group.begin(), group.end(), apply);
  }
}

void Model::clear_history() {
  undo_.clear();
  for (std::size_t i = 0; i < gestures_.size(); ++i) {
    if (gestures_[i]) gestures_[i]->before = values_[i];
  }
}

std::vector<Request> Model::take_requests() { return std::exchange(requests_, {}); }

void Edit::begin(std::size_t param) {
  assert(param < model_->size());
  auto& gesture = model_->gestures_[param];
  if (gesture) return;
  gesture = Gesture{origin_, model_->values_[param]};
  model_->log_.push({LogKind::GestureBegin, origin_, static_cast<std::uint32_t>(param), 0.0f});
}

void Edit::set(std::size_t param, float plain) {
  assert(param < model_->size());
  const float v = model_->specs_[param].clamp(plain);
  float& current = model_->values_[param];
  if (same_bits(v, current)) return;
  current = v;
  model_->log_.push({LogKind::ParamChanged, origin_, static_cast<std::uint32_t>(param), v});
}

void Edit::set_normalized(std::size_t param, float normalized) {
  set(param, model_->specs_[param].denormalize(normalized));
}

void Edit::end(std::size_t param) {
  assert(param < model_->size());
  auto& slot = model_->gestures_[param];
  if (!slot) return;
  const Gesture gesture = *slot;
  slot.reset();
  model_->log_.push({LogKind::GestureEnd, origin_, static_cast<std::uint32_t>(param), 0.0f});
  const float now = model_->values_[param];
  if (gesture.origin == Origin::Ui && !same_bits(now, gesture.before)) {
    model_->undo_.record({static_cast<std::uint32_t>(param), gesture.before, now});
  }
}

void Edit::reset(std::size_t param) {
  begin(param);
  set(param, model_->specs_[param].default_value);
  end(param);
}

void Edit::request(Request r) { model_->requests_.push_back(std::move(r)); }

void Edit::group(std::span<const float> values) {
  grouped([&](Edit& e) {
    const std::size_t n = std::min(values.size(), model_->size());
    for (std::size_t i = 0; i < n; ++i) {
      // Compared after clamping, so that a value the parameter cannot hold does
      // not produce an empty gesture towards the host.
      if (same_bits(model_->specs_[i].clamp(values[i]), model_->values_[i])) continue;
      e.begin(i);
      e.set(i, values[i]);
      e.end(i);
    }
  });
}

}  // namespace lattica
