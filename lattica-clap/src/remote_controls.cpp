// "clap.remote-controls": the product's pages of up to eight parameters, for
// hosts that map them onto hardware controllers. Only parameters the table
// holds are listed; the empty places of a page carry CLAP_INVALID_ID.
#include <cstdio>
#include <cstring>

#include "extensions.hpp"
#include "instance.hpp"

namespace lattica {
namespace {

uint32_t page_count(const clap_plugin* plugin) {
  const Instance* self = Instance::from(plugin);
  return self ? uint32_t(self->product().remote_pages().size()) : 0;
}

bool page_get(const clap_plugin* plugin, uint32_t index, clap_remote_controls_page_t* page) {
  const Instance* self = Instance::from(plugin);
  if (!self || !page) return false;
  const auto pages = self->product().remote_pages();
  if (index >= pages.size()) return false;
  const RemotePage& source = pages[index];
  const auto table = self->product().params();
  std::memset(page, 0, sizeof *page);
  std::snprintf(page->section_name, sizeof page->section_name, "%.*s", int(source.section.size()),
                source.section.data());
  std::snprintf(page->page_name, sizeof page->page_name, "%.*s", int(source.name.size()), source.name.data());
  page->page_id = index;
  page->is_for_preset = false;
  std::size_t place = 0;
  for (const ParamIndex param : source.params) {
    if (place == CLAP_REMOTE_CONTROLS_COUNT) break;
    if (param >= table.size() || !table[param].has_id()) continue;
    page->param_ids[place++] = table[param].id;
  }
  for (; place < CLAP_REMOTE_CONTROLS_COUNT; ++place) page->param_ids[place] = CLAP_INVALID_ID;
  return true;
}

}  // namespace

const clap_plugin_remote_controls REMOTE_CONTROLS_EXTENSION = {page_count, page_get};

}  // namespace lattica
