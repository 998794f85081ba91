// The built-in commands of SCF: output, variables, control flow, text tests
// and integer arithmetic.
#include <cstdint>

#include "base/glob.h"
#include "base/text.h"
#include "base/value.h"
#include "script/script.h"
#include "script/word.h"

namespace sm {
namespace {

// Passed as the upper bound to CheckArgs, so any count of at least the minimum passes the `count
// <= max` test.
constexpr size_t kAny = static_cast<size_t>(-1);

// Parses word `index` of the current command as an integer; callers first check the count with
// CheckArgs, so the word exists.
int64_t word_value(ScriptInterpreter* in, size_t index) {
  return ParseValue(in->ArgText(index), in->ArgLength(index), nullptr);
}

// Formats `value` into a 32-unit buffer and outputs it. `len` passes flags 0 and the arithmetic
// operators pass VALUE_NEGATIVE.
void out_number(ScriptInterpreter* in, int64_t value, uint32_t flags) {
  char16_t buffer[32];
  FormatValue(buffer, 32, value, flags, 0);
  in->Out(buffer);
}

void out_truth(ScriptInterpreter* in, bool value) { in->Out(value ? u"1" : u"0"); }

// Reduces any comparison result to one of three texts, e.g. a compare result of 5 prints "1" and
// -3 prints "-1".
void out_order(ScriptInterpreter* in, int order) { in->Out(order < 0 ? u"-1" : order > 0 ? u"1" : u"0"); }

// A handler whose behaviour is a plain function of the interpreter.
class Simple final : public CommandHandler {
 public:
  using Fn = void (*)(ScriptInterpreter*);
  // Constexpr, so the global handlers below can be built before any script runs.
  constexpr explicit Simple(Fn fn) : fn_(fn) {}
  void Execute(ScriptInterpreter* in) override { fn_(in); }

 private:
  Fn fn_;
};

void cmd_exit(ScriptInterpreter* in) {
  // CheckArgs has already reported the count and set exit code -1; the Exit(0) here then replaces
  // that code, so a wrong count ends the run with code 0.
  if (!in->CheckArgs(1, 2)) {
    in->Exit(0);
    return;
  }
  // `exit N` parses N and narrows it to 32 bits; plain `exit` gives 0.
  in->Exit(in->ArgCount() == 2 ? static_cast<int32_t>(word_value(in, 1)) : 0);
}

// Words 1 onward joined with single spaces, handed to `emit` in one piece.
template <typename Emit>
void emit_joined(ScriptInterpreter* in, Emit emit) {
  size_t count = in->ArgCount();
  // With no words after the name, `emit` is not called at all.
  if (count < 2) return;
  if (count == 2) {
    // A single word is handed over as is, with no copy.
    emit(in->ArgText(1));
    return;
  }
  // The first append may only view word 1; the next append copies it into an owned buffer. For
  // example, `out a b c` emits "a b c".
  ScriptWord joined;
  word_append(&joined, in->ArgData(1), in->ArgLength(1), true);
  for (size_t i = 2; i < count; ++i) {
    word_append(&joined, u" ", 1, false);
    word_append(&joined, in->ArgData(i), in->ArgLength(i), false);
  }
  // The joined text is freed only after `emit` returns, so the text stays valid for the whole
  // call.
  emit(word_text(&joined));
  word_free(&joined);
}

void cmd_out(ScriptInterpreter* in) {
  emit_joined(in, [in](const char16_t* text) { in->Out(text); });
}

void cmd_err(ScriptInterpreter* in) {
  emit_joined(in, [in](const char16_t* text) { in->Err(text); });
}

void cmd_parse(ScriptInterpreter* in) {
  if (!in->CheckArgs(2, 2)) return;
  // Runs word 1 as script in the current frame with no capture of its own, so its output goes
  // wherever this command's output goes.
  in->Eval(in->ArgText(1), in->ArgLength(1));
}

void cmd_set(ScriptInterpreter* in) {
  if (!in->CheckArgs(2, 3)) return;
  // With no value the variable exists but holds null, which `get` prints as empty.
  if (in->ArgCount() == 2) in->SetVarN(in->ArgData(1), in->ArgLength(1), nullptr, 0);
  else in->SetVarN(in->ArgData(1), in->ArgLength(1), in->ArgData(2), in->ArgLength(2));
}

void cmd_get(ScriptInterpreter* in) {
  if (!in->CheckArgs(2, 2)) return;
  const char16_t* value = in->GetVar(in->ArgText(1));
  in->Out(value ? value : u"");
}

void cmd_if(ScriptInterpreter* in) {
  // Accepts `if cond body`, `if cond body else body`, or a longer chain such as `if c1 b1 else if
  // c2 b2`.
  if (!in->CheckArgs(3, kAny)) return;
  if (word_value(in, 1) != 0) {
    in->Eval(in->ArgText(2), in->ArgLength(2));
    return;
  }
  size_t count = in->ArgCount();
  // A false condition with no else part does nothing.
  if (count == 3) return;
  if (TextCompareAscii(in->ArgData(3), in->ArgLength(3), u"else", 4) != 0) {
    in->ErrF(u"ERROR SCF: Expecting \"else\" but found \"%s\".\n", in->ArgText(3));
    in->Exit(-1);
  } else if (count == 4) {
    in->Err(u"ERROR SCF: Missing else body.\n");
    in->Exit(-1);
  } else if (count == 5) {
    in->Eval(in->ArgText(4), in->ArgLength(4));
  } else {
    // For more than five words, word 4 onward is run as the next command by dispatch. For example,
    // `if 0 {a} else if 1 {b}` then runs `if 1 {b}`.
    in->next_word_index = 4;
  }
}

void cmd_while(ScriptInterpreter* in) {
  if (!in->CheckArgs(3, 3)) return;
  // The word buffers stay put while the command runs, even if the word
  // stack itself moves.
  const char16_t* condition = in->ArgText(1);
  size_t condition_length = in->ArgLength(1);
  const char16_t* body = in->ArgText(2);
  size_t body_length = in->ArgLength(2);
  for (;;) {
    ScriptWord captured;
    // The condition's output is captured and parsed each pass. For example, `while {< $i 3} {...}`
    // reads "1" until `$i` reaches 3.
    ScriptEvalCapture(in, condition, condition_length, &captured);
    int64_t value = ParseValue(word_text(&captured), captured.length, nullptr);
    word_free(&captured);
    // A condition whose output parses to 0 ends the loop; any other value runs the body once more.
    if (value == 0) return;
    in->Eval(body, body_length);
  }
}

void cmd_not(ScriptInterpreter* in) {
  if (in->CheckArgs(2, 2)) out_truth(in, word_value(in, 1) == 0);
}

void cmd_len(ScriptInterpreter* in) {
  // The length is counted in UTF-16 units. It is never negative, so no sign flag is passed.
  if (in->CheckArgs(2, 2)) out_number(in, static_cast<int64_t>(in->ArgLength(1)), 0);
}

void cmd_cmp(ScriptInterpreter* in) {
  if (in->CheckArgs(3, 3))
    out_order(in, TextCompare(in->ArgData(1), in->ArgLength(1), in->ArgData(2), in->ArgLength(2)));
}

void cmd_ascii_cmpi(ScriptInterpreter* in) {
  if (in->CheckArgs(3, 3))
    out_order(in, TextCompareAscii(in->ArgData(1), in->ArgLength(1), in->ArgData(2), in->ArgLength(2)));
}

void cmd_glob(ScriptInterpreter* in) {
  // Word 1 and word 2 are passed to GlobMatch in that order.
  if (in->CheckArgs(3, 3)) out_truth(in, GlobMatch(in->ArgText(1), in->ArgText(2)));
}

void cmd_ascii_globi(ScriptInterpreter* in) {
  if (in->CheckArgs(3, 3)) out_truth(in, GlobMatchAscii(in->ArgText(1), in->ArgText(2)));
}

// Only ASCII letters change; 32 is the distance between 'a' and 'A'. Every other unit passes
// through unchanged.
char16_t upper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }
char16_t lower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

template <char16_t (*Change)(char16_t)>
void cmd_case_all(ScriptInterpreter* in) {
  if (!in->CheckArgs(2, 2)) return;
  const char16_t* text = in->ArgData(1);
  size_t n = in->ArgLength(1);
  for (size_t i = 0; i < n; ++i) {
    char16_t c = Change(text[i]);
    // One unit is output at a time, so under a capture each changed unit is appended in turn.
    in->OutN(&c, 1);
  }
}

template <char16_t (*Change)(char16_t)>
void cmd_case_first(ScriptInterpreter* in) {
  // An empty word outputs nothing.
  if (!in->CheckArgs(2, 2) || in->ArgLength(1) == 0) return;
  // ArgText is used rather than ArgData because the rest of the word goes to Out, which needs
  // terminated text.
  const char16_t* text = in->ArgText(1);
  char16_t c = Change(text[0]);
  in->OutN(&c, 1);
  in->Out(text + 1);
}

// Comparison and logic operators share one Execute, arithmetic another; each
// object carries its function.
using ValueFn = int64_t (*)(int64_t, int64_t);

// A single handler class serves every binary operator. It parses both words as integers, applies
// its function, and prints either 1/0 or the signed number.
class Operator final : public CommandHandler {
 public:
  constexpr Operator(ValueFn fn, bool truth) : fn_(fn), truth_(truth) {}
  void Execute(ScriptInterpreter* in) override {
    if (!in->CheckArgs(3, 3)) return;
    // For example, `+ 2 3` prints "5", and `= 7 7` prints "1".
    int64_t result = fn_(word_value(in, 1), word_value(in, 2));
    if (truth_) out_truth(in, result != 0);
    else out_number(in, result, VALUE_NEGATIVE);
  }

 private:
  ValueFn fn_;
  bool truth_;
};

// Arithmetic wraps modulo 2^64. Division by zero gives 0 and the remainder
// the dividend, so that a == (a / b) * b + a % b still holds; INT64_MIN / -1
// wraps to INT64_MIN instead of trapping.
uint64_t as_unsigned(int64_t v) { return static_cast<uint64_t>(v); }
int64_t as_signed(uint64_t v) { return static_cast<int64_t>(v); }
// Adding, subtracting and multiplying as unsigned avoids signed overflow; for example, INT64_MAX +
// 1 gives INT64_MIN.
int64_t op_add(int64_t a, int64_t b) { return as_signed(as_unsigned(a) + as_unsigned(b)); }
int64_t op_sub(int64_t a, int64_t b) { return as_signed(as_unsigned(a) - as_unsigned(b)); }
int64_t op_mul(int64_t a, int64_t b) { return as_signed(as_unsigned(a) * as_unsigned(b)); }
int64_t op_div(int64_t a, int64_t b) {
  if (b == 0) return 0;
  if (b == -1) return as_signed(0 - as_unsigned(a));
  return a / b;
}
int64_t op_rem(int64_t a, int64_t b) {
  if (b == 0) return a;
  // Dividing by -1 always leaves remainder 0, and returning it here means INT64_MIN % -1 is never
  // evaluated.
  if (b == -1) return 0;
  return a % b;
}
int64_t op_eq(int64_t a, int64_t b) { return a == b; }
int64_t op_ne(int64_t a, int64_t b) { return a != b; }
int64_t op_gt(int64_t a, int64_t b) { return a > b; }
int64_t op_ge(int64_t a, int64_t b) { return a >= b; }
int64_t op_lt(int64_t a, int64_t b) { return a < b; }
int64_t op_le(int64_t a, int64_t b) { return a <= b; }
// Both words are already substituted before the command runs, so `&&` and `||` do not skip
// evaluating either side.
int64_t op_and(int64_t a, int64_t b) { return a != 0 && b != 0; }
int64_t op_or(int64_t a, int64_t b) { return a != 0 || b != 0; }

// The handlers are stateless global objects, so every interpreter that registers them shares the
// same instances.
Simple g_exit(cmd_exit), g_out(cmd_out), g_err(cmd_err), g_parse(cmd_parse), g_set(cmd_set), g_get(cmd_get),
    g_if(cmd_if), g_while(cmd_while), g_not(cmd_not), g_len(cmd_len), g_cmp(cmd_cmp), g_asciicmpi(cmd_ascii_cmpi),
    g_glob(cmd_glob), g_asciiglobi(cmd_ascii_globi), g_asciiupper(cmd_case_all<upper>),
    g_asciilower(cmd_case_all<lower>), g_asciiupper1(cmd_case_first<upper>), g_asciilower1(cmd_case_first<lower>);
Operator g_eq(op_eq, true), g_ne(op_ne, true), g_gt(op_gt, true), g_ge(op_ge, true), g_lt(op_lt, true),
    g_le(op_le, true), g_add(op_add, false), g_sub(op_sub, false), g_mul(op_mul, false), g_div(op_div, false),
    g_rem(op_rem, false), g_and(op_and, true), g_or(op_or, true);

// "!=" and "<>" map to the same handler.
const ScriptBuiltin kBuiltins[] = {
    {u"exit", &g_exit},
    {u"out", &g_out},
    {u"err", &g_err},
    {u"parse", &g_parse},
    {u"set", &g_set},
    {u"get", &g_get},
    {u"if", &g_if},
    {u"while", &g_while},
    {u"!", &g_not},
    {u"len", &g_len},
    {u"cmp", &g_cmp},
    {u"asciicmpi", &g_asciicmpi},
    {u"glob", &g_glob},
    {u"asciiglobi", &g_asciiglobi},
    {u"asciiupper", &g_asciiupper},
    {u"asciilower", &g_asciilower},
    {u"asciiupper1", &g_asciiupper1},
    {u"asciilower1", &g_asciilower1},
    {u"=", &g_eq},
    {u"!=", &g_ne},
    {u"<>", &g_ne},
    {u">", &g_gt},
    {u">=", &g_ge},
    {u"<", &g_lt},
    {u"<=", &g_le},
    {u"+", &g_add},
    {u"-", &g_sub},
    {u"*", &g_mul},
    {u"/", &g_div},
    {u"%", &g_rem},
    {u"&&", &g_and},
    {u"||", &g_or},
};

}  // namespace

// The count is derived from the array size, so adding a table entry needs no other change.
size_t ScriptBuiltinCount() { return sizeof(kBuiltins) / sizeof(kBuiltins[0]); }
const ScriptBuiltin* ScriptBuiltins() { return kBuiltins; }

void ScriptAddBuiltins(ScriptInterpreter* interp) {
  // Registers the entries in table order. find_command searches from the newest entry, so a
  // command added later under the same name takes precedence.
  for (const ScriptBuiltin& builtin : kBuiltins) interp->AddCommand(builtin.name, builtin.handler);
}

}  // namespace sm
