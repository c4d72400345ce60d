// "clap.params": enumeration, values, text conversion and the parameter flush.
#include <clap/ext/params.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "extensions.hpp"
#include "instance.hpp"

namespace lattica {

namespace {

// Whether the bytes form valid UTF-8 (no overlong forms, no surrogates).
bool valid_utf8(const char* text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  while (*s) {
    const unsigned char b = *s;
    int len = 0;
    uint32_t c = 0;
    // ASCII bytes need no decoding. Every other byte must lead a 2-, 3- or 4-byte sequence.
    if (b < 0x80) {
      ++s;
      continue;
    } else if ((b & 0xE0) == 0xC0) {
      len = 2, c = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      len = 3, c = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      len = 4, c = b & 0x07;
    } else {
      // A stray continuation byte (10xxxxxx) or a lead byte above 0xF7 fails here.
      return false;
    }
    for (int i = 1; i < len; ++i) {
      // A NUL met in place of a continuation byte also fails this test, so the loop never reads
      // past the terminator.
      if ((s[i] & 0xC0) != 0x80) return false;
      c = (c << 6) | (s[i] & 0x3F);
    }
    static constexpr uint32_t MIN_FOR_LEN[] = {0, 0, 0x80, 0x800, 0x10000};
    // Overlong forms decode below their length's minimum: C0 80 gives 0, which is under 0x80, so
    // it is refused.
    if (c < MIN_FOR_LEN[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    s += len;
  }
  return true;
}

uint32_t count(const clap_plugin* plugin) {
  const Instance* self = Instance::from(plugin);
  // Before initialisation the host sees no parameters at all.
  return self && self->initialised() ? static_cast<uint32_t>(self->product().params().size()) : 0;
}

bool get_info(const clap_plugin* plugin, uint32_t index, clap_param_info* info) {
  const Instance* self = Instance::from(plugin);
  if (!self || !self->initialised() || !info) return false;
  const auto table = self->product().params();
  if (index >= table.size()) return false;
  const ParamSpec& spec = table[index];
  std::memset(info, 0, sizeof *info);
  info->id = spec.id;
  // Discrete kinds are marked both stepped and enum. A parameter that is not automatable is hidden
  // from the host instead.
  info->flags = spec.kind.discrete() ? (CLAP_PARAM_IS_STEPPED | CLAP_PARAM_IS_ENUM) : 0;
  info->flags |= spec.automatable ? CLAP_PARAM_IS_AUTOMATABLE : CLAP_PARAM_IS_HIDDEN;
  info->cookie = nullptr;
  // The name is cut to fit the fixed buffer, leaving room for the terminator.
  const std::size_t len = std::min<std::size_t>(spec.name.size(), CLAP_NAME_SIZE - 1);
  std::memcpy(info->name, spec.name.data(), len);
  info->name[len] = '\0';
  info->module[0] = '\0';
  info->min_value = spec.min;
  info->max_value = spec.max;
  info->default_value = spec.default_value;
  return true;
}

bool get_value(const clap_plugin* plugin, clap_id id, double* value) {
  Instance* self = Instance::from(plugin);
  if (!self || !self->initialised() || !value) return false;
  // Host ids reach the table through the sorted id map. An unknown id is refused.
  const auto index = self->shared_ids().index(id);
  if (!index) return false;
  // The value comes from the main thread's view and may be absent, which also refuses the call.
  const auto current = self->main_thread_value(*index);
  if (!current) return false;
  *value = *current;
  return true;
}

bool value_to_text(const clap_plugin* plugin, clap_id id, double value, char* out, uint32_t capacity) {
  const Instance* self = Instance::from(plugin);
  if (!self || !self->initialised() || !out || capacity == 0) return false;
  const auto index = self->shared_ids().index(id);
  if (!index) return false;
  // The host's double is narrowed to float before the spec formats it.
  const std::string text = self->product().params()[*index].format(static_cast<float>(value));
  // A capacity of 1 leaves room only for the terminator, giving empty text.
  std::size_t len = std::min<std::size_t>(text.size(), capacity - 1);
  std::memcpy(out, text.data(), len);
  out[len] = '\0';
  return true;
}

bool text_to_value(const clap_plugin* plugin, clap_id id, const char* text, double* value) {
  const Instance* self = Instance::from(plugin);
  if (!self || !self->initialised() || !text || !value) return false;
  const auto index = self->shared_ids().index(id);
  // Text that is not valid UTF-8 never reaches the parser.
  if (!index || !valid_utf8(text)) return false;
  const auto parsed = self->product().params()[*index].parse(text);
  if (!parsed) return false;
  *value = *parsed;
  return true;
}

void flush(const clap_plugin* plugin, const clap_input_events* in, const clap_output_events* out) {
  Instance* self = Instance::from(plugin);
  if (!self || !self->initialised()) return;
  // No exception may cross the C callback boundary. A failed flush is logged as plug-in
  // misbehaviour instead.
  try {
    self->flush(in, out);
  } catch (...) {
    self->report(CLAP_LOG_PLUGIN_MISBEHAVING, "parameter flush failed");
  }
}

}  // namespace

// Members follow the field order of clap_plugin_params.
const clap_plugin_params PARAMS_EXTENSION = {count, get_info, get_value, value_to_text, text_to_value, flush};

}  // namespace lattica
