#include "lattica/bridge/link.hpp"

#include <utility>

#include "lattica/bridge/side.hpp"

namespace lattica {

Link::Link(EngineEnd end)
    : end_(std::move(end)), gesture_open_(end_.param_count(), 0), resend_(end_.param_count(), 0) {}

void Link::seed_engine(Engine& engine) const { EngineSide(end_).seed_engine(engine); }

void Link::ui_to_host(HostEventSink& host, Engine* engine) {
  const auto count = static_cast<ParamIndex>(end_.param_count());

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
    for (ParamIndex i = 0; i < count; ++i) {
      if (gesture_open_[i]) {
        gesture_open_[i] = 0;
        host.gesture_end(i);
      }
    }
  }
}

void Link::pass_value(ParamIndex index, float value, HostEventSink& host, Engine* engine) {
  end_.note_passed_on(index, value);
  if (engine) engine->set_param(index, value);
  host.param_value(index, value);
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
      if (!gesture_open_[event.index()]) {
        gesture_open_[event.index()] = 1;
        host.gesture_begin(event.index());
      }
      break;
    case EngineEventKind::EndGesture:
      if (gesture_open_[event.index()]) {
        gesture_open_[event.index()] = 0;
        host.gesture_end(event.index());
      }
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
