#include "configure.h"

#include <cstdio>

#include "base/value.h"
#include "cli/errors.h"
#include "cli/exit_codes.h"
#include "cli/file_guard.h"
#include "cli/out_of_memory.h"
#include "cli/paths.h"
#include "lzma_encoder/lzma_alone.h"
#include "pe/icon_file.h"
#include "pe/option_resource.h"
#include "pe/resource_section.h"
#include "pe/version_info.h"
#include "script/script.h"
#include "stub/run_exe_rule.h"
#include "stub/stub_contract.h"
#include "stub_check.h"

namespace sm::packer {

const char kStubSettingsUsage[] =
    "  --option NAME=VALUE     a launcher option (RUN_EXE, USE_STDERR, VERIFY_MEDIA,\n"
    "                          REQUIRE_ADMINISTRATOR); NAME= removes it\n"
    "  --usertext FILE         user text script (UTF-8), checked, stored compressed\n"
    "  --icon FILE.ico         the program's icon, replacing the stub's\n"
    "  --version-info KEY=VALUE  a version string (ProductName, CompanyName, FileDescription,\n"
    "                          LegalCopyright, FileVersion, ProductVersion, ...); KEY= removes it\n";

namespace {

using pe::Resource;
using pe::ResourceId;

constexpr uint16_t kLanguageNeutral = 0;
constexpr uint16_t kLanguageEnglishUs = 0x409;

bool refuse(std::string* why, std::string reason) {
  *why = std::move(reason);
  return false;
}

char16_t lower(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; }

bool is_space(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\r'; }

// Whether the launcher's value parser reads the whole text as a yes/no word
// or a number: it also takes "enabledX" as enabled and "12abc" as 12, which
// a maker surely did not mean.
bool reads_as_value(const std::u16string& value) {
  size_t first = 0, last = value.size();
  while (first < last && is_space(value[first])) ++first;
  while (last > first && is_space(value[last - 1])) --last;
  std::u16string const text = value.substr(first, last - first);
  if (text.empty()) return false;
  uint32_t flags = 0;
  int64_t const number = ParseValue(text.c_str(), text.size(), &flags);
  if ((flags & ~(VALUE_HEX | VALUE_NEGATIVE)) != 0) {
    char16_t word[16];
    FormatValue(word, 16, number, flags, 0);
    std::u16string const canonical = word;
    if (canonical.size() != text.size()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
      if (lower(text[i]) != canonical[i]) return false;
    }
    return true;
  }
  size_t at = text[0] == u'-' || text[0] == u'+' ? 1 : 0;
  bool const hex = (flags & VALUE_HEX) != 0;
  if (hex) at += 2;
  if (at >= text.size()) return false;
  for (; at < text.size(); ++at) {
    char16_t const c = lower(text[at]);
    bool const digit = (c >= u'0' && c <= u'9') || (hex && c >= u'a' && c <= u'f');
    if (!digit) return false;
  }
  return true;
}

void replace(std::vector<Resource>* resources, Resource resource, uint16_t fallback_language) {
  resource.language = pe::remove_resources(resources, resource.type, &resource.name, fallback_language);
  resources->push_back(std::move(resource));
}

bool apply_option(std::vector<Resource>* resources, const std::string& given, const std::string& value,
                  std::string* why) {
  std::string name;
  for (char c : given) {
    bool const allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!allowed) return refuse(why, "option name \"" + given + "\" may hold only letters, digits and '_'");
    name.push_back(c >= 'a' && c <= 'z' ? char(c - 32) : c);
  }
  std::u16string const wide_name(name.begin(), name.end());
  ResourceId const type = ResourceId::Text(kStubOptionType);
  ResourceId const id = ResourceId::Text(wide_name);
  if (value.empty()) {
    pe::remove_resources(resources, type, &id, kLanguageNeutral);
    return true;
  }
  std::u16string text;
  if (!cli::utf16(value, &text)) return refuse(why, "option " + name + ": the value is not UTF-8");
  const StubOption* known = find_stub_option(wide_name.data(), wide_name.size());
  if (known == nullptr) {
    fprintf(stderr, "mkmedia: warning: %s is not an option the launcher reads; it is written as given\n", name.c_str());
  } else if (known->kind == StubOptionKind::kSwitch && !reads_as_value(text)) {
    return refuse(why, "option " + name + " needs a yes/no value (1, 0, true, false, yes, no, on, off, ...), not \"" +
                           value + "\"");
  } else if (known->kind == StubOptionKind::kProgram && !run_exe_stays_inside(text.data(), text.size())) {
    return refuse(why, "option " + name + " needs " + kRunExeRule + "; not \"" + value + "\"");
  }
  replace(resources, pe::option_resource(wide_name, text), kLanguageNeutral);
  return true;
}

bool apply_usertext(std::vector<Resource>* resources, const std::string& path, std::string* why) {
  std::vector<uint8_t> script;
  if (!cli::read_whole(path, &script, why)) return false;
  std::string const text(script.begin(), script.end());
  if (script.empty()) return refuse(why, path + " is empty");
  if (text.find('\0') != std::string::npos)
    return refuse(why, path + " holds a NUL byte, where the launcher stops reading");
  std::u16string wide;
  if (!cli::utf16(text, &wide)) return refuse(why, path + " is not UTF-8 text");
  size_t offset = 0;
  const char16_t* message = nullptr;
  if (!ScriptCheckSyntax(wide.c_str(), wide.size(), &offset, &message)) {
    if (message == nullptr) cli::exit_out_of_memory();
    size_t line = 1;
    for (size_t i = 0; i < offset; ++i) line += wide[i] == u'\n';
    std::string reason;
    for (const char16_t* c = message; *c != 0 && *c != u'\n'; ++c) reason.push_back(char(*c));
    return refuse(why, path + ":" + std::to_string(line) + ": " + reason);
  }
  Resource packed{ResourceId::Text(kStubPackedType), ResourceId::Text(kStubUserTextName), 0, 0, {}};
  if (!lzma_alone_encode(script.data(), script.size(), &packed.data)) return refuse(why, "cannot compress " + path);
  replace(resources, std::move(packed), kLanguageNeutral);
  return true;
}

bool apply_icon(std::vector<Resource>* resources, const std::string& path, std::string* why) {
  std::vector<uint8_t> ico;
  if (!cli::read_whole(path, &ico, why)) return false;
  ResourceId group = ResourceId::Number(1);
  for (Resource const& r : *resources) {
    if (!r.type.is_text() && r.type.number == pe::kTypeGroupIcon) {
      group = r.name;
      break;
    }
  }
  std::vector<Resource> kept = *resources;
  uint16_t const language =
      pe::remove_resources(&kept, ResourceId::Number(pe::kTypeGroupIcon), nullptr, kLanguageEnglishUs);
  pe::remove_resources(&kept, ResourceId::Number(pe::kTypeIcon), nullptr, kLanguageEnglishUs);
  std::string reason;
  if (!pe::icon_resources(ico.data(), ico.size(), group, language, &kept, &reason)) {
    return refuse(why, path + " " + reason);
  }
  *resources = std::move(kept);
  return true;
}

bool apply_version(std::vector<Resource>* resources, const std::vector<std::pair<std::string, std::string>>& pairs,
                   std::string* why) {
  pe::VersionInfo info;
  ResourceId name = ResourceId::Number(1);
  for (Resource const& r : *resources) {
    if (r.type.is_text() || r.type.number != pe::kTypeVersion) continue;
    name = r.name;
    if (!pe::read_version_info(r.data.data(), r.data.size(), &info)) {
      fprintf(stderr, "mkmedia: warning: the stub's version resource is malformed; a new one replaces it\n");
      info = pe::VersionInfo{};
    }
    break;
  }
  for (auto const& [key, value] : pairs) {
    std::u16string wide_key, wide_value;
    if (key.empty() || !cli::utf16(key, &wide_key) || !cli::utf16(value, &wide_value)) {
      return refuse(why, "--version-info needs KEY=VALUE in UTF-8, not \"" + key + "=" + value + "\"");
    }
    uint64_t number = 0;
    bool const numbered = wide_key == u"FileVersion" || wide_key == u"ProductVersion";
    if (numbered && !value.empty() && !pe::parse_version_number(wide_value, &number)) {
      return refuse(why, "--version-info " + key + " needs a version number such as 1.2.3.4, not \"" + value + "\"");
    }
    pe::set_version_string(&info, wide_key, wide_value);
  }
  Resource version{ResourceId::Number(pe::kTypeVersion), name, 0, 0, {}};
  if (!pe::build_version_info(info, &version.data)) {
    return refuse(why,
                  "--version-info: the version strings would not fit a version resource, whose lengths are 16-bit "
                  "fields (at most 64 KiB in all)");
  }
  replace(resources, std::move(version), kLanguageEnglishUs);
  return true;
}

bool write_output(const std::string& output, const std::vector<uint8_t>& bytes, std::string* why) {
  std::string const temporary = cli::temporary_name(output, "tmp");
  cli::remove_on_interrupt(temporary);
  FILE* f = cli::create_temporary_file(temporary, false);
  bool ok = f != nullptr && fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  if (f != nullptr) ok = fclose(f) == 0 && ok;
  if (!ok) *why = "cannot write " + temporary + ": " + cli::system_reason();
  if (ok && !cli::rename_file(temporary, output)) {
    *why = "cannot rename " + temporary + " to " + output + ": " + cli::system_reason();
    ok = false;
  }
  if (!ok) cli::remove_file(temporary);
  cli::forget_on_interrupt(temporary);
  return ok;
}

bool split_pair(const std::string& text, std::pair<std::string, std::string>* out) {
  size_t const eq = text.find('=');
  if (eq == std::string::npos || eq == 0) return false;
  *out = {text.substr(0, eq), text.substr(eq + 1)};
  return true;
}

}  // namespace

std::vector<cli::OptionForm> stub_setting_forms() {
  return {{"--option", nullptr, true},
          {"--usertext", nullptr, true},
          {"--icon", nullptr, true},
          {"--version-info", nullptr, true}};
}

SettingArg take_stub_setting(const cli::Argument& argument, StubSettings* settings, std::string* why) {
  std::pair<std::string, std::string> pair;
  if (argument.is("--usertext")) {
    settings->usertext_path = argument.value;
  } else if (argument.is("--icon")) {
    settings->icon_path = argument.value;
  } else if (!argument.is("--option") && !argument.is("--version-info")) {
    return SettingArg::kNotOne;
  } else if (!split_pair(argument.value, &pair)) {
    *why = std::string(argument.option) + (argument.is("--option") ? " needs NAME=VALUE" : " needs KEY=VALUE") +
           ", not \"" + argument.value + "\"";
    return SettingArg::kBad;
  } else {
    (argument.is("--option") ? settings->options : settings->version).push_back(pair);
  }
  return SettingArg::kTaken;
}

bool configure_stub(const std::string& stub_name, const std::vector<uint8_t>& stub, const StubSettings& settings,
                    std::vector<uint8_t>* out, std::string* why) {
  CheckedStub checked;
  std::string reason;
  if (!check_stub(stub_name, stub, &checked, why)) return false;
  if (!pe::check_rewritable(stub.data(), stub.size(), &checked.layout, &reason)) {
    return refuse(why, stub_name + " " + reason);
  }
  std::vector<Resource>& resources = checked.resources;
  for (auto const& [name, value] : settings.options) {
    if (!apply_option(&resources, name, value, why)) return false;
  }
  if (!settings.usertext_path.empty() && !apply_usertext(&resources, settings.usertext_path, why)) return false;
  if (!settings.icon_path.empty() && !apply_icon(&resources, settings.icon_path, why)) return false;
  if (!settings.version.empty() && !apply_version(&resources, settings.version, why)) return false;
  if (!pe::replace_resources(stub.data(), stub.size(), checked.layout, resources, out, &reason)) {
    return refuse(why, stub_name + " " + reason);
  }
  // What is written must pass what was asked of the input, so that a
  // configured stub is one that pack takes.
  CheckedStub written;
  return check_stub(stub_name + " once configured", *out, &written, why);
}

int run_configure(const std::vector<std::string>& args) {
  auto fail = [](const std::string& message) { return cli::print_problem(message, cli::kExitUsage); };
  if (cli::asks_for_help(args, 1)) {
    printf("usage: mkmedia configure STUB -o OUT [settings]\n%s%s", kStubSettingsUsage, cli::kExitCodesHelp);
    return cli::kExitSuccess;
  }
  std::vector<cli::OptionForm> forms = stub_setting_forms();
  forms.push_back({"--output", "-o", true});
  std::vector<cli::Argument> arguments;
  std::string stub_path, output, why;
  if (!cli::parse_arguments(args, 1, forms, &arguments, &why)) return fail(why);
  StubSettings settings;
  for (cli::Argument const& a : arguments) {
    SettingArg const taken = take_stub_setting(a, &settings, &why);
    if (taken == SettingArg::kBad) return fail(why);
    if (taken == SettingArg::kTaken) continue;
    if (a.is("--output")) {
      output = a.value;
    } else if (stub_path.empty()) {
      stub_path = a.value;
    } else {
      return fail("more than one stub given: " + a.value);
    }
  }
  if (stub_path.empty()) return fail("no stub given");
  if (output.empty()) return fail("no output given (-o OUT)");
  std::vector<std::pair<std::string, cli::PathInfo>> inputs;
  for (std::string const& input : {stub_path, settings.usertext_path, settings.icon_path}) {
    if (input.empty()) continue;
    cli::PathInfo info;
    if (!cli::examine_path(input, true, &info, &why)) return fail("cannot examine " + input + ": " + why);
    inputs.emplace_back(input, info);
  }
  if (!cli::output_allowed(output, "the output", inputs, &why)) return fail(why);
  std::vector<uint8_t> stub, configured;
  if (!cli::read_whole(stub_path, &stub, &why)) return fail(why);
  if (!configure_stub(stub_path, stub, settings, &configured, &why)) return fail(why);
  if (!write_output(output, configured, &why)) return cli::print_problem(why, cli::kExitIncomplete);
  return cli::kExitSuccess;
}

}  // namespace sm::packer
