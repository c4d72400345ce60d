// ombrel-moduleinfo: loads a module's VST3 face with our VST3 test host and
// prints the module's moduleinfo.json (the class list VST3 hosts may read from
// the bundle's Contents/Resources instead of loading the module).
//
//   ombrel-moduleinfo MODULE [-o OUTPUT]
//
// The text is taken from the factory itself, so it always matches the module.
#include <cstdio>
#include <fstream>
#include <string>

#include "vst3host/vst3_host.hpp"

namespace {

using namespace Steinberg;

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char code[8];
      std::snprintf(code, sizeof code, "\\u%04x", c);
      out += code;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Writes the 16 bytes in order as two uppercase hex digits each, giving 32 characters; a byte 0x0A
// becomes "0A".
std::string cid_text(const TUID cid) {
  std::string out;
  char two[3];
  for (int i = 0; i < 16; ++i) {
    std::snprintf(two, sizeof two, "%02X", static_cast<unsigned char>(cid[i]));
    out += two;
  }
  return out;
}

// Builds the JSON text by joining strings. Classes are read only through the second factory
// interface; without it the class list is empty and the version is "".
std::string module_info(IPluginFactory* factory, const std::string& name) {
  PFactoryInfo info{};
  factory->getFactoryInfo(&info);
  IPluginFactory2* f2 = nullptr;
  factory->queryInterface(IPluginFactory2::iid, reinterpret_cast<void**>(&f2));
  std::string version;
  std::string classes;
  for (int32 i = 0; f2 && i < factory->countClasses(); ++i) {
    PClassInfo2 c{};
    // A class whose information cannot be read is left out of the list.
    if (f2->getClassInfo2(i, &c) != kResultOk) continue;
    // The module's version is that of the first class with a non-empty version.
    if (version.empty()) version = c.version;
    std::string subs;
    std::string rest = c.subCategories;
    // Splits on '|': "Fx|Dynamics" gives "Fx", "Dynamics", and an empty field gives [].
    while (!rest.empty()) {
      const std::size_t bar = rest.find('|');
      subs += (subs.empty() ? "" : ", ") + quoted(rest.substr(0, bar));
      rest = bar == std::string::npos ? "" : rest.substr(bar + 1);
    }
    classes += std::string(classes.empty() ? "" : ",\n") + "    {\n" +
               "      \"CID\": " + quoted(cid_text(c.cid)) + ",\n" +
               "      \"Category\": " + quoted(c.category) + ",\n" +
               "      \"Name\": " + quoted(c.name) + ",\n" +
               "      \"Vendor\": " + quoted(c.vendor) + ",\n" +
               "      \"Version\": " + quoted(c.version) + ",\n" +
               "      \"SDKVersion\": " + quoted(c.sdkVersion) + ",\n" +
               "      \"Sub Categories\": [" + subs + "],\n" +
               "      \"Class Flags\": " + std::to_string(c.classFlags) + ",\n" +
               "      \"Cardinality\": " + std::to_string(c.cardinality) + ",\n" +
               "      \"Snapshots\": []\n" +
               "    }";
  }
  // Gives back the reference the successful query added.
  if (f2) f2->release();
  return std::string("{\n") + "  \"Name\": " + quoted(name) + ",\n" + "  \"Version\": " + quoted(version) + ",\n" +
         "  \"Factory Info\": {\n" + "    \"Vendor\": " + quoted(info.vendor) + ",\n" +
         "    \"URL\": " + quoted(info.url) + ",\n" + "    \"E-Mail\": " + quoted(info.email) + ",\n" +
         "    \"Flags\": {\n" +
         "      \"Unicode\": " + ((info.flags & PFactoryInfo::kUnicode) ? "true" : "false") + ",\n" +
         "      \"Classes Discardable\": " + ((info.flags & PFactoryInfo::kClassesDiscardable) ? "true" : "false") +
         ",\n" + "      \"Component Non Discardable\": " +
         ((info.flags & PFactoryInfo::kComponentNonDiscardable) ? "true" : "false") + "\n" + "    }\n" + "  },\n" +
         "  \"Compatibility\": [],\n" + "  \"Classes\": [\n" + classes + "\n  ]\n}\n";
}

}  // namespace

int main(int argc, char** argv) {
  // Takes either just the module path or the path followed by "-o OUTPUT"; any other argument
  // count prints the usage.
  if (argc != 2 && !(argc == 4 && std::string(argv[2]) == "-o")) {
    std::fputs("usage: ombrel-moduleinfo MODULE [-o OUTPUT]\n", stderr);
    return 2;
  }
  std::string error;
  auto module = vst3host::Module::open(argv[1], error);
  if (!module) {
    std::fprintf(stderr, "ombrel-moduleinfo: cannot load \"%s\": %s\n", argv[1], error.c_str());
    return 1;
  }
  // The module's name is the first class's name; if that class cannot be read, the zeroed info
  // leaves the name "".
  PClassInfo first{};
  module->factory()->getClassInfo(0, &first);
  const std::string text = module_info(module->factory(), first.name);
  if (argc == 2) {
    std::fputs(text.c_str(), stdout);
    return 0;
  }
  const std::string target = argv[3];
  // The temporary sits next to the target, so the rename replaces the target in one step and a
  // reader never sees a partly written file.
  const std::string temporary = target + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) {
      std::fprintf(stderr, "ombrel-moduleinfo: cannot write \"%s\"\n", target.c_str());
      std::remove(temporary.c_str());
      return 1;
    }
  }
  // A failed rename also removes the temporary, so no stray file is left next to the target.
  if (std::rename(temporary.c_str(), target.c_str()) != 0) {
    std::fprintf(stderr, "ombrel-moduleinfo: cannot write \"%s\"\n", target.c_str());
    std::remove(temporary.c_str());
    return 1;
  }
  return 0;
}
