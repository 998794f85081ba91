#include "stub_info.h"

#include <cstdio>
#include <iterator>
#include <cstring>
#include <vector>

#include "cli/paths.h"
#include "container/packed_format.h"
#include "os/file.h"
#include "pe/option_resource.h"
#include "pe/resource_section.h"
#include "pe/version_info.h"
#include "script/script.h"
#include "stub/stub_contract.h"
#include "stub/stub_decode.h"

namespace sm {
namespace {

// No launcher comes near this size; a larger file is read only this far.
constexpr uint64_t kMaxStubBytes = 64ull << 20;

// Language codes (as the launcher's `langid`) that the user text is tried with.
const char16_t* const kLanguages[] = {
    u"ENU", u"ENG", u"ENA", u"ENC", u"DEU", u"DES", u"DEA", u"FRA", u"FRB", u"FRC", u"FRS", u"ITA", u"ESP",
    u"ESN", u"ESM", u"PTB", u"PTG", u"NLD", u"NLB", u"SVE", u"NOR", u"NON", u"DAN", u"FIN", u"ISL", u"PLK",
    u"CSY", u"SKY", u"HUN", u"ROM", u"BGR", u"HRV", u"SRL", u"SLV", u"ETI", u"LVI", u"LTH", u"TRK", u"RUS",
    u"UKR", u"ELL", u"HEB", u"ARA", u"JPN", u"KOR", u"CHS", u"CHT", u"THA", u"VIT", u"IND",
};

// A script may loop or grow its words without end; the probe stops it after
// this many commands or at a word this long.
constexpr size_t kCommandBudget = 20000;
constexpr size_t kMaxWord = 16384;

bool read_at(void* context, uint64_t offset, uint8_t* buffer, uint32_t length) {
  uint32_t got = 0;
  return file_read_at(*static_cast<FileHandle*>(context), offset, buffer, length, &got) == kOk && got == length;
}

// The file up to the end of its sections: a media .exe's image is not read.
bool read_carrier(const std::u16string& path, std::vector<uint8_t>* out) {
  FileHandle handle = kInvalidFileHandle;
  if (file_open(&handle, path.c_str(), OPEN_QUERY | OPEN_READ) != kOk) return false;
  uint64_t size = 0;
  bool ok = file_get_size(handle, &size) == kOk;
  if (ok) {
    uint8_t prefix[4096];
    uint32_t const prefix_length = uint32_t(size < sizeof prefix ? size : sizeof prefix);
    ok = read_at(&handle, 0, prefix, prefix_length);
    CarrierInfo carrier;
    if (ok) packed_carrier_scan(prefix, prefix_length, size, read_at, &handle, &carrier);
    // Only an executable carries stub settings; a bare image is not read in.
    ok = ok && carrier.kind == CarrierKind::kPe;
    uint64_t const wanted = carrier.carrier_end < size ? carrier.carrier_end : size;
    out->resize(size_t(wanted < kMaxStubBytes ? wanted : kMaxStubBytes));
    ok = ok && read_at(&handle, 0, out->data(), uint32_t(out->size()));
  }
  handle_close(handle);
  return ok;
}

// The user text as the launcher decodes it; false where it would find none.
bool unpack_user_text(const std::vector<uint8_t>& packed, std::vector<uint8_t>* text) {
  ScratchPool pool;
  uint32_t length = 0;
  const uint8_t* data = decode_lzmafile(&pool, packed.data(), uint32_t(packed.size()), &length);
  if (data != nullptr) text->assign(data, data + length);
  pool.ReleaseAll();
  return data != nullptr;
}

// Counts the texts a run sets.
class TextCounter final : public CommandHandler {
 public:
  void Execute(ScriptInterpreter*) override { ++count; }
  size_t count = 0;
};

// A command that runs only while the shared budget lasts and its words are
// of a sensible length.
class Budgeted final : public CommandHandler {
 public:
  Budgeted(CommandHandler* inner, size_t* left) : inner_(inner), left_(left) {}
  void Execute(ScriptInterpreter* in) override {
    bool too_long = false;
    for (size_t i = 0; i < in->ArgCount(); ++i) too_long = too_long || in->ArgLength(i) > kMaxWord;
    if (*left_ == 0 || too_long) {
      in->Exit(-1);
      return;
    }
    --*left_;
    inner_->Execute(in);
  }

 private:
  CommandHandler* inner_;
  size_t* left_;
};

// Whether the script sets any text when `langid` is `language`.
bool sets_texts(const std::u16string& script, const char16_t* language) {
  char16_t variable[16] = u"langid=";
  for (size_t i = 0; language[i] != 0 && i < 8; ++i) variable[7 + i] = language[i];
  const char16_t* const variables[] = {variable, nullptr};
  ScriptInterpreter* in = ScriptCreate(nullptr, variables);
  if (in == nullptr) return false;
  size_t left = kCommandBudget;
  TextCounter texts;
  std::vector<Budgeted> handlers;
  handlers.reserve(ScriptBuiltinCount() + 1);
  for (size_t i = 0; i < ScriptBuiltinCount(); ++i) {
    handlers.emplace_back(ScriptBuiltins()[i].handler, &left);
    in->AddCommand(ScriptBuiltins()[i].name, &handlers.back());
  }
  handlers.emplace_back(&texts, &left);
  in->AddCommand(u"text", &handlers.back());
  in->Run(script.c_str(), script.size());
  in->Free();
  return texts.count != 0;
}

void print_user_text(const std::vector<pe::Resource>& resources) {
  const pe::Resource* packed =
      pe::find_resource(resources, pe::ResourceId::Text(kStubPackedType), pe::ResourceId::Text(kStubUserTextName));
  std::vector<uint8_t> text;
  if (packed == nullptr) {
    printf("user text: none\n");
    return;
  }
  if (!unpack_user_text(packed->data, &text)) {
    printf("user text: damaged, the launcher ignores it (%zu bytes)\n", packed->data.size());
    return;
  }
  text.resize(strnlen(reinterpret_cast<const char*>(text.data()), text.size()));
  std::u16string script(text.size() + 1, u'\0');
  script.resize(Utf8ToWide(script.data(), script.size(), reinterpret_cast<const char*>(text.data()), text.size()));
  std::string languages;
  size_t served = 0;
  for (const char16_t* language : kLanguages) {
    if (!sets_texts(script, language)) continue;
    if (served++ != 0) languages += ' ';
    languages += cli::utf8(language);
  }
  printf("user text: %zu bytes (%zu stored)\n", text.size(), packed->data.size());
  if (served == std::size(kLanguages)) {
    printf("  languages: every language\n");
  } else {
    printf("  languages: %s\n", served == 0 ? "none of the common ones" : languages.c_str());
  }
}

void print_version(const std::vector<pe::Resource>& resources) {
  for (pe::Resource const& r : resources) {
    if (r.type.is_text() || r.type.number != pe::kTypeVersion) continue;
    pe::VersionInfo info;
    if (!pe::read_version_info(r.data.data(), r.data.size(), &info)) {
      printf("version: malformed\n");
      return;
    }
    printf("version:\n");
    for (auto const& [key, value] : info.strings)
      printf("  %s = %s\n", cli::utf8(key).c_str(), cli::utf8(value).c_str());
    return;
  }
  printf("version: none\n");
}

}  // namespace

StubSettings print_stub_settings(const std::u16string& path, std::string* why, const std::string& heading) {
  std::vector<uint8_t> file;
  pe::Layout layout;
  std::vector<pe::Resource> resources;
  if (!read_carrier(path, &file) || !pe::read_layout(file.data(), file.size(), &layout, why)) {
    return StubSettings::kNotPe;
  }
  fputs(heading.c_str(), stdout);
  if (!pe::read_resources(file.data(), file.size(), layout, &resources, why)) {
    printf("resources: unreadable\n");
    return StubSettings::kUnreadable;
  }
  std::vector<const pe::Resource*> options;
  for (pe::Resource const& r : resources) {
    if (pe::same_id(r.type, pe::ResourceId::Text(kStubOptionType)) && r.name.is_text()) options.push_back(&r);
  }
  printf("options:%s\n", options.empty() ? " none" : "");
  for (const pe::Resource* r : options) {
    printf("  %s = %s\n", cli::utf8(r->name.text).c_str(), cli::utf8(pe::option_text(r->data)).c_str());
  }
  print_user_text(resources);
  print_version(resources);
  return StubSettings::kShown;
}

}  // namespace sm
