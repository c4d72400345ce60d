/*
 * Connects the parameter model, the controller and the engine link. UI, host and undo changes go
 * into the model's event log. `flush_engine` forwards the non-host events after the engine cursor
 * to the link, while the view reads the same log through its own cursor. `compact` lets the log
 * drop what both cursors have passed. Requests made during edits are dispatched by
 * `handle_requests`. Alongside this it tracks the page shown in each page group, per-control
 * widget factories and live telemetry; `refresh_live` polls that telemetry and bumps a version
 * counter on each part that changed.
 */
#include "lattica/editor/editor_state.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

namespace lattica {

namespace {

// Collects the host values from one poll so that they are applied to the model after polling
// returns.
struct HostValues final : HostValueSink {
  std::vector<std::pair<ParamIndex, float>> changes;
  void host_value(ParamIndex index, float value) override { changes.emplace_back(index, value); }
};

std::string page_key(std::string_view group) { return "page." + std::string(group); }

}  // namespace

EditorState::EditorState(const Layout& layout, std::span<const ParamSpec> table, Bindings bindings,
                         std::unique_ptr<EngineLink> link)
    : layout_(layout),
      table_(table),
      model_(table),
      controller_(layout, table, std::move(bindings)),
      link_(std::move(link)),
      shown_pages_(layout.pages.size(), 0) {
  // Tells the engine that every group starts on page 0, matching `shown_pages_`.
  for (std::size_t g = 0; g < shown_pages_.size(); ++g) {
    link_->send(EngineEvent::page_shown(static_cast<std::uint16_t>(g), 0));
  }
  for (const Control& control : layout.controls) {
    // One meter entry for each Meter control, with default source and ballistics at version 0.
    if (control.kind.tag == ControlKind::Meter) live_.meters.push_back({control.id, {}, {}, 0});
  }
  // Both cursors start at the log's end, so nothing logged before construction is forwarded or
  // shown.
  engine_cursor_ = view_cursor_ = model_.log().end();
}

void EditorState::set_product(std::string name, std::string version) {
  product_name_ = std::move(name);
  product_version_ = std::move(version);
  presets_.app = AppVersion{product_name_, product_version_};
}

void EditorState::set_widget(ControlId control, WidgetFactory factory) {
  // Replaces the factory of a control already present; otherwise appends, so each control has at
  // most one factory.
  for (auto& [id, f] : widget_factories_) {
    if (id == control) {
      f = std::move(factory);
      return;
    }
  }
  widget_factories_.emplace_back(control, std::move(factory));
}

const WidgetFactory* EditorState::widget_factory(ControlId control) const {
  for (const auto& [id, f] : widget_factories_) {
    if (id == control) return &f;
  }
  return nullptr;
}

std::size_t EditorState::pump() {
  HostValues values;
  link_->poll_host(values);
  for (const auto& [index, value] : values.changes) {
    Controller::handle_host(HostValue{index, value}, model_);
  }
  flush_engine();
  // Returns how many host values were applied.
  return values.changes.size();
}

void EditorState::handle_host(const HostEvent& event) {
  Controller::handle_host(event, model_);
  flush_engine();
  // After a preset load from the host, the engine receives the whole value set at once.
  if (std::holds_alternative<HostLoad>(event)) {
    link_->load(model_.values());
    flush_wanted_ = true;
  }
}

void EditorState::flush_engine() {
  bool value_sent = false;
  for (const LogEvent& e : model_.log().read(engine_cursor_)) {
    // Events that came from the host are not sent to the engine.
    if (e.origin == Origin::Host) continue;
    switch (e.kind) {
      case LogKind::ParamChanged:
        link_->send(EngineEvent::set_param(e.param, e.value));
        value_sent = true;
        break;
      case LogKind::GestureBegin:
        link_->send(EngineEvent::begin_gesture(e.param));
        break;
      case LogKind::GestureEnd:
        link_->send(EngineEvent::end_gesture(e.param));
        break;
    }
    flush_wanted_ = true;
  }
  // Gesture begin and end alone do not mark the preset as changed; only a sent value does.
  if (value_sent) presets_.note_editor_change();
  compact();
}

void EditorState::compact() {
  // The engine's reader keeps up on every flush. The view's reads only while a
  // window is open and ticking; without one (a long session with automation and
  // no editor) its cursor would hold the log forever, so a view that falls
  // further behind than VIEW_LAG events loses its place and redraws everything
  // at its next read instead.
  if (model_.log().end() - view_cursor_ > VIEW_LAG) {
    view_cursor_ = model_.log().end();
    view_overrun_ = true;
  }
  // Both readers' positions go to `compact`.
  const LogCursor cursors[] = {engine_cursor_, view_cursor_};
  model_.log().compact(cursors);
}

void EditorState::edit(const std::function<void(Edit&)>& action) {
  {
    Edit e = model_.edit(Origin::Ui);
    action(e);
  }
  handle_requests();
  flush_engine();
}

void EditorState::handle_control(ControlId control, const ControlEvent& event) {
  // Ids beyond the controller's controls are ignored.
  if (control.index() >= controller_.size()) return;
  controller_.handle_control(control, event, model_);
  handle_requests();
  flush_engine();
}

// Page and level-match requests are handled here; `handle_preset_request` takes the rest. Whatever
// that hands back is kept in `requests_`. A page request naming a control outside the layout is
// dropped.
void EditorState::handle_requests() {
  for (Request& r : model_.take_requests()) {
    if (const auto* page = std::get_if<request::ShowPage>(&r)) {
      if (page->control.index() >= layout_.controls.size()) continue;
      const Control& tab = layout_.controls[page->control.index()];
      if (const auto group = layout_.page_group(tab.kind.group)) show_page(*group, tab.kind.position);
    } else if (const auto* match = std::get_if<request::MatchLevel>(&r)) {
      match_level(match->meter, match->param, match->target_db);
    } else if (auto rest = handle_preset_request(std::move(r))) {
      requests_.push_back(std::move(*rest));
    }
  }
}

bool EditorState::undo() {
  const bool changed = model_.undo();
  flush_engine();
  return changed;
}

bool EditorState::redo() {
  const bool changed = model_.redo();
  flush_engine();
  return changed;
}

// Tries, in order: the binding's own text; the preset comment for a Preset control; then the first
// bound parameter's name and formatted value. A binding with no parameters gives nothing.
std::optional<std::string> EditorState::describe(ControlId control) const {
  if (control.index() >= controller_.size()) return std::nullopt;
  const Binding& binding = controller_.binding(control);
  if (auto own = binding.describe(model_)) return own;
  if (layout_.controls[control.index()].kind.tag == ControlKind::Preset && presets_.comment) return presets_.comment;
  const auto params = binding.params();
  if (params.empty() || params[0] >= table_.size()) return std::nullopt;
  const ParamSpec& spec = table_[params[0]];
  return std::string(spec.name) + "  " + spec.format(model_.value(params[0]));
}

void EditorState::show_page(std::size_t group, std::uint16_t page) {
  if (group >= shown_pages_.size() || page >= layout_.pages[group].pages.size()) {
    programming_error("page group " + std::to_string(group) + " has no page " + std::to_string(page));
  }
  // Showing the page already shown changes nothing and sends nothing to the engine.
  if (shown_pages_[group] == page) return;
  shown_pages_[group] = page;
  pages_changed_ = true;
  link_->send(EngineEvent::page_shown(static_cast<std::uint16_t>(group), page));
}

std::vector<UiEntry> EditorState::ui_state(float /*zoom*/) const {
  std::vector<UiEntry> entries;
  for (std::size_t g = 0; g < shown_pages_.size(); ++g) {
    // Keys are "page." plus the group name, each with its page number in decimal; preset entries
    // follow.
    entries.emplace_back(page_key(layout_.pages[g].name), std::to_string(shown_pages_[g]));
  }
  for (UiEntry& e : presets_.ui_entries()) entries.push_back(std::move(e));
  return entries;
}

void EditorState::restore_ui_state(std::span<const UiEntry> entries) {
  presets_.clear_restored();
  for (const auto& [key, value] : entries) {
    // Preset entries are offered first; keys not starting with "page." are skipped after that.
    if (presets_.restore_entry(key, value)) continue;
    if (key.rfind("page.", 0) != 0) continue;
    const auto group = layout_.page_group(std::string_view(key).substr(5));
    if (!group) continue;
    unsigned page = 0;
    const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), page);
    // A stored page this layout does not have is stale data, not a fault: ignore it.
    if (ec != std::errc() || ptr != value.data() + value.size() || page >= layout_.pages[*group].pages.size()) {
      continue;
    }
    show_page(*group, static_cast<std::uint16_t>(page));
  }
}

void EditorState::match_level(std::uint32_t slot, std::uint32_t param, float target_db) {
  // Slots above 3 and unknown parameters are ignored.
  if (slot > 3 || param >= table_.size()) return;
  std::optional<float> level;
  for (float v : live_.engine_meters[slot]) {
    if (std::isnan(v)) continue;
    level = level ? std::max(*level, v) : v;
  }
  // The level is the highest non-NaN peak in the slot. It is skipped when absent or at most 0.001,
  // so the division below never sees zero.
  if (!level || *level <= 0.001f) return;
  // The gain brings the peak to the target. For example, a target of −6 dB is 0.501 linear; with a
  // level of 0.25 that gives 2.005 before the parameter's clamp.
  const float value = table_[param].clamp(std::pow(10.0f, target_db / 20.0f) / *level);
  // Made as one gesture through `edit`, so the engine receives it like a UI change.
  edit([&](Edit& e) {
    e.begin(param);
    e.set(param, value);
    e.end(param);
  });
}

std::optional<core::Ballistics> EditorState::meter_reading(ControlId control) const {
  for (const auto& m : live_.meters) {
    if (m.control == control) return m.ballistics;
  }
  return std::nullopt;
}

void EditorState::set_meter_source(ControlId control, MeterSource source) {
  for (auto& m : live_.meters) {
    if (m.control == control) {
      m.source = source;
      // Clearing the ballistics and bumping the version makes readings from the old source vanish.
      m.ballistics = {};
      ++m.version;
      return;
    }
  }
  // Reached only when no meter has this id.
  programming_error("control " + std::to_string(control.value) + " is not a meter");
}

void EditorState::refresh_live(double now_ms) {
  clock_ms_ = now_ms;
  TelemetryReader& reader = link_->telemetry();

  if (reader.scope(std::span<float, Live::CAPTURE>(live_.capture.data(), Live::CAPTURE))) {
    const std::size_t start = core::trigger(live_.capture, Live::SHOWN, live_.scope_style.hysteresis);
    // The shown window starts at the trigger point, moved back if needed so that all `SHOWN`
    // samples fit inside the capture.
    const auto shown = std::span(live_.capture).subspan(std::min(start, Live::CAPTURE - Live::SHOWN), Live::SHOWN);
    bool differs = false;
    for (std::size_t i = 0; i < Live::SHOWN && !differs; ++i) {
      differs = !(shown[i] == live_.scope[i]);  // a NaN never equals
    }
    if (differs) {
      std::copy(shown.begin(), shown.end(), live_.scope.begin());
      ++live_.scope_version;
    }
  }

  const auto values = reader.engine_values();
  // A NaN never compares equal, so a NaN among the values bumps the version on every refresh.
  if (!std::equal(values.begin(), values.end(), live_.engine_values.begin())) {
    std::copy(values.begin(), values.end(), live_.engine_values.begin());
    ++live_.values_version;
  }

  if (reader.poll_frame()) {
    const auto frame = reader.frame();
    live_.frame.assign(frame.begin(), frame.end());
    ++live_.frame_version;
  }

  const auto peaks = reader.take_peaks();
  live_.channels = peaks.channels;
  live_.channel_peaks = peaks.peaks;
  for (std::size_t slot = 0; slot < live_.engine_meters.size(); ++slot) {
    live_.engine_meters[slot] = reader.take_engine_peaks(slot);
  }

  for (auto& m : live_.meters) {
    std::size_t channels = live_.channels;
    std::array<float, 2> levels = live_.channel_peaks;
    if (m.source.kind == MeterSource::EngineSlot) {
      channels = 2;
      // An engine-slot meter always reads two channels from its slot; a slot out of range reads as
      // silence.
      levels = m.source.slot < live_.engine_meters.size() ? live_.engine_meters[m.source.slot]
                                                          : std::array<float, 2>{0.0f, 0.0f};
    }
    if (m.ballistics.update(channels, levels, live_.meter_style, now_ms)) ++m.version;
  }
}

EventLog::Events EditorState::read_for_view() {
  auto events = model_.log().read(view_cursor_);
  return events;
}

// Jumps the view to the log's end and clears any overrun, so the view must redraw from the current
// state.
void EditorState::skip_view_to_end() {
  view_cursor_ = model_.log().end();
  view_overrun_ = false;
  compact();
}

// Reports an overrun once and clears it.
bool EditorState::take_view_overrun() { return std::exchange(view_overrun_, false); }

}  // namespace lattica
