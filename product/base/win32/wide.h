// Wide text: portable code's char16_t and the Windows interfaces' wchar_t are
// both UTF-16 here, so one is read as the other without conversion.
#pragma once

static_assert(sizeof(wchar_t) == sizeof(char16_t), "wide text is UTF-16");

namespace sm {

inline wchar_t* wide(char16_t* text) { return reinterpret_cast<wchar_t*>(text); }
inline const wchar_t* wide(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }

inline char16_t* from_wide(wchar_t* text) { return reinterpret_cast<char16_t*>(text); }
inline const char16_t* from_wide(const wchar_t* text) { return reinterpret_cast<const char16_t*>(text); }
inline char16_t** from_wide(wchar_t** texts) { return reinterpret_cast<char16_t**>(texts); }

}  // namespace sm
