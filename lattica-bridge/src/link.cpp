#include "lattica/bridge/link.hpp"

#include <utility>

#include "lattica/bridge/side.hpp"

namespace lattica {

Link::Link(EngineEnd end)
    : end_(std::move(end)),
      gesture_open_(end_.param_count(), 0),
      want_open_(end_.param_count(), 0),
      owed_(end_.param_count(), 0),
      value_owed_(end_.param_count(), 0),
      owed_value_(end_.param_count(), 0.0f),
      resend_(end_.param_count(), 0) {}

void Link::publish_host(ParamIndex index, float value) {
  // The host's own newer value supersedes an editor value it has not taken.
  if (index < value_owed_.size()) value_owed_[index] = 0;
  end_.publish_host(index, value);
}

void Link::to_host_value(ParamIndex index, float value, HostEventSink& host) {
  if (!owed_[index] && host.param_value(index, value)) return;
  owed_[index] = 1;
  value_owed_[index] = 1;
  owed_value_[index] = value;
  owing_ = true;
}

void Link::to_host_gesture(ParamIndex index, bool open, HostEventSink& host) {
  want_open_[index] = open ? 1 : 0;
  if (owed_[index]) return;  // settled, in order, by a later call
  if (gesture_open_[index] == want_open_[index]) return;
  if (open ? host.gesture_begin(index) : host.gesture_end(index)) {
    gesture_open_[index] = want_open_[index];
    return;
  }
  owed_[index] = 1;
  owing_ = true;
}

void Link::settle(HostEventSink& host) {
  if (!owing_) return;
  owing_ = false;
  for (std::size_t i = 0; i < owed_.size(); ++i) {
    if (!owed_[i]) continue;
    const auto index = static_cast<ParamIndex>(i);
    // An owed value goes inside a gesture, so the host records it as one edit.
    const bool settled = [&] {
      if (value_owed_[i]) {
        if (!gesture_open_[i]) {
          if (!host.gesture_begin(index)) return false;
          gesture_open_[i] = 1;
        }
        if (!host.param_value(index, owed_value_[i])) return false;
        value_owed_[i] = 0;
      }
      if (gesture_open_[i] != want_open_[i]) {
        if (!(want_open_[i] ? host.gesture_begin(index) : host.gesture_end(index))) return false;
        gesture_open_[i] = want_open_[i];
      }
      return true;
    }();
    if (settled) {
      owed_[i] = 0;
    } else {
      owing_ = true;
    }
  }
}

void Link::seed_engine(Engine& engine) const { EngineSide(end_).seed_engine(engine); }

void Link::ui_to_host(HostEventSink& host, Engine* engine) {
  const auto count = static_cast<ParamIndex>(end_.param_count());
  settle(host);

  const bool loaded = end_.take_loaded();
  if (loaded) {
    end_.discard_events();
    for (ParamIndex i = 0; i < count; ++i) {
      const float v = end_.adopt_editor_value(i);
      if (engine) engine->set_param(i, v);
    }
  }

  const bool resync = end_.take_resync();
  if (resync) {
    // Only parameters whose SetParam was dropped or discarded are re-sent. The
    // editor's value word of any other parameter may be older than a host
    // change published since, and sending it would undo that change in the
    // engine and the host.
    end_.discard_events(resend_);
    for (ParamIndex i = 0; i < count; ++i) {
      if (!resend_[i]) continue;
      resend_[i] = 0;
      pass_value(i, end_.adopt_editor_value(i), host, engine);
    }
  }

  // Bounded so that an editor sending without pause cannot keep the audio
  // thread here.
  EngineEvent event;
  const std::size_t limit = end_.queue_capacity();
  for (std::size_t n = 0; n < limit && end_.pop(event); ++n) handle(event, host, engine);

  // Dropped or discarded events may have held the end of a gesture; the host
  // must never be left holding one.
  if (loaded || resync) {
    for (ParamIndex i = 0; i < count; ++i) to_host_gesture(i, false, host);
  }
}

void Link::pass_value(ParamIndex index, float value, HostEventSink& host, Engine* engine) {
  end_.note_passed_on(index, value);
  if (engine) engine->set_param(index, value);
  to_host_value(index, value, host);
}

void Link::handle(const EngineEvent& event, HostEventSink& host, Engine* engine) {
  // The editor end refuses such indices; this keeps every access in range
  // whatever reaches the queue.
  if (event.has_index() && event.index() >= gesture_open_.size()) return;
  switch (event.kind) {
    case EngineEventKind::SetParam:
      pass_value(event.index(), event.value(), host, engine);
      break;
    case EngineEventKind::BeginGesture:
      to_host_gesture(event.index(), true, host);
      break;
    case EngineEventKind::EndGesture:
      to_host_gesture(event.index(), false, host);
      break;
    case EngineEventKind::PageShown:
      if (event.group() < DISPLAY_SLOTS) display_[event.group()] = {true, event.page()};
      break;
    case EngineEventKind::PresetChanged:
      break;
  }
}

void Link::write_block(std::span<const float* const> channels, std::size_t frames,
                       Engine& engine) {
  end_.tap().write_block(engine, channels, frames);
}

bool Link::gesture_open(ParamIndex index) const {
  return index < gesture_open_.size() && gesture_open_[index] != 0;
}

std::optional<std::uint16_t> Link::take_shown_page(std::size_t group) {
  if (group >= DISPLAY_SLOTS || !display_[group].pending) return std::nullopt;
  display_[group].pending = false;
  return display_[group].page;
}

}  // namespace lattica
