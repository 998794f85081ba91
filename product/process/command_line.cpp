#include "base/text.h"
#include "os/path.h"
#include "process/process_runner.h"

namespace sm {
namespace {

static_assert(FIND_CURRENT_FOLDER == SEARCH_INITIAL_FOLDER &&
              FIND_CURRENT_FOLDER_IF_NESTED == SEARCH_INITIAL_FOLDER_IF_NESTED &&
              FIND_PATH_VARIABLE == SEARCH_PATH_VARIABLE);

// Writes units when it has a buffer; counts them either way, so the same
// rules size the result and then fill it.
struct Writer {
  char16_t* out;
  size_t length;

  void put(char16_t unit, size_t count = 1) {
    for (; count; --count) {
      if (out) out[length] = unit;
      ++length;
    }
  }
};

bool needs_quotes(const char16_t* argument, bool first) {
  if (first || !*argument) return true;
  // The C runtime splits arguments at tabs as well as at spaces.
  for (; *argument; ++argument) {
    if (*argument == u' ' || *argument == u'\t') return true;
  }
  return false;
}

void write_argument(Writer& writer, const char16_t* argument, bool first) {
  const bool quoted = needs_quotes(argument, first);
  if (quoted) writer.put(u'"');
  size_t backslashes = 0;
  for (const char16_t* c = argument;; ++c) {
    if (*c == u'\\') {
      ++backslashes;
      continue;
    }
    if (*c == u'"') {
      writer.put(u'\\', 2 * backslashes + 1);
    } else if (*c == 0 && quoted) {
      writer.put(u'\\', 2 * backslashes);  // so the closing quote stays a quote
    } else {
      writer.put(u'\\', backslashes);
    }
    backslashes = 0;
    if (*c == 0) break;
    writer.put(*c);
  }
  if (quoted) writer.put(u'"');
}

void write_command_line(Writer& writer, const char16_t* const* arguments) {
  for (size_t i = 0; arguments && arguments[i]; ++i) {
    if (i) writer.put(u' ');
    write_argument(writer, arguments[i], i == 0);
  }
  writer.put(0);
}

}  // namespace

char16_t* build_command_line(ScratchPool& pool, const char16_t* const* arguments) {
  Writer count{nullptr, 0};
  write_command_line(count, arguments);
  auto* text = static_cast<char16_t*>(pool.Alloc(count.length * sizeof(char16_t)));
  if (!text) return nullptr;
  Writer fill{text, 0};
  write_command_line(fill, arguments);
  return text;
}

char16_t* find_program(ScratchPool& pool, uint32_t flags, const char16_t* first_folder, const char16_t* path_list,
                       const char16_t* name) {
  return path_search(pool, flags, first_folder, path_list, name);
}

}  // namespace sm
