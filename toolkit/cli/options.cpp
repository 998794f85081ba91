#include "cli/options.h"

#include <cstring>

namespace sm::cli {

bool Argument::is(const char* name) const { return option != nullptr && strcmp(option, name) == 0; }

bool parse_arguments(const std::vector<std::string>& args, size_t first, const std::vector<OptionForm>& forms,
                     std::vector<Argument>* out, std::string* problem) {
  out->clear();
  bool options_ended = false;
  for (size_t i = first; i < args.size(); ++i) {
    std::string const& arg = args[i];
    if (options_ended || arg.size() < 2 || arg[0] != '-') {
      out->push_back({nullptr, arg});
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    const OptionForm* form = nullptr;
    for (OptionForm const& candidate : forms) {
      if (arg == candidate.name || (candidate.alias != nullptr && arg == candidate.alias)) form = &candidate;
    }
    if (form == nullptr) {
      *problem = "unknown option " + arg;
      return false;
    }
    if (!form->with_value) {
      out->push_back({form->name, {}});
    } else if (i + 1 < args.size()) {
      out->push_back({form->name, args[++i]});
    } else {
      *problem = "option " + arg + " needs a value";
      return false;
    }
  }
  return true;
}

bool is_help(const std::string& arg) { return arg == "--help" || arg == "-h"; }

bool asks_for_help(const std::vector<std::string>& args, size_t first) {
  for (size_t i = first; i < args.size() && args[i] != "--"; ++i) {
    if (is_help(args[i])) return true;
  }
  return false;
}

bool asks_for_version(const std::vector<std::string>& args) { return args.size() == 1 && args[0] == "--version"; }

}  // namespace sm::cli
