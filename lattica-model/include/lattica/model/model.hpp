#pragma once
// The editor's model of the parameter values: the single source of truth on the
// main thread. Every change goes through an `Edit` that carries its origin; the
// model keeps which parameters have a gesture open, logs every change for its
// readers, turns the editor's finished gestures into undo steps and queues the
// requests that controls raise for the editor.
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "lattica/model/layout.hpp"
#include "lattica/model/log.hpp"
#include "lattica/model/param.hpp"
#include "lattica/model/undo.hpp"

namespace lattica {

// An open gesture on one parameter: who opened it, and the value at that moment.
struct Gesture {
  Origin origin = Origin::Ui;
  float before = 0.0f;
};

// What controls ask of the editor, in the order raised.
namespace request {
// Open the context menu (the labels) of a control's parameter.
struct Menu {
  ControlId control;
  std::uint32_t param = 0;
  bool operator==(const Menu&) const = default;
};
// Open the preset browser from a control.
struct Presets {
  ControlId control;
  bool operator==(const Presets&) const = default;
};
// Open the panel attached to a control.
struct Panel {
  ControlId control;
  bool operator==(const Panel&) const = default;
};
// Show the page a tab control selects.
struct ShowPage {
  ControlId control;
  bool operator==(const ShowPage&) const = default;
};
struct PresetStep {
  bool forward = true;
  bool operator==(const PresetStep&) const = default;
};
struct PresetSave {
  bool operator==(const PresetSave&) const = default;
};
struct PresetSaveAs {
  bool operator==(const PresetSaveAs&) const = default;
};
// Load the initial (default) preset.
struct PresetInit {
  bool operator==(const PresetInit&) const = default;
};
struct PresetRandomise {
  bool operator==(const PresetRandomise&) const = default;
};
// Adjust `param` so that engine meter slot `meter` reads `target_db`.
struct MatchLevel {
  std::uint32_t meter = 0;
  std::uint32_t param = 0;
  float target_db = 0.0f;
  bool operator==(const MatchLevel&) const = default;
};
}  // namespace request

using Request = std::variant<request::Menu, request::Presets, request::Panel, request::ShowPage, request::PresetStep,
                             request::PresetSave, request::PresetSaveAs, request::PresetInit,
                             request::PresetRandomise, request::MatchLevel>;

class Edit;

// [main-thread] Parameter indexes outside the table are programming errors of the
// caller.
class Model {
 public:
  // Values at their defaults, no gestures, an empty log, empty undo history with
  // depth 100, no requests. `specs` must outlive the model.
  explicit Model(std::span<const ParamSpec> specs);

  std::span<const ParamSpec> specs() const { return specs_; }
  std::size_t size() const { return values_.size(); }
  // The current plain value.
  float value(std::size_t param) const { return values_[param]; }
  std::span<const float> values() const { return values_; }
  // `normalize` of the current value.
  float get_normalized(std::size_t param) const;
  const std::optional<Gesture>& gesture(std::size_t param) const { return gestures_[param]; }
  bool any_gesture_open() const;

  // An editing context for one operation.
  Edit edit(Origin origin);

  // Replays the newest undo group backwards with origin Undo. Refused (false)
  // while any gesture is open or when there is nothing to undo.
  bool undo();
  // Replays the newest undone group forwards with origin Undo. Refused (false)
  // while any gesture is open or when there is nothing to redo.
  bool redo();
  bool can_undo() const { return !any_gesture_open() && !undo_.undo().empty(); }
  bool can_redo() const { return !any_gesture_open() && !undo_.undone().empty(); }
  // Sets the undo depth and drops the oldest groups beyond it.
  void set_undo_depth(std::size_t depth) { undo_.set_depth(depth); }
  // Forgets undo and redo; an open gesture restarts from the current value, so
  // it cannot undo into a state from before the history was cleared.
  void clear_history();

  EventLog& log() { return log_; }
  const EventLog& log() const { return log_; }
  const UndoStack& undo_stack() const { return undo_; }

  std::span<const Request> requests() const { return requests_; }
  // Hands the pending requests over, oldest first, and forgets them.
  std::vector<Request> take_requests();

 private:
  friend class Edit;

  void replay(const UndoGroup& group, bool backwards);

  std::span<const ParamSpec> specs_;
  std::vector<float> values_;
  std::vector<std::optional<Gesture>> gestures_;
  EventLog log_;
  UndoStack undo_;
  std::vector<Request> requests_;
};

// [main-thread] A short-lived editing context with one origin. Only gestures of
// origin Ui make undo entries.
class Edit {
 public:
  Edit(Model& model, Origin origin) : model_(&model), origin_(origin) {}

  Origin origin() const { return origin_; }
  const Model& model() const { return *model_; }
  float value(std::size_t param) const { return model_->value(param); }
  float get_normalized(std::size_t param) const { return model_->get_normalized(param); }

  // Opens a gesture on `param` unless one is open.
  void begin(std::size_t param);
  // Stores the clamped (for discrete kinds rounded) value; a value with the same
  // bit pattern as the current one changes and logs nothing.
  void set(std::size_t param, float plain);
  void set_normalized(std::size_t param, float normalized);
  // Closes the gesture on `param`, if any; a Ui gesture that changed the value
  // leaves one undo entry from the value at its start to the value now.
  void end(std::size_t param);
  // Back to the default as one complete gesture (ending a gesture already open).
  void reset(std::size_t param);
  // Queues a request for the editor.
  void request(Request r);

  // Applies a whole value set (a preset) as one undo group: every parameter whose
  // clamped new value differs gets begin, set, end.
  void group(std::span<const float> values);
  // Runs `edits(*this)` with every undo entry it makes collected into one group.
  template <class F>
  void grouped(F&& edits) {
    model_->undo_.begin_group();
    edits(*this);
    model_->undo_.end_group();
  }

 private:
  Model* model_;
  Origin origin_;
};

}  // namespace lattica
