// ombrel-info: loads a built CLAP module through our test host and prints its
// descriptor and parameter list, as a host would see them.
#include <clap/ext/params.h>

#include <cstdio>
#include <string>

#include "testhost/test_host.hpp"

// Exits 2 on wrong usage, 1 when the module, factory or plug-in cannot be had, and 0 otherwise,
// including when the plug-in offers no parameter extension.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: ombrel-info MODULE.clap\n");
    return 2;
  }
  std::string error;
  auto module = testhost::Module::open(argv[1], error);
  if (!module) {
    std::fprintf(stderr, "ombrel-info: %s\n", error.c_str());
    return 1;
  }
  const clap_plugin_factory* factory = module->factory();
  if (!factory || factory->get_plugin_count(factory) == 0) {
    std::fprintf(stderr, "ombrel-info: the module offers no plug-in\n");
    return 1;
  }
  // Only the first descriptor is shown, even when the factory lists several.
  const clap_plugin_descriptor* d = factory->get_plugin_descriptor(factory, 0);
  std::printf("%s %s by %s (%s), CLAP %u.%u.%u\n", d->name, d->version, d->vendor, d->id,
              d->clap_version.major, d->clap_version.minor, d->clap_version.revision);
  std::printf("features:");
  // features is a null-terminated array; a null array prints an empty list.
  for (const char* const* f = d->features; f && *f; ++f) std::printf(" %s", *f);
  std::printf("\n");

  testhost::Host host;
  auto plugin = testhost::Plugin::create(*module, host, d->id);
  if (!plugin || !plugin->init()) {
    std::fprintf(stderr, "ombrel-info: the plug-in could not be created\n");
    return 1;
  }
  const auto* params = plugin->extension<clap_plugin_params>(CLAP_EXT_PARAMS);
  if (!params) {
    std::printf("no parameters offered\n");
    return 0;
  }
  const uint32_t count = params->count(plugin->get());
  std::printf("%u parameters:\n", count);
  std::printf("  %3s  %-14s %10s %10s  %s\n", "id", "name", "min", "max", "default");
  for (uint32_t i = 0; i < count; ++i) {
    clap_param_info info;
    // Indexes the plug-in refuses are skipped, so fewer rows than the announced count may appear.
    if (!params->get_info(plugin->get(), i, &info)) continue;
    // Starts as an empty string so the default column stays blank when the plug-in writes no text.
    char shown[64] = "";
    params->value_to_text(plugin->get(), info.id, info.default_value, shown, sizeof shown);
    // %g prints the range compactly, e.g. 0 and 100 rather than 0.000000 and 100.000000.
    std::printf("  %3u  %-14s %10g %10g  %s%s\n", info.id, info.name, info.min_value, info.max_value, shown,
                (info.flags & CLAP_PARAM_IS_STEPPED) ? "  (stepped)" : "");
  }
  return 0;
}
