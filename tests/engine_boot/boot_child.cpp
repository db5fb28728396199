// Boots the engine once, as SDL_main does, with this program's arguments after
// its own name as the engine's argument vector; then, when $RENHOST_BOOT_STATE
// names a file, writes there what the boot derived and configured.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "engine_boot/engine_boot.h"

namespace {

// wchar_t is UTF-32 here; surrogate escapes stand for the undecodable bytes.
nlohmann::json text(const wchar_t* w) {
  if (!w) return nullptr;
  std::string out;
  for (; *w; ++w) {
    auto c = static_cast<std::uint32_t>(*w);
    if (c >= 0xDC80 && c <= 0xDCFF) {
      out += static_cast<char>(c - 0xDC00);
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

nlohmann::json list(const PyWideStringList& l) {
  auto out = nlohmann::json::array();
  for (Py_ssize_t i = 0; i < l.length; ++i) out.push_back(text(l.items[i]));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  int status = engine_main(argc - 1, argv + 1);

  if (const char* out = std::getenv("RENHOST_BOOT_STATE"); out && *out) {
    const PyConfig& c = engine_boot::config();
    nlohmann::json state = {
        {"status", status},
        {"base_dir", engine_boot::base_dir() ? nlohmann::json(engine_boot::base_dir()) : nlohmann::json()},
        {"script_path", engine_boot::script_path() ? nlohmann::json(engine_boot::script_path()) : nlohmann::json()},
        {"home_found", engine_boot::home_found()},
        {"script_found", engine_boot::script_found()},
        {"program_name", text(c.program_name)},
        {"home", text(c.home)},
        {"prefix", text(c.prefix)},
        {"exec_prefix", text(c.exec_prefix)},
        {"one_home_string", c.home && c.home == c.prefix && c.home == c.exec_prefix},
        {"module_search_paths_set", c.module_search_paths_set},
        {"module_search_paths", list(c.module_search_paths)},
        {"argv", list(c.argv)},
        {"parse_argv", c.parse_argv},
        {"install_signal_handlers", c.install_signal_handlers},
        {"user_site_directory", c.user_site_directory},
        {"isolated", c.isolated},
        {"use_environment", c.use_environment},
        {"site_import", c.site_import},
    };
    std::ofstream(out) << state.dump(1);
  }
  return status;
}
