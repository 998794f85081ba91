// The SCF interpreter: tokenizer and evaluator, frames and variable scopes,
// command dispatch and procedures.
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/format.h"
#include "base/pool.h"
#include "base/text.h"
#include "script/script.h"
#include "script/word.h"

namespace sm {
namespace {

// Nested evaluations (command substitutions, bodies, procedure calls) each
// take native stack; a script that recurses without end stops here with an
// error instead of overflowing the stack.
constexpr unsigned kMaxNesting = 200;

// The messages containing %s are filled by ErrF with the command name.
constexpr char16_t kMsgOpenBrace[] = u"ERROR SCF: Unmatched open brace.\n";
constexpr char16_t kMsgCloseBrace[] = u"ERROR SCF: Unmatched close brace.\n";
constexpr char16_t kMsgUnknown[] = u"ERROR SCF: Unknown command \"%s\".\n";
constexpr char16_t kMsgTooFew[] = u"ERROR SCF: Too few arguments specified for %s command.\n";
constexpr char16_t kMsgTooMany[] = u"ERROR SCF: Too many arguments specified for %s command.\n";
constexpr char16_t kMsgNesting[] = u"ERROR SCF: Nesting too deep.\n";

// Grows a capacity by a quarter plus `extra`; for example, count 8 with extra 5 gives 15, and
// count 0 gives just `extra`.
size_t grow(size_t count, size_t extra) { return count + count / 4 + extra; }

// '\n' is not blank because it ends a command; 0xFEFF is the Unicode byte order mark.
bool is_blank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == 0xFEFF; }
bool is_name_char(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_';
}
// Unlike is_name_char, this excludes '_'. A plain run in read_word therefore stops before '_', and
// "a_b" is appended as the two pieces "a" and "_b".
bool is_alnum(char16_t c) { return c != u'_' && is_name_char(c); }

// A name of one to three digits without a leading zero (or "0") is a
// positional argument; returns its number or -1.
int positional_index(const char16_t* name, size_t n) {
  // For example, "0" gives 0, "12" gives 12, while "012" and "1234" give -1.
  if (n == 0 || n > 3 || (n > 1 && name[0] == u'0')) return -1;
  int value = 0;
  for (size_t i = 0; i < n; ++i) {
    if (name[i] < u'0' || name[i] > u'9') return -1;
    value = value * 10 + (name[i] - u'0');
  }
  return value;
}

// One frame per Run, linked to the frame that started it. `words` is a stack where the current
// command spans [base, top), `scope_start` is the first variable of this run, and `capture`, when
// set, collects the output.
struct ScriptFrame {
  ScriptFrame* caller = nullptr;
  size_t scope_start = 0;
  size_t base = 0;
  size_t top = 0;
  size_t capacity = 0;
  ScriptWord* words = nullptr;
  ScriptWord* capture = nullptr;
};

// Both texts are owned heap copies, freed when the variable is replaced, when its run ends, or by
// Free.
struct Variable {
  char16_t* name;
  char16_t* value;  // may be null
};

// The name pointer is stored as given, not copied, so it must outlive the interpreter.
struct Command {
  const char16_t* name;
  CommandHandler* handler;
};

class Interpreter final : public ScriptInterpreter {
 public:
  explicit Interpreter(ScriptHost* host) : host_(host) {}

  // Reads without running any command, for a syntax check.
  void set_check_only() { check_only_ = true; }
  // Points into the text given to ScriptCheckSyntax. It is set only by fail_at.
  const char16_t* error_at() const { return error_at_; }
  const char16_t* error_message() const { return error_message_; }

  void Free() override;
  void Out(const char16_t* text) override { OutN(text, TextLen(text)); }
  void OutN(const char16_t* text, size_t length) override;
  void OutF(const char16_t* format, ...) override;
  void Err(const char16_t* text) override {
    if (host_) host_->Err(text ? text : u"");
  }
  void ErrF(const char16_t* format, ...) override;
  void AddCommand(const char16_t* name, CommandHandler* handler) override;
  bool CheckArgs(size_t min, size_t max) override;
  size_t ArgCount() override { return current_->top - current_->base; }
  // word_text may turn a viewed word into an owned, terminated copy, so this call can allocate.
  const char16_t* ArgText(size_t index) override {
    return index < ArgCount() ? word_text(&current_->words[current_->base + index]) : nullptr;
  }
  // The returned text may be unterminated; use it together with ArgLength.
  const char16_t* ArgData(size_t index) override {
    return index < ArgCount() ? word_data(&current_->words[current_->base + index]) : nullptr;
  }
  size_t ArgLength(size_t index) override {
    return index < ArgCount() ? current_->words[current_->base + index].length : 0;
  }
  const char16_t* GetVar(const char16_t* name) override { return GetVarN(name, TextLen(name)); }
  void SetVar(const char16_t* name, const char16_t* value) override { SetVarN(name, kWholeText, value, kWholeText); }
  void SetVarN(const char16_t* name, size_t name_length, const char16_t* value, size_t value_length) override;
  // Only sets the flag; the reading and dispatch loops check it and stop.
  void Exit(int32_t code) override {
    exit_flag_ = true;
    exit_code_ = code;
  }
  bool ExitState(int32_t* code) override {
    if (code) *code = exit_code_;
    return exit_flag_;
  }
  // Runs in the current frame without a new variable scope, unlike Run.
  void Eval(const char16_t* text, size_t length) override { evaluate(text, length, nullptr); }
  int32_t Run(const char16_t* text, size_t length) override;

  // Public so that ScriptEvalCapture can pass its own capture word.
  void evaluate(const char16_t* text, size_t length, ScriptWord* capture);

 private:
  // The destructor is private, so only Free destroys an interpreter, which pairs it with the
  // nothrow placement allocation.
  ~Interpreter() = default;

  const char16_t* GetVarN(const char16_t* name, size_t n);
  bool push_word(ScriptFrame* frame);
  void pop_words(ScriptFrame* frame, size_t keep);
  void read_command(const char16_t* text, size_t length, size_t* pos);
  void read_word(const char16_t* text, size_t length, size_t* pos);
  bool scan_group(const char16_t* text, size_t length, size_t open, size_t* close);
  void dispatch();
  CommandHandler* find_command(const char16_t* name, size_t n) const;
  // Does not set `error_at_`, so errors reported this way do not make a syntax check fail.
  void fail(const char16_t* message) {
    Err(message);
    Exit(-1);
  }
  void fail_at(const char16_t* at, const char16_t* message) {
    error_at_ = at;
    error_message_ = message;
    fail(message);
  }

  ScriptHost* host_;
  // Used as a stack: the newest variables are at the end, and each run pops its own variables on
  // return.
  Variable* vars_ = nullptr;
  size_t var_count_ = 0;
  size_t var_capacity_ = 0;
  Command* commands_ = nullptr;
  size_t command_count_ = 0;
  size_t command_capacity_ = 0;
  ScriptFrame root_;
  // Points at the innermost running frame. Each Run sets it to a frame on the native stack and
  // restores it afterwards.
  ScriptFrame* current_ = &root_;
  bool exit_flag_ = false;
  int32_t exit_code_ = 0;
  // Counts active evaluate calls against kMaxNesting.
  unsigned nesting_ = 0;
  bool check_only_ = false;
  const char16_t* error_at_ = nullptr;
  const char16_t* error_message_ = nullptr;
};

void free_frame_words(ScriptFrame* frame) {
  // Frees every word up to `top`, then the array itself.
  for (size_t i = 0; i < frame->top; ++i) word_free(&frame->words[i]);
  free(frame->words);
  frame->words = nullptr;
  frame->top = frame->capacity = 0;
}

void Interpreter::Free() {
  // Handlers are not freed here because the interpreter does not own them.
  for (size_t i = 0; i < var_count_; ++i) {
    free(vars_[i].name);
    free(vars_[i].value);
  }
  free(vars_);
  free(commands_);
  free_frame_words(&root_);
  this->~Interpreter();
  ::operator delete(this, std::nothrow);
}

void Interpreter::OutN(const char16_t* text, size_t length) {
  if (!text) length = 0;
  // Output goes to the innermost capture found along the caller chain. Output from a procedure run
  // inside `${...}` is therefore captured too.
  for (ScriptFrame* frame = current_; frame; frame = frame->caller) {
    if (frame->capture) {
      word_append(frame->capture, text, length, false);
      return;
    }
  }
  if (!host_) return;
  // The host takes terminated texts; a counted piece is copied first.
  if (length == 0) {
    host_->Out(u"");
    return;
  }
  // If the copy cannot be allocated, the output is dropped.
  char16_t* copy = HeapDup(text, length);
  if (copy) {
    host_->Out(copy);
    free(copy);
  }
}

void Interpreter::OutF(const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  ScratchPool pool;
  const char16_t* text = PoolFormatV(&pool, format, args);
  va_end(args);
  if (text) Out(text);
  // The formatted text lives in the pool until this release, which comes after Out has used it.
  pool.ReleaseAll();
}

void Interpreter::ErrF(const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  char16_t* text = HeapFormatV(format, args);
  va_end(args);
  if (text) {
    Err(text);
    free(text);
  }
}

void Interpreter::AddCommand(const char16_t* name, CommandHandler* handler) {
  if (command_count_ == command_capacity_) {
    size_t capacity = grow(command_count_, 5);
    auto* grown = static_cast<Command*>(realloc(commands_, capacity * sizeof(Command)));
    // If the array cannot grow, the command is dropped without a report.
    if (!grown) return;
    commands_ = grown;
    command_capacity_ = capacity;
  }
  commands_[command_count_++] = Command{name, handler};
}

bool Interpreter::CheckArgs(size_t min, size_t max) {
  size_t count = ArgCount();
  if (count >= min && count <= max) return true;
  // The command name is word 0. For example, a bare `set` reports "Too few arguments specified for
  // set command."
  ErrF(count < min ? kMsgTooFew : kMsgTooMany, count ? ArgText(0) : u"");
  Exit(-1);
  return false;
}

const char16_t* Interpreter::GetVarN(const char16_t* name, size_t n) {
  int position = positional_index(name, n);
  if (position >= 0) {
    // Word n of the command that started the current run.
    ScriptFrame* caller = current_->caller;
    if (!caller) return nullptr;
    size_t index = caller->base + static_cast<size_t>(position);
    if (index >= caller->top) return nullptr;
    return word_text(&caller->words[index]);
  }
  // All scopes are searched from the newest variable down, so an inner run's variable hides an
  // outer one with the same name.
  for (size_t i = var_count_; i-- > 0;) {
    if (TextCompareAscii(vars_[i].name, kWholeText, name, n) == 0) return vars_[i].value;
  }
  return nullptr;
}

void Interpreter::SetVarN(const char16_t* name, size_t name_length, const char16_t* value, size_t value_length) {
  if (name_length == kWholeText) name_length = TextLen(name);
  if (value_length == kWholeText) value_length = TextLen(value);
  // Copy first, so that running out of memory leaves the old variable alone.
  char16_t* value_copy = nullptr;
  if (value) {
    value_copy = HeapDup(value, value_length);
    if (!value_copy) return;
  }
  char16_t* kept_name = nullptr;
  // Only the current run's scope is searched. Setting a name that belongs to an outer run creates
  // a new variable that hides it until this run ends.
  for (size_t i = current_->scope_start; i < var_count_; ++i) {
    if (TextCompareAscii(vars_[i].name, kWholeText, name, name_length) == 0) {
      kept_name = vars_[i].name;
      free(vars_[i].value);
      // The found entry is removed while keeping the others in order; it is re-added at the end
      // with its old name buffer.
      memmove(&vars_[i], &vars_[i + 1], (var_count_ - i - 1) * sizeof(Variable));
      --var_count_;
      break;
    }
  }
  if (!kept_name) {
    kept_name = HeapDup(name, name_length);
    if (!kept_name) {
      free(value_copy);
      return;
    }
  }
  if (var_count_ == var_capacity_) {
    size_t capacity = grow(var_count_, 5);
    auto* grown = static_cast<Variable*>(realloc(vars_, capacity * sizeof(Variable)));
    if (!grown) {
      free(kept_name);
      free(value_copy);
      return;
    }
    vars_ = grown;
    var_capacity_ = capacity;
  }
  vars_[var_count_++] = Variable{kept_name, value_copy};
}

int32_t Interpreter::Run(const char16_t* text, size_t length) {
  // The frame lives on the native stack, and its words and variables are released before this
  // function returns.
  ScriptFrame frame;
  frame.caller = current_;
  frame.scope_start = var_count_;
  current_ = &frame;
  evaluate(text, length, nullptr);
  // Pops every variable created during this run.
  while (var_count_ > frame.scope_start) {
    --var_count_;
    free(vars_[var_count_].name);
    free(vars_[var_count_].value);
  }
  current_ = frame.caller;
  free_frame_words(&frame);
  int32_t result = exit_code_;
  // Clearing the flag means `exit` ends only this run; the caller gets the code as the return
  // value.
  exit_flag_ = false;
  exit_code_ = 0;
  return result;
}

bool Interpreter::push_word(ScriptFrame* frame) {
  if (frame->top == frame->capacity) {
    size_t capacity = grow(frame->top, 4);
    // Growing the array moves it, so pointers into `words` must not be held across a push; indices
    // are used instead.
    auto* grown = static_cast<ScriptWord*>(realloc(frame->words, capacity * sizeof(ScriptWord)));
    if (!grown) return false;
    frame->words = grown;
    frame->capacity = capacity;
  }
  frame->words[frame->top++] = ScriptWord{};
  return true;
}

void Interpreter::pop_words(ScriptFrame* frame, size_t keep) {
  while (frame->top > keep) word_free(&frame->words[--frame->top]);
}

void Interpreter::evaluate(const char16_t* text, size_t length, ScriptWord* capture) {
  if (!text) length = 0;
  if (length == kWholeText) length = TextLen(text);
  ScriptFrame* frame = current_;
  size_t saved_base = frame->base;
  ScriptWord* saved_capture = frame->capture;
  size_t start = frame->top;
  // Moving `base` to `top` stacks the nested command's words above the enclosing command's words
  // without disturbing them. Both are restored at the end.
  frame->base = start;
  if (capture) frame->capture = capture;

  // fail_at sets the exit flag, so the loop below does not run. The counter is still decremented
  // at the end.
  if (++nesting_ > kMaxNesting && !exit_flag_) fail_at(text, kMsgNesting);
  size_t pos = 0;
  while (!exit_flag_ && pos < length) {
    char16_t c = text[pos];
    if (is_blank(c) || c == u'\n') {
      ++pos;
    } else if (c == u'#') {
      while (pos < length && text[pos] != u'\n') ++pos;
      if (pos < length) ++pos;
    } else {
      read_command(text, length, &pos);
      // In check-only mode commands are read but never run, so only reading errors show up.
      if (!exit_flag_ && !check_only_) dispatch();
      // The command's words are released after each command, so the word stack does not grow
      // across a script.
      pop_words(frame, start);
    }
  }
  --nesting_;

  pop_words(frame, start);
  frame->base = saved_base;
  frame->capture = saved_capture;
}

void Interpreter::read_command(const char16_t* text, size_t length, size_t* pos) {
  size_t i = *pos;
  // Reads words until a line break or ';', which are consumed here, or until the text ends.
  while (i < length && !exit_flag_) {
    char16_t c = text[i];
    if (is_blank(c)) {
      ++i;
      continue;
    }
    if (c == u'\n' || c == u';') {
      ++i;
      break;
    }
    if (c == u'$' && i + 1 < length) {
      // A '$' before a blank or a line break continues the command.
      char16_t d = text[i + 1];
      if (d == u' ' || d == u'\t' || d == 0xFEFF || d == u'\n') {
        i += 2;
        continue;
      }
      if (d == u'\r' && i + 2 < length && text[i + 2] == u'\n') {
        i += 3;
        continue;
      }
    }
    if (!push_word(current_)) {
      // If a word slot cannot be allocated, one character is skipped and reading goes on.
      ++i;
      continue;
    }
    read_word(text, length, &i);
  }
  *pos = i;
}

bool Interpreter::scan_group(const char16_t* text, size_t length, size_t open, size_t* close) {
  size_t depth = 0;
  // Counts every brace in the text, with no escaping. For example, in "{a{b}c}" the match is the
  // last brace.
  for (size_t i = open; i < length; ++i) {
    if (text[i] == u'{') {
      ++depth;
    } else if (text[i] == u'}' && --depth == 0) {
      *close = i;
      return true;
    }
  }
  // Reports the position of the opening brace.
  fail_at(text + open, kMsgOpenBrace);
  return false;
}

void Interpreter::read_word(const char16_t* text, size_t length, size_t* pos) {
  ScriptFrame* frame = current_;
  size_t index = frame->top - 1;  // the word stack may move; keep the index
  size_t i = *pos;
  // The word is looked up by index on every append because reading nested substitutions can move
  // the word array.
  auto append = [&](const char16_t* piece, size_t n, bool may_view) {
    word_append(&frame->words[index], piece, n, may_view);
  };
  while (i < length && !exit_flag_) {
    char16_t c = text[i];
    if (is_blank(c) || c == u'\n' || c == u';') break;
    if (c == u'{') {
      size_t close;
      if (!scan_group(text, length, i, &close)) break;
      // A braced group is taken literally, without its outer braces, and only viewed rather than
      // copied.
      append(text + i + 1, close - i - 1, true);
      i = close + 1;
      continue;
    }
    if (c == u'}') {
      fail_at(text + i, kMsgCloseBrace);
      break;
    }
    if (c != u'$') {
      size_t end = i + 1;
      while (end < length && is_alnum(text[end])) ++end;
      append(text + i, end - i, true);
      i = end;
      continue;
    }
    // '$' forms.
    char16_t d = i + 1 < length ? text[i + 1] : 0;
    // Inside a word, '$' before a line break is dropped together with the break, and the word goes
    // on.
    if (d == u'\n' && i + 1 < length) {
      i += 2;
    } else if (d == u'\r' && i + 2 < length && text[i + 2] == u'\n') {
      i += 3;
    } else if (d == u'(' && i + 1 < length) {
      append(u"{", 1, false);
      i += 2;
    } else if (d == u')' && i + 1 < length) {
      append(u"}", 1, false);
      i += 2;
    } else if (d == u'-' && i + 2 < length && text[i + 2] == u'{' &&
               ((i + 4 < length && text[i + 3] == u'\n') ||
                (i + 5 < length && text[i + 3] == u'\r' && text[i + 4] == u'\n'))) {
      // $-{ and a line break: the group without its first line break.
      size_t close;
      if (!scan_group(text, length, i + 2, &close)) break;
      size_t from = i + (text[i + 3] == u'\n' ? 4 : 5);
      if (from < close) append(text + from, close - from, true);
      else append(text + from, 0, true);
      i = close + 1;
    } else if (d == u'{' && i + 1 < length) {
      size_t close;
      if (!scan_group(text, length, i + 1, &close)) break;
      ScriptWord captured;
      evaluate(text + i + 2, close - i - 2, &captured);
      append(word_data(&captured), captured.length, false);
      word_free(&captured);
      i = close + 1;
    } else {
      // `$name` substitutes the variable's value. A '$' not followed by a name character adds
      // nothing, so in "$!" the '$' is dropped and "!" is read next.
      size_t end = i + 1;
      while (end < length && is_name_char(text[end])) ++end;
      // Variable values are copied: a later substitution of the same
      // command may replace the variable and free its text.
      const char16_t* value = end > i + 1 ? GetVarN(text + i + 1, end - i - 1) : nullptr;
      if (value) append(value, TextLen(value), false);
      i = end;
    }
  }
  *pos = i;
}

CommandHandler* Interpreter::find_command(const char16_t* name, size_t n) const {
  // Searched newest first, so a later registration with the same name takes precedence.
  for (size_t i = command_count_; i-- > 0;) {
    if (TextCompareAscii(commands_[i].name, kWholeText, name, n) == 0) return commands_[i].handler;
  }
  return nullptr;
}

void Interpreter::dispatch() {
  ScriptFrame* frame = current_;
  size_t saved_base = frame->base;
  size_t index = 0;
  // Loops only when a handler sets next_word_index, which chains a further command within the same
  // words.
  while (!exit_flag_ && index < frame->top - frame->base) {
    frame->base += index;
    next_word_index = -1;
    const char16_t* name = ArgText(0);
    size_t name_length = ArgLength(0);
    if (CommandHandler* handler = find_command(name, name_length)) {
      // Remembers the count so that commands registered by the handler can be discarded when it
      // returns.
      size_t commands = command_count_;
      handler->Execute(this);
      // Commands registered while a command runs end with it.
      if (command_count_ > commands) command_count_ = commands;
    } else if (const char16_t* body = GetVarN(name, name_length)) {
      int32_t result = Run(body, kWholeText);
      next_word_index = -1;
      if (result != 0) Exit(result);
    } else {
      ErrF(kMsgUnknown, name);
      Exit(-1);
    }
    if (next_word_index < 0) break;
    // The index counts from the current command's first word, so the new base becomes the old base
    // plus this index.
    index = static_cast<size_t>(next_word_index);
  }
  next_word_index = -1;
  frame->base = saved_base;
}

}  // namespace

bool word_append(ScriptWord* word, const char16_t* text, size_t n, bool may_view) {
  // An empty word with no buffer only records a view of `text`, with no copy. Any later append
  // copies the viewed text first.
  if (word->length == 0 && word->capacity == 0 && !word->view && may_view) {
    word->view = text;
    word->length = n;
    return true;
  }
  if (n == 0) return true;
  size_t needed = word->length + n;
  if (needed + 1 > word->capacity) {
    // For example, a word of length 4 getting 3 more units needs 7, so the capacity becomes 7 + 3
    // + 10 = 20.
    size_t capacity = needed + needed / 2 + 10;
    auto* grown = static_cast<char16_t*>(realloc(word->buffer, capacity * sizeof(char16_t)));
    if (!grown) return false;
    if (word->view) {
      memcpy(grown, word->view, word->length * sizeof(char16_t));
      word->view = nullptr;
    }
    word->buffer = grown;
    word->capacity = capacity;
  } else if (word->view) {
    memcpy(word->buffer, word->view, word->length * sizeof(char16_t));
    word->view = nullptr;
  }
  memcpy(word->buffer + word->length, text, n * sizeof(char16_t));
  word->length = needed;
  word->buffer[needed] = 0;
  return true;
}

// The data may be an unterminated view.
const char16_t* word_data(const ScriptWord* word) {
  if (word->view) return word->view;
  return word->buffer ? word->buffer : u"";
}

// Turns a view into an owned, terminated copy, reusing the buffer when it is large enough. If
// allocation fails, it returns an empty text.
const char16_t* word_text(ScriptWord* word) {
  if (word->view) {
    const char16_t* view = word->view;
    size_t n = word->length;
    if (n + 1 > word->capacity) {
      auto* buffer = static_cast<char16_t*>(malloc((n + 1) * sizeof(char16_t)));
      if (!buffer) return u"";
      free(word->buffer);
      word->buffer = buffer;
      word->capacity = n + 1;
    }
    memcpy(word->buffer, view, n * sizeof(char16_t));
    word->buffer[n] = 0;
    word->view = nullptr;
  }
  return word->buffer ? word->buffer : u"";
}

void word_free(ScriptWord* word) {
  free(word->buffer);
  *word = ScriptWord{};
}

void ScriptEvalCapture(ScriptInterpreter* interp, const char16_t* text, size_t length, ScriptWord* capture) {
  // Assumes `interp` was created by ScriptCreate, since it is cast to Interpreter.
  static_cast<Interpreter*>(interp)->evaluate(text, length, capture);
}

bool ScriptCheckSyntax(const char16_t* text, size_t length, size_t* error_offset, const char16_t** message) {
  *error_offset = 0;
  *message = nullptr;
  // The interpreter has no host, so any output is dropped; commands are not run because of
  // check-only mode.
  void* memory = ::operator new(sizeof(Interpreter), std::nothrow);
  if (!memory) return false;
  auto* interp = new (memory) Interpreter(nullptr);
  interp->set_check_only();
  if (length == kWholeText) length = TextLen(text);
  interp->Run(text, length);
  // Only brace and nesting errors set error_at. The offset is its distance from `text`, since
  // groups and substitutions are read in place within `text`.
  bool const ok = interp->error_at() == nullptr;
  if (!ok) {
    *error_offset = static_cast<size_t>(interp->error_at() - text);
    *message = interp->error_message();
  }
  interp->Free();
  return ok;
}

// Each entry has the form NAME=VALUE; an entry with no '=' creates a variable with a null value.
// These variables go into the root scope before the builtins are added.
ScriptInterpreter* ScriptCreate(ScriptHost* host, const char16_t* const* variables) {
  void* memory = ::operator new(sizeof(Interpreter), std::nothrow);
  if (!memory) return nullptr;
  auto* interp = new (memory) Interpreter(host);
  for (size_t i = 0; variables && variables[i]; ++i) {
    const char16_t* entry = variables[i];
    size_t n = TextLen(entry);
    // The search for '=' starts at index 1, so a leading '=' belongs to the name. For example,
    // "=x=1" gives name "=x" and value "1".
    size_t eq = 1;
    while (eq < n && entry[eq] != u'=') ++eq;
    // Empty entries are skipped.
    if (n == 0) continue;
    if (eq < n) interp->SetVarN(entry, eq, entry + eq + 1, n - eq - 1);
    else interp->SetVarN(entry, n, nullptr, 0);
  }
  ScriptAddBuiltins(interp);
  return interp;
}

}  // namespace sm
