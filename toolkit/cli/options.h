// The command line of a tool's command: options, each with its value where
// it takes one, and operands, in the order given. Options may stand before,
// between or after the operands; `--` ends them, and `-` alone is an operand.
#pragma once

#include <string>
#include <vector>

namespace sm::cli {

// One option a command takes: its spellings and whether a value follows it.
struct OptionForm {
  const char* name;   // "--output"
  const char* alias;  // "-o", or null
  bool with_value;
};

// One argument: an option, named as its form names it, or an operand.
struct Argument {
  const char* option;  // the form's name; null for an operand
  std::string value;   // the option's value, or the operand
  bool is(const char* name) const;
};

// Reads args[first..] against the forms. False, with the problem ("unknown
// option -x", "option --output needs a value") in *problem, for an argument
// that starts with '-' and names no form, or an option whose value is
// missing.
bool parse_arguments(const std::vector<std::string>& args, size_t first, const std::vector<OptionForm>& forms,
                     std::vector<Argument>* out, std::string* problem);

// Whether the argument is --help or -h; whether args[first..], up to a `--`,
// hold one; whether the arguments are `--version` alone. Tools answer them
// before anything else.
bool is_help(const std::string& arg);
bool asks_for_help(const std::vector<std::string>& args, size_t first);
bool asks_for_version(const std::vector<std::string>& args);

}  // namespace sm::cli
