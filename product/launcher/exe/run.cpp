#include "launcher/exe/run.h"

#include <windows.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/clock.h"
#include "base/error.h"
#include "base/failure_reason.h"
#include "base/format.h"
#include "base/pool.h"
#include "base/text.h"
#include "base/thread.h"
#include "base/win32/wide.h"
#include "extract/extract.h"
#include "launcher/launcher_text.h"
#include "launcher/progress.h"
#include "launcher/resources.h"
#include "launcher/run_lock.h"
#include "media/media_volume.h"
#include "os/handle.h"
#include "os/known_folders.h"
#include "os/listing.h"
#include "os/path.h"
#include "os/process_facts.h"
#include "process/console_control.h"
#include "process/process_runner.h"
#include "stub/run_exe_rule.h"
#include "stub/stub_contract.h"
#include "usertext/usertext.h"

namespace sm {
namespace {

constexpr UINT kMessageBoxStyle = MB_OK | MB_ICONEXCLAMATION;  // 0x30

// Read by the diagnostic writer; set from the use_stderr option.
bool g_use_stderr = false;

// The only log: one formatted line on standard error, when switched on.
void diagnostic(const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  char16_t* text = HeapFormatV(format, args);
  va_end(args);
  if (g_use_stderr && text != nullptr) TextStreamPrint(StdErrStream(), text);
  free(text);
}

// Why the failure just reported happened, as one more line after its own.
void reason_diagnostic() {
  char reason[256];
  if (failure_reason_text(reason, sizeof reason)) diagnostic(u"%S\n", reason);
}

void message_box(const char16_t* text, const char16_t* caption) {
  MessageBoxW(GetDesktopWindow(), wide(text), wide(caption), kMessageBoxStyle);
}

// Verification and extraction report to it. It stops the work when the
// person presses Skip or Cancel in the progress window, and hands the test
// builds' seams their moments.
class LauncherProgress final : public ProgressSink {
 public:
  explicit LauncherProgress(const LauncherSeams& seams)
      : seams_(seams), progress_(platform_progress_view(), monotonic_ms) {}
  uint8_t report_progress(uint64_t done, uint64_t total) override {
    if (seams_.pace != nullptr) seams_.pace();
    // Extraction's last piece: what follows is the close queue's drain.
    if (done == total && seams_.step_done != nullptr) seams_.step_done(u"written");
    return progress_.report_progress(done, total);
  }
  void finish_progress() override {}
  RunProgress& progress() { return progress_; }

 private:
  const LauncherSeams& seams_;
  RunProgress progress_;
};

struct LauncherOptions {
  bool require_administrator = false;
  const char16_t* run_exe = kRunExeOption.fallback;
  bool verify_media = false;
};

// Everything one run owns, released in reverse order by clean_up.
struct Run {
  const LauncherSeams* seams = nullptr;
  int argc = 0;
  char16_t** argv = nullptr;
  ScratchPool pool;
  const char16_t** child_args = nullptr;
  const char16_t* own_path = nullptr;
  char16_t* folder = nullptr;
  LauncherProgress* sink = nullptr;
  MediaVolume* volume = nullptr;
  ProcessRunner* runner = nullptr;
  LauncherOptions options;
  FileHandle lock = kInvalidFileHandle;
};

void step_done(const Run& run, const char16_t* step) {
  if (run.seams->step_done != nullptr) run.seams->step_done(step);
}

void begin_phase(Run& run, ProgressPhase phase) {
  if (run.sink != nullptr) run.sink->progress().begin(phase);
}

// The progress window goes before a message box appears or the program starts.
void close_progress(Run& run) {
  if (run.sink != nullptr) run.sink->progress().close();
}

bool cancelled(const Run& run) { return run.sink != nullptr && run.sink->progress().cancelled(); }

// {temp}\{base}-{stamp}: the executable's base name and the start time as a
// file time, so every start gets a folder of its own.
char16_t* extraction_folder_path(ScratchPool& pool) {
  auto stamp = static_cast<long long>(system_time());
  char16_t* name = PoolFormat(&pool, u"%s-%I64i", executable_base_name(), stamp);
  if (name == nullptr) return nullptr;
  return path_join(pool, special_folder(SF_TEMP), name);
}

LauncherOptions read_options(ScratchPool& pool) {
  LauncherOptions options;
  g_use_stderr = switch_option(kUseStderrOption);
  options.require_administrator = switch_option(kRequireAdministratorOption);
  const char16_t* run_exe = option_text(&pool, kRunExeOption.name);
  if (run_exe != nullptr && run_exe[0] != 0) options.run_exe = run_exe;
  options.verify_media = switch_option(kVerifyMediaOption);
  return options;
}

int report_corrupt_media(Run& run, ErrorCode code) {
  diagnostic(u"error %i mounting media, assuming corrupt/incomplete\n", static_cast<int>(code));
  reason_diagnostic();
  message_box(UserTextFormat(&run.pool, error_corrupt_or_incomplete_media, run.own_path),
              UserTextGet(&run.pool, error_corrupt_title));
  return kLauncherFailure;
}

int report_extraction_failure(Run& run, ErrorCode code) {
  diagnostic(u"error %i extracting media\n", static_cast<int>(code));
  reason_diagnostic();
  message_box(UserTextFormat(&run.pool, error_extracting_media, run.own_path, run.folder),
              UserTextGet(&run.pool, error_extracting_title));
  return kLauncherFailure;
}

int report_start_failure(Run& run, const char16_t* program, const char16_t* command_line, ErrorCode code) {
  diagnostic(u"error %i running \"%s\"\n", static_cast<int>(code), program);
  reason_diagnostic();
  const char16_t* code_text = PoolFormat(&run.pool, u"%i", static_cast<int>(code));
  message_box(UserTextFormat(&run.pool, error_embedded_command_failed, command_line, code_text), program);
  return kLauncherFailure;
}

// Entries of the child argument array before its null: the program is
// there even when the launcher got no argument at all (argc 0, which a start
// through the native interface allows).
size_t child_entries(int argc) { return argc > 1 ? static_cast<size_t>(argc) : 1; }

// Entry 0 is the extracted program; the launcher's own arguments follow
// unchanged; the array ends with null.
void fill_child_args(Run& run) {
  for (int i = 1; i < run.argc; ++i) run.child_args[i] = run.argv[i];
  run.child_args[child_entries(run.argc)] = nullptr;
  run.child_args[0] = path_join(run.pool, run.folder, run.options.run_exe);
}

// The full path Windows itself makes of `path` (GetFullPathNameW), in the
// run's pool; null with the reason in *code (14 or 123) when there is none.
const char16_t* windows_full_path(ScratchPool& pool, const char16_t* path, ErrorCode* code) {
  *code = kErrorInvalidName;
  DWORD const needed = GetFullPathNameW(wide(path), 0, nullptr, nullptr);
  if (needed == 0) return nullptr;
  auto* full = static_cast<char16_t*>(pool.Alloc(needed * sizeof(char16_t)));
  if (full == nullptr) {
    *code = kErrorOutOfMemory;
    return nullptr;
  }
  DWORD const written = GetFullPathNameW(wide(path), needed, wide(full), nullptr);
  return written != 0 && written < needed ? full : nullptr;
}

// The program must lie inside the extraction folder as Windows resolves
// both paths: its full path is the folder's, a separator, and a relative
// path that passes the RUN_EXE rule, so that no name made of dots is left
// for the file system to climb with. kErrorInvalidName, with the value
// named, when it does not.
ErrorCode check_program_inside_folder(Run& run, const char16_t* program) {
  if (program == nullptr) return kErrorOutOfMemory;
  ErrorCode code = kOk;
  const char16_t* folder = windows_full_path(run.pool, run.folder, &code);
  const char16_t* full = folder != nullptr ? windows_full_path(run.pool, program, &code) : nullptr;
  if (full == nullptr) return code;
  size_t const length = TextLen(folder);
  bool const under =
      TextLen(full) > length && memcmp(full, folder, length * sizeof(char16_t)) == 0 && full[length] == u'\\';
  const char16_t* inside = under ? full + length + 1 : nullptr;
  if (inside == nullptr || !run_exe_stays_inside(inside, TextLen(inside))) {
    return fail_named(kErrorInvalidName, "RUN_EXE \"%s\" does not stay inside the extraction folder",
                      run.options.run_exe);
  }
  return kOk;
}

int start_and_wait(Run& run) {
  failure_reason_clear();  // what the steps before passed over explains no failure here
  ErrorCode code = check_program_inside_folder(run, run.child_args[0]);
  if (code == kOk) code = create_process_runner(&run.runner);
  if (code == kOk) {
    run.runner->set_stdin(GetStdHandle(STD_INPUT_HANDLE));
    run.runner->set_stdout(GetStdHandle(STD_OUTPUT_HANDLE));
    run.runner->set_stderr(GetStdHandle(STD_ERROR_HANDLE));
    // Held by the program too: its folder outlives a killed launcher.
    run.runner->set_inherited(run.lock);
    code = run.runner->start(run.child_args);
  }
  step_done(run, u"start");
  if (code != kOk) {
    // The command line of the array as built, not of the program the runner found.
    return report_start_failure(run, run.child_args[0], build_command_line(run.pool, run.child_args), code);
  }
  int const exit_code = static_cast<int>(run.runner->wait_exit_code());
  step_done(run, u"wait");
  return exit_code;
}

// The steps after the options, up to the program's end; each failure shows
// its message and ends the run with 99.
int mount_extract_and_run(Run& run) {
  ErrorCode code = mount_media_volume(&run.volume, run.own_path, kInvalidFileHandle, kInvalidFileHandle);
  step_done(run, u"mount");
  if (code != kOk) return report_corrupt_media(run, code);
  if (run.options.verify_media) {
    begin_phase(run, ProgressPhase::kVerify);
    code = run.volume->verify(run.sink);
    if (run.sink != nullptr) run.sink->finish_progress();
    step_done(run, u"verify");
    // Skip ends verification as passed; Cancel ends the run, without a box.
    if (code == kOk && cancelled(run)) code = kErrorCancelled;
    if (code != kOk) {
      close_progress(run);
      diagnostic(u"error %i while verifying media\n", static_cast<int>(code));
      return code == kErrorCancelled ? kLauncherFailure : report_corrupt_media(run, code);
    }
  }
  // Without a folder path (no memory) there is nowhere to extract to.
  begin_phase(run, ProgressPhase::kExtract);
  ExtractReport report;
  report.progress = run.sink;
  code = run.folder != nullptr ? extract(run.folder, run.volume, OutputPlace::kFresh, &report) : kErrorOutOfMemory;
  free(report.failed_path);
  close_progress(run);
  step_done(run, u"extract");
  if (code == kErrorCancelled && cancelled(run)) {
    diagnostic(u"error %i extracting media\n", static_cast<int>(code));
    return kLauncherFailure;
  }
  if (code != kOk) return report_extraction_failure(run, code);
  if (run.child_args == nullptr) {
    // No memory for the argument array: nothing can be started, but the user
    // still learns which program it was.
    const char16_t* program = path_join(run.pool, run.folder, run.options.run_exe);
    return report_start_failure(run, program, program, kErrorOutOfMemory);
  }
  fill_child_args(run);
  return start_and_wait(run);
}

int clean_up(Run& run, int exit_code) {
  close_progress(run);
  // After a failed allocation the folder path may be missing or cut short:
  // deleting it could hit the wrong folder.
  bool const folder_known = run.pool.failures.load() == 0 && run.folder != nullptr;
  if (folder_known) folder_delete_tree(run.folder);
  step_done(run, u"delete");
  if (run.runner != nullptr) run.runner->release();
  // What could not be deleted stays for a later run's sweep.
  run_lock_release(run.lock, folder_known ? run.folder : nullptr);
  if (run.volume != nullptr) run.volume->release();
  shutdown_threads();
  step_done(run, u"end");
  delete run.sink;
  run.pool.ReleaseAll();
  return exit_code;
}

}  // namespace

int run_launcher(int argc, char16_t** argv, const LauncherSeams& seams) {
  Run run;
  run.seams = &seams;
  run.argc = argc;
  run.argv = argv;
  run.child_args = static_cast<const char16_t**>(run.pool.Alloc((child_entries(argc) + 1) * sizeof(char16_t*)));
  run.own_path = own_executable_path();
  run.folder = extraction_folder_path(run.pool);
  run.sink = new (std::nothrow) LauncherProgress(seams);
  setup_console_control();
  step_done(run, u"console");
  load_user_text();
  run.options = read_options(run.pool);
  step_done(run, u"options");
  if (run.options.require_administrator && !seams.is_administrator()) {
    // Without a first argument the caption is the launcher's own path.
    message_box(UserTextGet(&run.pool, error_administrator_required), argc > 0 ? argv[0] : run.own_path);
    return clean_up(run, kLauncherFailure);
  }
  // The lock first: a sweep (ours or another run's) never takes this folder.
  run.lock = run_lock_take(run.pool, run.folder);
  sweep_stale_folders(special_folder(SF_TEMP));
  step_done(run, u"sweep");
  return clean_up(run, mount_extract_and_run(run));
}

int run_launcher(int argc, char16_t** argv, AdministratorCheck is_administrator) {
  LauncherSeams seams;
  seams.is_administrator = is_administrator;
  return run_launcher(argc, argv, seams);
}

}  // namespace sm
