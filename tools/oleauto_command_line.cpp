#include "oleauto_command_line.h"

namespace probix::oleauto {

std::optional<Options> parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    if (arg == "--help" || arg == "--version") {
      (arg == "--help" ? options.help : options.version) = true;
      return options;
    } else if (arg == "--json") {
      options.json = true;
    } else if (arg == "--load" || arg == "--save") {
      auto file = value();
      if (!file) return std::nullopt;
      (arg == "--load" ? options.load : options.save) = *file;
    } else if (arg == "--set") {
      auto assignment = value();
      if (!assignment) return std::nullopt;
      size_t equals = assignment->find('=');
      if (equals == std::string::npos || equals == 0) return std::nullopt;
      options.sets.emplace_back(assignment->substr(0, equals), assignment->substr(equals + 1));
    } else if (arg.starts_with("--")) {
      return std::nullopt;
    } else if (options.prog_id.empty()) {
      options.prog_id = arg;
    } else {
      options.command.push_back(arg);
    }
  }
  if (options.prog_id.empty()) return std::nullopt;
  if (!options.command.empty()) {
    const std::string& word = options.command[0];
    size_t args = options.command.size() - 1;
    bool ok = (word == "get" && (args == 1 || args == 2)) || (word == "call" && args == 1) ||
              ((word == "list" || word == "dump") && args == 0);
    if (!ok) return std::nullopt;
  }
  return options;
}

}  // namespace probix::oleauto
