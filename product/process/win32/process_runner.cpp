// The Windows process runner: CreateProcessW with exactly the three standard
// handles inheritable, or CreateProcessWithLogonW for another account.
#include "process/process_runner.h"

#include <windows.h>

#include <atomic>
#include <cstring>
#include <initializer_list>
#include <new>

#include "base/text.h"
#include "base/win32/nt.h"
#include "base/win32/wide.h"
#include "os/file.h"
#include "os/path.h"
#include "os/process_facts.h"

namespace sm {
namespace {

// Slice length used only while a signal must be polled because no wait node was obtained, so a
// raised signal is noticed within about this many milliseconds.
constexpr uint32_t kPollSliceMs = 50;
// One of the two errors after which create_with_handle_list retries with each listed handle
// widened to 64 bits.
constexpr DWORD kErrorNoSystemResources = 1450;

// The attribute-list entry points, missing before Vista; looked up once.
nt::RuntimeEntry<nt::InitializeProcThreadAttributeListFn> g_initialize_list{nt::kKernel32,
                                                                            "InitializeProcThreadAttributeList"};
nt::RuntimeEntry<nt::UpdateProcThreadAttributeFn> g_update_list{nt::kKernel32, "UpdateProcThreadAttribute"};
nt::RuntimeEntry<nt::DeleteProcThreadAttributeListFn> g_delete_list{nt::kKernel32, "DeleteProcThreadAttributeList"};
// Set only through attribute_lists_unavailable_for_test; while true, start takes the path that has
// no handle list.
std::atomic<bool> g_lists_unavailable_for_test{false};

struct AttributeListFunctions {
  nt::InitializeProcThreadAttributeListFn initialize;
  nt::UpdateProcThreadAttributeFn update;
  nt::DeleteProcThreadAttributeListFn remove;
};

// Gives all three entry points, or all null while the test flag is set.
AttributeListFunctions attribute_list_functions() {
  AttributeListFunctions functions = {g_initialize_list.get(), g_update_list.get(), g_delete_list.get()};
  if (g_lists_unavailable_for_test.load(std::memory_order_relaxed)) return {};
  return functions;
}

// All three must be present; if any is null, start falls back to clearing the inherit flag on the
// parent's own standard handles.
bool has_attribute_lists(const AttributeListFunctions& f) { return f.initialize && f.update && f.remove; }

// Length of an environment entry's name: up to the first '=' after its first
// unit ("=C:=C:\" is named "=C:").
size_t entry_name_length(const char16_t* entry) {
  // The search starts after the first unit, so a leading '=' belongs to the name: for "=C:=C:\"
  // the '=' found is at index 3, giving 3. A text with no later '=' counts whole, and an empty one
  // gives 0.
  const char16_t* equals = entry[0] ? TextFindChar(entry + 1, u'=') : nullptr;
  return equals ? static_cast<size_t>(equals - entry) : TextLen(entry);
}

LARGE_INTEGER relative_timeout(uint32_t ms) {
  LARGE_INTEGER timeout;
  // NT waits count in 100 ns units, and a negative value means relative: 50 ms becomes -500000.
  timeout.QuadPart = -static_cast<LONGLONG>(ms) * 10000;
  return timeout;
}

// A reference-counted runner whose setters only record settings. The first failure is kept in
// sticky_, after which every setter does nothing and every start returns that error. All strings
// and arrays come from pool_ and stay there until the last release.
class Runner final : public ProcessRunner {
 public:
  void add_ref() override { references_.fetch_add(1); }

  void release() override {
    // fetch_sub returns the count before the decrement, so 1 means this call dropped the last
    // reference.
    if (references_.fetch_sub(1) != 1) return;
    close_standard_slots();
    if (process_) CloseHandle(process_);
    if (logon_password_) TextWipe(logon_password_);
    pool_.ReleaseAll();
    delete this;
  }

  void hide_window() override { hide_window_ = true; }

  // Starts from an empty list instead of the parent's environment and inserts each entry in sorted
  // order. If the first allocation fails, environment_ stays null, and start reports the pool
  // failure as out of memory.
  void set_environment(const char16_t* const* entries) override {
    if (sticky_) return;
    environment_ = static_cast<const char16_t**>(pool_.Alloc(sizeof(char16_t*)));
    environment_count_ = 0;
    environment_capacity_ = 0;
    for (size_t i = 0; environment_ && entries && entries[i]; ++i) set_variable(entries[i], nullptr);
  }

  void set_variable(const char16_t* name, const char16_t* value) override {
    if (sticky_) return;
    // An empty name becomes a sticky error instead of being ignored.
    if (TextIsEmpty(name)) {
      sticky_ = kErrorInvalidParameter;
      return;
    }
    // The first variable set without set_environment copies the parent's environment, so the
    // variable is added to it rather than replacing it.
    if (!environment_ && !inherit_environment()) return;
    const size_t name_length = TextLen(name);
    // A name holding '=' after its first unit is taken as a whole entry and the value is ignored,
    // as in "=C:=C:\odd".
    const bool whole_entry = entry_name_length(name) < name_length;
    const char16_t* entry = whole_entry ? PoolDup(&pool_, name) : join_entry(name, name_length, value);
    if (entry) insert_entry(entry);
  }

  // An empty path clears any earlier folder. A path that path_full cannot resolve, such as a bare
  // "\\", becomes kErrorInvalidParameter.
  void set_directory(const char16_t* path) override {
    if (sticky_) return;
    directory_ = nullptr;
    if (TextIsEmpty(path)) return;
    directory_ = path_full(pool_, nullptr, path);
    if (!directory_) sticky_ = kErrorInvalidParameter;
  }

  void set_stdin(FileHandle handle) override { set_standard(0, StdHandle::kInput, handle); }
  void set_stdout(FileHandle handle) override { set_standard(1, StdHandle::kOutput, handle); }
  void set_stderr(FileHandle handle) override { set_standard(2, StdHandle::kError, handle); }

  // Keeps an inheritable duplicate, so the caller may close its own handle at once. The copy is
  // passed to the child as the fourth entry of the handle list and closed after start.
  void set_inherited(FileHandle handle) override {
    if (sticky_) return;
    handle_close(inherited_);
    inherited_ = kInvalidFileHandle;
    if (is_no_handle(handle)) return;
    if (!DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &inherited_, 0, TRUE,
                         DUPLICATE_SAME_ACCESS)) {
      inherited_ = kInvalidFileHandle;
      sticky_ = GetLastError();
    }
  }

  // An empty account clears the logon; an empty account with a password is an error. The password
  // copy is wiped on the next set_logon and on release.
  void set_logon(const char16_t* account, const char16_t* password) override {
    if (sticky_) return;
    clear_logon();
    if (TextIsEmpty(account)) {
      if (!TextIsEmpty(password)) sticky_ = kErrorInvalidParameter;
      return;
    }
    split_account(account);
    logon_password_ = PoolDup(&pool_, password);
  }

  ErrorCode start(const char16_t* const* arguments) override;

  uint32_t process_id() override { return process_id_; }

  void terminate() override {
    // 0xFFFFFFFF becomes the child's exit code, which is what the wait test expects after
    // terminate.
    if (process_id_ && process_) TerminateProcess(process_, 0xFFFFFFFF);
  }

  bool wait(SignalEvent* signal, uint32_t limit_ms) override;

  uint32_t wait_exit_code() override {
    // A wait without limit or signal only fails when the handle cannot be
    // waited on; its end is then unknown too.
    if (!wait(nullptr, kNoTimeLimit)) exit_code_ = kExitCodeUnknown;
    return exit_code_;
  }

 private:
  struct StartState;

  bool inherit_environment();
  const char16_t* join_entry(const char16_t* name, size_t name_length, const char16_t* value);
  void insert_entry(const char16_t* entry);
  char16_t* environment_block(ScratchPool& local);
  void set_standard(int slot, StdHandle kind, FileHandle handle);
  void close_standard_slots();
  void clear_logon();
  void split_account(const char16_t* account);
  bool any_standard_handle() const;
  void find_and_quote(StartState& state, const char16_t* const* arguments);
  void prepare_standard_handles();
  void create_with_handle_list(StartState& state, const AttributeListFunctions& functions);
  bool create_process(StartState& state, bool inherit);
  bool wait_slices(SignalEvent* signal, EventNode* node, uint32_t limit_ms);

  ScratchPool pool_;
  // Starts at 1 for the reference that create_process_runner hands out.
  std::atomic<uint32_t> references_ = 1;
  ErrorCode sticky_ = kOk;
  bool hide_window_ = false;
  uint32_t process_id_ = 0;
  uint32_t exit_code_ = 0;
  FileHandle standard_[3] = {kInvalidFileHandle, kInvalidFileHandle, kInvalidFileHandle};
  FileHandle inherited_ = kInvalidFileHandle;
  HANDLE process_ = nullptr;
  uint32_t environment_count_ = 0;
  uint32_t environment_capacity_ = 0;
  const char16_t** environment_ = nullptr;  // null-terminated; null: inherit
  char16_t* directory_ = nullptr;
  char16_t* logon_domain_ = nullptr;
  char16_t* logon_user_ = nullptr;
  char16_t* logon_password_ = nullptr;
};

// What one start builds; everything lives in the start's own pool.
struct Runner::StartState {
  // Scratch memory for this start only, released at the end of start whatever the outcome.
  ScratchPool local;
  char16_t* command_line = nullptr;
  char16_t* environment = nullptr;
  DWORD flags = 0;
  // The extended form serves both paths: cb is set to the plain size unless a handle list is
  // attached.
  STARTUPINFOEXW startup = {};
  PROCESS_INFORMATION info = {};
};

// Copies the parent's list entry by entry, so later insertions and replacements never touch the
// parent's own strings. Returns false only when the first allocation fails.
bool Runner::inherit_environment() {
  environment_ = static_cast<const char16_t**>(pool_.Alloc(sizeof(char16_t*)));
  environment_count_ = 0;
  environment_capacity_ = 0;
  if (!environment_) return false;
  for (const char16_t* const* own = environment_list(); own && *own; ++own) {
    const char16_t* entry = PoolDup(&pool_, *own);
    if (entry) insert_entry(entry);
  }
  return true;
}

const char16_t* Runner::join_entry(const char16_t* name, size_t name_length, const char16_t* value) {
  const size_t value_length = TextLen(value);
  // Two extra units hold '=' and the end: name "A" with value "bc" takes 5 units, "A=bc" plus its
  // end. The last unit is not written here.
  auto* entry = static_cast<char16_t*>(pool_.Alloc((name_length + value_length + 2) * sizeof(char16_t)));
  if (!entry) return nullptr;
  TextMove(entry, name, name_length);
  entry[name_length] = u'=';
  TextMove(entry + name_length + 1, value, value_length);
  return entry;
}

// Keeps the list sorted by name without regard to case; a name already there
// gets the new entry.
void Runner::insert_entry(const char16_t* entry) {
  // Binary search by name only, compared without case. On a match the pointer is replaced in
  // place, so the count stays the same and the old spelling of the name is dropped.
  const size_t name_length = entry_name_length(entry);
  uint32_t low = 0;
  uint32_t high = environment_count_;
  while (low < high) {
    const uint32_t middle = low + (high - low) / 2;
    const char16_t* other = environment_[middle];
    const int order = TextCompareFold(other, entry_name_length(other), entry, name_length);
    if (order == 0) {
      environment_[middle] = entry;
      return;
    }
    if (order < 0) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  if (environment_count_ == environment_capacity_) {
    // Growth: 0 gives 5, 5 gives 12, and 12 gives 23. The extra slot allocated beyond capacity
    // holds the null terminator.
    const uint32_t capacity = environment_count_ + environment_count_ / 2 + 5;
    auto* grown = static_cast<const char16_t**>(pool_.Alloc((size_t{capacity} + 1) * sizeof(char16_t*)));
    if (!grown) return;
    std::memcpy(grown, environment_, environment_count_ * sizeof(char16_t*));
    environment_ = grown;  // the old array stays in the pool until release
    environment_capacity_ = capacity;
  }
  // Shifts the tail right by one; the slot at the new count then receives the null terminator.
  std::memmove(environment_ + low + 1, environment_ + low, (environment_count_ - low) * sizeof(char16_t*));
  environment_[low] = entry;
  environment_[++environment_count_] = nullptr;
}

// Every entry ended by a NUL, then one more; an empty list still gets the two
// NULs an empty block needs.
char16_t* Runner::environment_block(ScratchPool& local) {
  // One unit for each entry's end plus two more, so an empty list still gets its two ending units.
  // "A=1" and "B=2" need 2 + 4 + 4 = 10 units. The cursor only skips over the end positions and
  // never writes them.
  size_t units = 2;
  for (uint32_t i = 0; i < environment_count_; ++i) units += TextLen(environment_[i]) + 1;
  auto* block = static_cast<char16_t*>(local.Alloc(units * sizeof(char16_t)));
  if (!block) return nullptr;
  char16_t* out = block;
  for (uint32_t i = 0; i < environment_count_; ++i) {
    const size_t length = TextLen(environment_[i]);
    TextMove(out, environment_[i], length);
    out += length + 1;
  }
  return block;
}

// A sticky runner or an empty handle still closes the slot's old handle and leaves the slot empty.
void Runner::set_standard(int slot, StdHandle kind, FileHandle handle) {
  FileHandle duplicate = kInvalidFileHandle;
  if (!sticky_ && !is_no_handle(handle)) {
    const ErrorCode error = handle_duplicate(&duplicate, handle);
    // Our own standard handle may be one the system cannot duplicate (an
    // old console's); the child then simply does without it.
    if (error && handle != std_handle(kind)) sticky_ = error;
  }
  handle_close(standard_[slot]);
  standard_[slot] = duplicate;
}

// The child has its copies once it started; the runner's go.
void Runner::close_standard_slots() {
  for (FileHandle& slot : standard_) {
    handle_close(slot);
    slot = kInvalidFileHandle;
  }
  handle_close(inherited_);
  inherited_ = kInvalidFileHandle;
}

void Runner::clear_logon() {
  if (logon_password_) TextWipe(logon_password_);
  // Only the pointers are dropped; the strings stay in pool_ until release.
  logon_domain_ = logon_user_ = logon_password_ = nullptr;
}

// "corp\ann" splits at the first path separator into domain "corp" and user "ann". "ann@corp"
// gives user "ann" and domain "corp". A bare "ann" uses this computer's name as the domain.
void Runner::split_account(const char16_t* account) {
  const size_t length = TextLen(account);
  size_t separator = length;
  for (size_t i = 0; i < length && separator == length; ++i) {
    if (is_path_separator(account[i])) separator = i;
  }
  if (separator < length) {
    logon_domain_ = PoolDup(&pool_, account, separator);
    logon_user_ = PoolDup(&pool_, account + separator + 1);
    return;
  }
  const char16_t* at = TextFindChar(account, u'@');
  if (at) {
    logon_user_ = PoolDup(&pool_, account, static_cast<size_t>(at - account));
    logon_domain_ = PoolDup(&pool_, at + 1);
    return;
  }
  logon_user_ = PoolDup(&pool_, account);
  logon_domain_ = PoolDup(&pool_, computer_name());
}

bool Runner::any_standard_handle() const {
  for (FileHandle slot : standard_) {
    if (!is_no_handle(slot)) return true;
  }
  return false;
}

void Runner::find_and_quote(StartState& state, const char16_t* const* arguments) {
  size_t count = 0;
  while (arguments && arguments[count]) ++count;
  const char16_t* program = nullptr;
  const char16_t** copy = nullptr;
  // No arguments, or an empty first one, leaves program null, and the start fails with
  // kErrorFileNotFound.
  if (count && *arguments[0]) {
    copy = static_cast<const char16_t**>(state.local.Alloc((count + 1) * sizeof(char16_t*)));
    if (copy) {
      std::memcpy(copy, arguments, count * sizeof(char16_t*));
      // With an environment of its own the child's PATH is searched, and
      // only when it has one.
      const uint32_t flags = environment_ ? FIND_CURRENT_FOLDER : FIND_CURRENT_FOLDER | FIND_PATH_VARIABLE;
      // If the child's own list has no PATH, EnvFind gives null and only the folders named by the
      // flags are searched.
      const char16_t* path_list = environment_ ? EnvFind(environment_, u"PATH") : nullptr;
      program = find_program(state.local, flags, module_folder(), path_list, arguments[0]);
      // The resolved path replaces the first argument in the copy only; the caller's array is left
      // unchanged.
      if (program) copy[0] = program;
    }
  }
  // A lookup that failed only because memory ran out is not reported as not found: start turns the
  // pool failures into kErrorOutOfMemory instead.
  if (!program && !sticky_ && !state.local.failures) sticky_ = kErrorFileNotFound;
  state.command_line = build_command_line(state.local, copy);
}

// Unset slots get the null device, then all three become inheritable
// duplicates for the child.
void Runner::prepare_standard_handles() {
  for (FileHandle& slot : standard_) {
    if (sticky_ || !is_no_handle(slot)) continue;
    const ErrorCode error = null_device_open(&slot);
    if (error) {
      slot = kInvalidFileHandle;
      sticky_ = error;
    }
  }
  // Each slot is swapped for an inheritable duplicate and the original is closed. After a failure
  // the remaining slots keep their handles until close_standard_slots.
  for (FileHandle& slot : standard_) {
    if (sticky_) break;
    HANDLE inheritable = nullptr;
    const BOOL duplicated =
        DuplicateHandle(GetCurrentProcess(), slot, GetCurrentProcess(), &inheritable, 0, TRUE, DUPLICATE_SAME_ACCESS);
    if (!duplicated) sticky_ = GetLastError();
    handle_close(slot);
    slot = duplicated ? inheritable : kInvalidFileHandle;
  }
}

// Any failure is recorded as the Windows error in sticky_, which start returns.
bool Runner::create_process(StartState& state, bool inherit) {
  if (CreateProcessW(nullptr, wide(state.command_line), nullptr, nullptr, inherit ? TRUE : FALSE, state.flags,
                     state.environment, wide(directory_), &state.startup.StartupInfo, &state.info)) {
    return true;
  }
  sticky_ = GetLastError();
  return false;
}

void Runner::create_with_handle_list(StartState& state, const AttributeListFunctions& functions) {
  state.startup.StartupInfo.cb = sizeof(STARTUPINFOEXW);
  state.flags |= EXTENDED_STARTUPINFO_PRESENT;
  SIZE_T size = 0;
  // This first call only reports the size needed for one attribute; the list is built by the
  // second call.
  functions.initialize(nullptr, 1, 0, &size);
  auto* list = static_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(state.local.Alloc(size));
  if (!list) {
    sticky_ = kErrorOutOfMemory;
    return;
  }
  HANDLE handles[4] = {standard_[0], standard_[1], standard_[2], inherited_};
  // Even with bInheritHandles TRUE, the child receives only the listed handles: the three standard
  // slots plus the inherited one when set.
  size_t const count = is_no_handle(inherited_) ? 3 : 4;
  functions.initialize(list, 1, 0, &size);
  functions.update(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles, count * sizeof(HANDLE), nullptr, nullptr);
  state.startup.lpAttributeList = list;
  // Any other failure is kept as sticky_, and no retry is made.
  if (!create_process(state, true) && (sticky_ == kErrorNoSystemResources || sticky_ == kErrorInvalidParameter)) {
    // Some systems read the handles of a 32-bit process's list as 64-bit
    // values: try once more with each handle widened.
    sticky_ = kOk;
    uint64_t widened[4];
    for (size_t i = 0; i < count; ++i) widened[i] = reinterpret_cast<uintptr_t>(handles[i]);
    functions.remove(list);
    functions.initialize(list, 1, 0, &size);
    functions.update(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, widened, count * sizeof(uint64_t), nullptr, nullptr);
    create_process(state, true);
  }
  // The list is deleted after either attempt; the child keeps the handles it received.
  functions.remove(list);
}

ErrorCode Runner::start(const char16_t* const* arguments) {
  const AttributeListFunctions functions = attribute_list_functions();
  StartState state;
  if (!sticky_) {
    find_and_quote(state, arguments);
    if (environment_) {
      state.environment = environment_block(state.local);
      state.flags |= CREATE_UNICODE_ENVIRONMENT;
    }
    // Failures from either pool are reported as out of memory unless an earlier error is already
    // sticky.
    pool_.failures += state.local.failures.load();
    if (!sticky_ && pool_.failures) sticky_ = kErrorOutOfMemory;
  }
  // Decided before the slots are prepared. With no handle set at all, the child is created without
  // inheritance and keeps default standard handles.
  const bool inherit = any_standard_handle() || !is_no_handle(inherited_);
  if (hide_window_) state.flags |= CREATE_NO_WINDOW;
  state.startup.StartupInfo.cb = sizeof(STARTUPINFOW);

  if (sticky_) {
    // Nothing to start.
  } else if (logon_user_) {
    // This path never passes the standard or inherited handles; the slots are only closed
    // afterwards.
    if (!CreateProcessWithLogonW(wide(logon_user_), wide(logon_domain_), wide(logon_password_), LOGON_WITH_PROFILE,
                                 nullptr, wide(state.command_line), state.flags, state.environment, wide(directory_),
                                 &state.startup.StartupInfo, &state.info)) {
      sticky_ = GetLastError();
    }
  } else if (!inherit) {
    // With bInheritHandles FALSE no handle reaches the child, including the parent's inheritable
    // ones.
    create_process(state, false);
  } else {
    prepare_standard_handles();
    state.startup.StartupInfo.dwFlags |= STARTF_USESTDHANDLES;
    state.startup.StartupInfo.hStdInput = standard_[0];
    state.startup.StartupInfo.hStdOutput = standard_[1];
    state.startup.StartupInfo.hStdError = standard_[2];
    if (sticky_) {
      // The handles could not be made ready.
    } else if (has_attribute_lists(functions)) {
      create_with_handle_list(state, functions);
    } else {
      // Without a handle list every inheritable handle goes to the child:
      // at least our own standard handles must not.
      for (StdHandle kind : {StdHandle::kInput, StdHandle::kOutput, StdHandle::kError}) {
        // The flag stays cleared after the start, as the test without handle lists checks.
        FileHandle own = std_handle(kind);
        if (!is_no_handle(own)) SetHandleInformation(own, HANDLE_FLAG_INHERIT, 0);
      }
      create_process(state, true);
    }
  }

  // Only a successful start replaces the earlier process handle and resets exit_code_; a failed
  // one leaves them as they were.
  if (!sticky_) {
    CloseHandle(state.info.hThread);
    if (process_) CloseHandle(process_);
    process_ = state.info.hProcess;
    process_id_ = state.info.dwProcessId;
    exit_code_ = 0;
  }
  close_standard_slots();
  state.local.ReleaseAll();
  // The same sticky error is returned by every later start.
  return sticky_;
}

// Waits in slices: the whole remaining time, or 50 ms at a time when a
// signal must be polled. True when the process ended.
bool Runner::wait_slices(SignalEvent* signal, EventNode* node, uint32_t limit_ms) {
  const bool limited = limit_ms < kNoTimeLimit;
  const DWORD begin = GetTickCount();
  for (;;) {
    uint32_t remaining = kNoTimeLimit;
    if (limited) {
      const DWORD elapsed = GetTickCount() - begin;
      // Unsigned subtraction keeps elapsed right across one wrap of the tick count.
      remaining = elapsed >= limit_ms ? 0 : limit_ms - elapsed;
    }
    // With a wait node the signal's event is waited on directly; without one the signal is checked
    // before each slice.
    const bool polling = signal && !node;
    if (polling && signal->is_raised()) return false;
    // With 200 ms left, polling waits 50 ms and otherwise waits all 200. kNoTimeLimit without
    // polling gives a null timeout, which waits without end.
    uint32_t slice = polling && remaining > kPollSliceMs ? kPollSliceMs : remaining;
    LARGE_INTEGER timeout = relative_timeout(slice);
    LARGE_INTEGER* timeout_pointer = slice >= kNoTimeLimit ? nullptr : &timeout;
    nt::NtStatus status;
    if (node) {
      HANDLE handles[2] = {process_, wait_node_event(node)};
      // The node's event is second, so its signalling does not produce kStatusSuccess and the wait
      // ends with false.
      status = NtWaitForMultipleObjects(2, handles, nt::kWaitAny, FALSE, timeout_pointer);
    } else {
      status = NtWaitForSingleObject(process_, FALSE, timeout_pointer);
    }
    // Success here means the first handle, the process, was signalled.
    if (status == nt::kStatusSuccess) return true;
    // Only the timeout of a shorter polling slice loops. A timeout of the whole remainder, the
    // node's event or a failed wait returns false.
    if (status == nt::kStatusTimeout && slice < remaining) continue;
    return false;
  }
}

bool Runner::wait(SignalEvent* signal, uint32_t limit_ms) {
  // Never started, or no process: this counts as ended at once, and exit_code_ keeps its value, 0
  // on a fresh runner.
  if (!process_id_) return true;
  // If no node can be taken, wait_slices polls the signal instead.
  EventNode* node = signal ? wait_node_take() : nullptr;
  if (node) wait_node_arm(node, signal);
  const bool ended = wait_slices(signal, node, limit_ms);
  if (node) {
    wait_node_disarm(node, signal);
    wait_node_give(node);
  }
  if (ended) {
    DWORD code = 0;
    // The exit code is read only after the process ended; a failed read gives kExitCodeUnknown.
    exit_code_ = GetExitCodeProcess(process_, &code) ? code : kExitCodeUnknown;
  }
  return ended;
}

}  // namespace

void attribute_lists_unavailable_for_test(bool unavailable) {
  g_lists_unavailable_for_test.store(unavailable, std::memory_order_relaxed);
}

ErrorCode create_process_runner(ProcessRunner** runner) {
  *runner = new (std::nothrow) Runner;
  return *runner ? kOk : kErrorOutOfMemory;
}

}  // namespace sm
