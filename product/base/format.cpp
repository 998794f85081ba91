#include "base/format.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/file_time.h"
#include "base/text.h"
#include "base/utf.h"

namespace sm {

namespace {

// Output of one formatting run: stores what fits before the last unit and
// counts everything.
template <class Unit>
struct Sink {
  Unit* buffer;
  size_t room;  // units that may hold text (capacity - 1)
  size_t count = 0;

  void put_unit(Unit unit) {
    if (count < room) buffer[count] = unit;
    count++;
  }
  // Repeats cost nothing beyond the stored part, so a huge width only counts.
  void put_repeated(Unit unit, size_t n) {
    for (size_t i = count; i < room && i - count < n; i++) buffer[i] = unit;
    count += n;
  }
  void put_code_point(uint32_t code_point) {
    if constexpr (sizeof(Unit) == 2) {
      Utf16Encode(buffer, room, count, code_point);
    } else {
      Utf8Encode(buffer, room, count, code_point);
    }
  }
};

enum Flag : unsigned {
  kLeft = 1,
  kPlus = 2,
  kSpace = 4,
  kPrefix = 8,
  kZero = 16,
};

struct Directive {
  unsigned flags = 0;
  size_t width = 0;
  size_t precision = 0;
  bool has_precision = false;
  unsigned int_size = 0;   // 0: not set (read as 32)
  unsigned char_size = 0;  // 0: the conversion's default
};

// A source text for string output: narrow UTF-8 or wide UTF-16.
struct Source {
  const char* narrow = nullptr;
  const char16_t* wide = nullptr;

  size_t length() const { return narrow ? TextLen(narrow) : TextLen(wide); }
  uint32_t next(size_t& pos) const {
    return narrow ? Utf8Decode(narrow, kWholeText, pos) : Utf16Decode(wide, kWholeText, pos);
  }
};

constexpr size_t kMaxField = 0x7FFFFFFF;

template <class Unit>
void put_string(Sink<Unit>& out, const Directive& d, Source source) {
  size_t length = source.length();
  size_t limit = d.has_precision ? d.precision : length;
  if (d.width > limit) limit = d.width;
  size_t padding = d.width > length ? d.width - length : 0;
  size_t written = 0;
  if (!(d.flags & kLeft)) {
    out.put_repeated(' ', padding);
    written = padding;
  }
  size_t pos = 0;
  while (written < limit) {
    uint32_t c = source.next(pos);
    if (!c) break;
    out.put_code_point(c);
    written++;
  }
  if (d.flags & kLeft && written < limit) {
    size_t rest = limit - written;
    out.put_repeated(' ', padding < rest ? padding : rest);
  }
}

// The sign of a signed conversion: '-' for a negative value (which the
// caller negates), else what the '+' or space flag asks for. Unsigned
// conversions have none.
char sign_of(const Directive& d, bool negative) {
  if (negative) return '-';
  if (d.flags & kPlus) return '+';
  if (d.flags & kSpace) return ' ';
  return 0;
}

template <class Unit>
void put_integer(Sink<Unit>& out, const Directive& d, uint64_t value, char sign, unsigned base, bool upper) {
  const char* digit_set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  char digits[64];
  size_t n = 0;
  do {
    digits[n++] = digit_set[value % base];
    value /= base;
  } while (value);

  const char* prefix = "";
  if (d.flags & kPrefix) {
    if (base == 8) prefix = "0";
    if (base == 16) prefix = upper ? "0X" : "0x";
  }
  size_t prefix_length = strlen(prefix);
  size_t zeros = d.precision > n ? d.precision - n : 0;
  size_t used = (sign ? 1 : 0) + (n > d.precision ? n : d.precision) + prefix_length;
  size_t padding = d.width > used ? d.width - used : 0;
  if (d.flags & kZero) {
    if (padding > zeros) zeros = padding;
    padding = 0;
  }
  if (!(d.flags & kLeft)) out.put_repeated(' ', padding);
  if (sign) out.put_unit(static_cast<Unit>(sign));
  for (const char* p = prefix; *p; p++) out.put_unit(static_cast<Unit>(*p));
  out.put_repeated('0', zeros);
  while (n) out.put_unit(static_cast<Unit>(digits[--n]));
  if (d.flags & kLeft) out.put_repeated(' ', padding);
}

void append_hex(char*& p, uint64_t value, int digits, const char* digit_set) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) *p++ = digit_set[value >> shift & 15];
}

void append_decimal(char*& p, uint32_t value, int digits) {
  char reversed[10];
  int n = 0;
  do {
    reversed[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value);
  for (int i = n; i < digits; i++) *p++ = '0';
  while (n) *p++ = reversed[--n];
}

// "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" of a GUID as laid out in memory.
void guid_text(char* p, const void* guid, bool upper) {
  if (!guid) {
    *p = 0;
    return;
  }
  struct {
    uint32_t data1;
    uint16_t data2, data3;
    uint8_t data4[8];
  } g;
  static_assert(sizeof(g) == 16);
  memcpy(&g, guid, 16);
  const char* digit_set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  append_hex(p, g.data1, 8, digit_set);
  *p++ = '-';
  append_hex(p, g.data2, 4, digit_set);
  *p++ = '-';
  append_hex(p, g.data3, 4, digit_set);
  *p++ = '-';
  for (int i = 0; i < 8; i++) {
    if (i == 2) *p++ = '-';
    append_hex(p, g.data4[i], 2, digit_set);
  }
  *p = 0;
}

// "YYYY-MM-DD hh:mm:ss" and, with milliseconds, ".mmm".
void time_text(char* p, uint64_t file_time, bool milliseconds) {
  CalendarTime t = SplitFileTime(file_time);
  append_decimal(p, t.year, 4);
  *p++ = '-';
  append_decimal(p, t.month, 2);
  *p++ = '-';
  append_decimal(p, t.day, 2);
  *p++ = ' ';
  append_decimal(p, t.hour, 2);
  *p++ = ':';
  append_decimal(p, t.minute, 2);
  *p++ = ':';
  append_decimal(p, t.second, 2);
  if (milliseconds) {
    *p++ = '.';
    append_decimal(p, t.millisecond, 3);
  }
  *p = 0;
}

// Reads an integer argument of the directive's size as its own C type.
uint64_t read_integer(va_list* args, unsigned int_size, bool is_signed) {
  if (int_size == 64) return static_cast<uint64_t>(va_arg(*args, long long));
  int raw = va_arg(*args, int);
  switch (int_size) {
    case 8: return is_signed ? static_cast<uint64_t>(static_cast<int8_t>(raw)) : static_cast<uint8_t>(raw);
    case 16: return is_signed ? static_cast<uint64_t>(static_cast<int16_t>(raw)) : static_cast<uint16_t>(raw);
    default: return is_signed ? static_cast<uint64_t>(static_cast<int64_t>(raw)) : static_cast<unsigned>(raw);
  }
}

// Decimal digits of a width or precision, saturated so no count overflows.
template <class Unit>
size_t read_number(const Unit*& p) {
  size_t value = 0;
  while (*p >= '0' && *p <= '9') {
    value = value * 10 + static_cast<size_t>(*p - '0');
    if (value > kMaxField) value = kMaxField;
    p++;
  }
  return value;
}

// ---- reading a directive -------------------------------------------------------

template <class Unit>
unsigned read_flags(const Unit*& p) {
  unsigned flags = 0;
  for (;; p++) {
    switch (*p) {
      case '-': flags |= kLeft; break;
      case '+': flags |= kPlus; break;
      case ' ': flags |= kSpace; break;
      case '#': flags |= kPrefix; break;
      case '0': flags |= kZero; break;
      default: return flags;
    }
  }
}

// A width of '*' comes from an int argument.
template <class Unit>
void read_width(const Unit*& p, va_list* args, Directive& d) {
  if (*p != '*') {
    d.width = read_number(p);
    return;
  }
  p++;
  int width = va_arg(*args, int);
  // A negative width from an argument means left alignment, as in C.
  if (width < 0) {
    d.flags |= kLeft;
    width = width == INT32_MIN ? INT32_MAX : -width;
  }
  d.width = static_cast<size_t>(width);
}

template <class Unit>
void read_precision(const Unit*& p, va_list* args, Directive& d) {
  if (*p != '.') return;
  p++;
  d.has_precision = true;
  if (*p != '*') {
    d.precision = read_number(p);
    return;
  }
  p++;
  int precision = va_arg(*args, int);
  // A negative precision from an argument counts as none, as in C.
  d.precision = precision < 0 ? 0 : static_cast<size_t>(precision);
  d.has_precision = precision >= 0;
}

// The size prefix: I8, I16, I32, I64, h, l, L or ll. False when an I is
// followed by no size; the units after it are then ordinary text.
template <class Unit>
bool read_size(const Unit*& p, Directive& d) {
  if (*p == 'I') {
    p++;
    if (p[0] == '8') {
      d.int_size = d.char_size = 8;
      p += 1;
    } else if (p[0] == '1' && p[1] == '6') {
      d.int_size = d.char_size = 16;
      p += 2;
    } else if (p[0] == '3' && p[1] == '2') {
      d.int_size = d.char_size = 32;
      p += 2;
    } else if (p[0] == '6' && p[1] == '4') {
      d.int_size = 64;
      p += 2;
    } else {
      return false;
    }
  } else if (*p == 'h') {
    p++;
    d.int_size = 16;
    d.char_size = 8;
  } else if (*p == 'l' || *p == 'L') {
    p++;
    if (*p == 'l') {
      p++;
      d.int_size = 64;
    } else {
      d.int_size = 32;
      d.char_size = 16;
    }
  }
  return true;
}

// Everything between the '%' and the conversion unit, with the arguments a
// '*' takes. False as read_size says.
template <class Unit>
bool read_directive(const Unit*& p, va_list* args, Directive& d) {
  d.flags = read_flags(p);
  read_width(p, args, d);
  read_precision(p, args, d);
  return read_size(p, d);
}

// ---- printing one argument -----------------------------------------------------

// The character size of a 'c' or 's' conversion with no size prefix: the
// lower-case letter takes the format's own units, the upper-case the others.
template <class Unit>
unsigned default_char_size(bool lower_case) {
  return lower_case == (sizeof(Unit) == 2) ? 16 : 8;
}

template <class Unit>
void put_signed_argument(Sink<Unit>& out, const Directive& d, va_list* args) {
  // Smaller sizes arrive sign-extended, so one test serves them all.
  uint64_t value = read_integer(args, d.int_size, true);
  bool negative = static_cast<int64_t>(value) < 0;
  put_integer(out, d, negative ? 0 - value : value, sign_of(d, negative), 10, false);
}

template <class Unit>
void put_character_argument(Sink<Unit>& out, const Directive& d, Unit conversion, va_list* args) {
  unsigned size = d.char_size;
  if (!size) {
    if (d.int_size == 64) {
      size = 64;  // keeps a 64-bit argument in step (%I64c, %llc)
    } else if (conversion == 'w') {
      size = 16;
    } else {
      size = default_char_size<Unit>(conversion == 'c');
    }
  }
  uint32_t code_point;
  if (size == 64) {
    uint64_t value = static_cast<uint64_t>(va_arg(*args, long long));
    if (value >> 32) return;
    code_point = static_cast<uint32_t>(value);
  } else {
    code_point = static_cast<uint32_t>(va_arg(*args, int));
    if (size == 8) code_point &= 0xFF;
    if (size == 16) code_point &= 0xFFFF;
  }
  out.put_code_point(code_point);
}

template <class Unit>
void put_string_argument(Sink<Unit>& out, const Directive& d, Unit conversion, va_list* args) {
  unsigned size = d.char_size ? d.char_size : default_char_size<Unit>(conversion == 's');
  Source source;
  if (size == 8) {
    source.narrow = TextOrEmpty(va_arg(*args, const char*));
  } else {
    source.wide = TextOrEmpty(va_arg(*args, const char16_t*));
  }
  put_string(out, d, source);
}

template <class Unit>
void put_guid_argument(Sink<Unit>& out, const Directive& d, Unit conversion, va_list* args) {
  char text[40];
  guid_text(text, va_arg(*args, const void*), conversion == 'R');
  put_string(out, d, Source{text});
}

// %T takes a file time, %t Unix seconds (an int with a size of 32 or less).
template <class Unit>
void put_time_argument(Sink<Unit>& out, const Directive& d, Unit conversion, va_list* args) {
  uint64_t file_time;
  if (conversion == 'T') {
    file_time = static_cast<uint64_t>(va_arg(*args, long long));
  } else {
    int64_t seconds = d.int_size && d.int_size <= 32 ? va_arg(*args, int) : va_arg(*args, long long);
    file_time = (static_cast<uint64_t>(seconds) + 11644473600ull) * 10000000ull;
  }
  char text[40];
  time_text(text, file_time, conversion == 'T');
  put_string(out, d, Source{text});
}

// %n: the units counted so far, stored into a target of the directive's size.
void store_count(const Directive& d, size_t count, va_list* args) {
  void* target = va_arg(*args, void*);
  if (!target) return;
  switch (d.int_size) {
    case 8: *static_cast<signed char*>(target) = static_cast<signed char>(count); break;
    case 16: *static_cast<short*>(target) = static_cast<short>(count); break;
    case 64: *static_cast<long long*>(target) = static_cast<long long>(static_cast<uint32_t>(count)); break;
    default: *static_cast<int*>(target) = static_cast<int>(count); break;
  }
}

template <class Unit>
void put_argument(Sink<Unit>& out, const Directive& d, Unit conversion, va_list* args) {
  switch (conversion) {
    case 'd':
    case 'i': put_signed_argument(out, d, args); break;
    case 'u': put_integer(out, d, read_integer(args, d.int_size, false), 0, 10, false); break;
    case 'o': put_integer(out, d, read_integer(args, d.int_size, false), 0, 8, false); break;
    case 'x':
    case 'X': put_integer(out, d, read_integer(args, d.int_size, false), 0, 16, conversion == 'X'); break;
    case 'p':
    case 'P':
      // One 32-bit value whatever the size prefix says: callers pass
      // 32-bit handles and addresses.
      put_integer(out, d, va_arg(*args, unsigned), 0, 16, conversion == 'P');
      break;
    case 'c':
    case 'w':
    case 'C': put_character_argument(out, d, conversion, args); break;
    case 's':
    case 'S': put_string_argument(out, d, conversion, args); break;
    case 'r':
    case 'R': put_guid_argument(out, d, conversion, args); break;
    case 'T':
    case 't': put_time_argument(out, d, conversion, args); break;
    case 'n': store_count(d, out.count, args); break;
    default: break;  // not a conversion: the directive writes nothing
  }
}

template <class Unit>
size_t format_to(Unit* buffer, size_t capacity, const Unit* format, va_list* args) {
  Sink<Unit> out{buffer, buffer && capacity ? capacity - 1 : 0};
  static constexpr Unit kEmpty[1] = {0};
  const Unit* p = format ? format : kEmpty;
  while (*p) {
    if (*p != '%') {
      out.put_unit(*p++);
      continue;
    }
    p++;
    if (*p == '%') {
      out.put_unit(*p++);
      continue;
    }
    Directive d;
    if (!read_directive(p, args, d)) continue;  // the units after the I are ordinary text
    if (!*p) break;                             // the format ends inside the directive
    put_argument(out, d, *p++, args);
  }
  if (buffer && capacity) buffer[out.count < out.room ? out.count : out.room] = 0;
  return out.count;
}

// Formats from a copy of `args`, so the caller's list stays as it was.
template <class Unit>
size_t format_copied(Unit* buffer, size_t capacity, const Unit* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  size_t n = format_to(buffer, capacity, format, &copy);
  va_end(copy);
  return n;
}

template <class Unit>
Unit* format_allocated(const Unit* format, va_list args, Unit* (*allocate)(void*, size_t), void* context) {
  Unit local[100];
  size_t needed = format_copied(local, 100, format, args);
  Unit* text = needed < SIZE_MAX / sizeof(Unit) ? allocate(context, needed + 1) : nullptr;
  if (text) {
    if (needed < 100) {
      memcpy(text, local, (needed + 1) * sizeof(Unit));
    } else {
      format_copied(text, needed + 1, format, args);
    }
  }
  return text;
}

template <class Unit>
Unit* pool_allocate(void* pool, size_t units) {
  return static_cast<Unit*>(static_cast<ScratchPool*>(pool)->Alloc(units * sizeof(Unit)));
}

char16_t* heap_allocate(void*, size_t units) { return static_cast<char16_t*>(malloc(units * sizeof(char16_t))); }

}  // namespace

size_t FormatTextV(char16_t* buffer, size_t capacity, const char16_t* format, va_list args) {
  return format_copied(buffer, capacity, format, args);
}

size_t FormatText(char16_t* buffer, size_t capacity, const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  size_t n = format_to(buffer, capacity, format, &args);
  va_end(args);
  return n;
}

size_t FormatTextNarrowV(char* buffer, size_t capacity, const char* format, va_list args) {
  return format_copied(buffer, capacity, format, args);
}

size_t FormatTextNarrow(char* buffer, size_t capacity, const char* format, ...) {
  va_list args;
  va_start(args, format);
  size_t n = format_to(buffer, capacity, format, &args);
  va_end(args);
  return n;
}

char16_t* PoolFormatV(ScratchPool* pool, const char16_t* format, va_list args) {
  return format_allocated(format, args, pool_allocate<char16_t>, pool);
}

char16_t* PoolFormat(ScratchPool* pool, const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  char16_t* text = PoolFormatV(pool, format, args);
  va_end(args);
  return text;
}

char* PoolFormatNarrowV(ScratchPool* pool, const char* format, va_list args) {
  return format_allocated(format, args, pool_allocate<char>, pool);
}

char* PoolFormatNarrow(ScratchPool* pool, const char* format, ...) {
  va_list args;
  va_start(args, format);
  char* text = PoolFormatNarrowV(pool, format, args);
  va_end(args);
  return text;
}

char16_t* HeapFormatV(const char16_t* format, va_list args) {
  return format_allocated(format, args, heap_allocate, nullptr);
}

char16_t* HeapFormat(const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  char16_t* text = HeapFormatV(format, args);
  va_end(args);
  return text;
}

}  // namespace sm
