// What a launcher stub carries, for both sides of it: the launcher, which
// reads its own resources, and the tools, which write them (mkmedia) and
// report them (mediatool). The build's resource generation
// (cmake/StubContract.cmake) reads the names below from this file.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sm {

// Resource types and names as builds store them, in upper case; the
// platform's lookup ignores case.
inline constexpr char16_t kStubOptionType[] = u"OPTION";
inline constexpr char16_t kStubPackedType[] = u"LZMAFILE";
inline constexpr char16_t kStubUserTextName[] = u"USERTEXT";

enum class StubOptionKind : uint8_t {
  kSwitch,   // a yes/no word or a number: on when ParseValue reads it as nonzero
  kProgram,  // the program to start: a relative path inside the extraction folder
};

struct StubOption {
  const char16_t* name;
  StubOptionKind kind;
  const char16_t* fallback;  // what a missing or empty option reads as
};

// The options a launcher reads. The build reads these lines as they stand:
// one option to a line, in this form.
inline constexpr StubOption kRunExeOption = {u"RUN_EXE", StubOptionKind::kProgram, u"autorun.exe"};
inline constexpr StubOption kUseStderrOption = {u"USE_STDERR", StubOptionKind::kSwitch, u"false"};
inline constexpr StubOption kVerifyMediaOption = {u"VERIFY_MEDIA", StubOptionKind::kSwitch, u"false"};
inline constexpr StubOption kRequireAdministratorOption = {u"REQUIRE_ADMINISTRATOR", StubOptionKind::kSwitch, u"false"};

// All of them, in the order the launcher reads them.
inline constexpr const StubOption* kStubOptions[] = {&kUseStderrOption, &kRequireAdministratorOption, &kRunExeOption,
                                                     &kVerifyMediaOption};

// The option of that name, compared without regard to case (as the lookup
// compares it); null for a name the launcher does not read.
const StubOption* find_stub_option(const char16_t* name, size_t length);

}  // namespace sm
