/*
 * Forwards each editor event to the engine, then reports it to an installed receiver as a
 * lattica_edit_report. SetParam carries its value, gestures become begin or end, and page and
 * preset changes become a state change with no parameter id. set_receiver installs the receiver on
 * an initialised instance's reporting link.
 */
#include "edit_reports.hpp"

#include "instance.hpp"

namespace lattica {

void ReportingLink::send(const EngineEvent& event) {
  inner_->send(event);
  if (!receiver_) return;
  lattica_edit_report report{};
  switch (event.kind) {
    case EngineEventKind::SetParam:
      report.kind = LATTICA_EDIT_VALUE;
      report.value = event.value();
      break;
    case EngineEventKind::BeginGesture:
      report.kind = LATTICA_EDIT_BEGIN;
      break;
    case EngineEventKind::EndGesture:
      report.kind = LATTICA_EDIT_END;
      break;
    case EngineEventKind::PageShown:
    case EngineEventKind::PresetChanged:
      report.kind = LATTICA_EDIT_STATE_CHANGED;
      report.param_id = CLAP_INVALID_ID;
      receiver_(context_, &report);
      return;
  }
  // An index past the table still reaches the engine but is not reported.
  if (event.index() >= table_.size()) return;
  report.param_id = table_[event.index()].id;
  receiver_(context_, &report);
}

namespace {

void set_receiver(const clap_plugin* plugin, void* context, lattica_edit_receiver receiver) {
  Instance* self = Instance::from(plugin);
  if (!self || !self->initialised()) return;
  if (ReportingLink* link = self->main_thread()->edit_reports) link->set_receiver(context, receiver);
}

}  // namespace

const lattica_plugin_edit_reports EDIT_REPORTS_EXTENSION = {set_receiver};

}  // namespace lattica
