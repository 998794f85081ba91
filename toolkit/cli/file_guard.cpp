#include "cli/file_guard.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace sm::cli {

namespace {

// One slot per temporary file: the spool and every part, with room.
constexpr size_t kSlots = 1024;

#ifdef _WIN32
using NativeChar = wchar_t;

std::wstring Wide(const std::string& text) {
  int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  std::wstring wide(size_t(n > 0 ? n : 1), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(), n);
  wide.resize(wcslen(wide.c_str()));
  return wide;
}
#else
using NativeChar = char;
#endif

// Names are copied once and never freed: a handler on another thread may be
// reading one while the main thread forgets it. A forgotten slot keeps its
// name for a later file of the same name.
struct Slot {
  std::atomic<const NativeChar*> name;
  std::atomic<bool> live;
};
Slot g_slots[kSlots];

const NativeChar* NativeCopy(const std::string& path) {
#ifdef _WIN32
  std::wstring const wide = Wide(path);
  return _wcsdup(wide.c_str());
#else
  return strdup(path.c_str());
#endif
}

bool SameName(const NativeChar* a, const std::string& path) {
#ifdef _WIN32
  return Wide(path) == a;
#else
  return path == a;
#endif
}

void DeleteRegistered() {
  for (Slot& slot : g_slots) {
    const NativeChar* name = slot.name.load();
    if (name == nullptr || !slot.live.load()) continue;
#ifdef _WIN32
    DeleteFileW(name);
#else
    unlink(name);
#endif
  }
}

#ifdef _WIN32
BOOL WINAPI OnConsoleControl(DWORD type) {
  DeleteRegistered();
  // As a POSIX shell reports SIGINT and SIGTERM.
  ExitProcess(type == CTRL_C_EVENT ? 128 + 2 : 128 + 15);
  return TRUE;
}
#else
void OnSignal(int signal_number) {
  DeleteRegistered();
  _exit(128 + signal_number);
}
#endif

}  // namespace

void remove_registered_files() { DeleteRegistered(); }

std::string system_reason() {
#ifdef _WIN32
  DWORD const code = GetLastError();
  wchar_t* text = nullptr;
  DWORD const n =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string reason;
  if (n != 0) {
    int const bytes = WideCharToMultiByte(CP_UTF8, 0, text, int(n), nullptr, 0, nullptr, nullptr);
    reason.resize(size_t(bytes > 0 ? bytes : 0));
    WideCharToMultiByte(CP_UTF8, 0, text, int(n), reason.data(), bytes, nullptr, nullptr);
    LocalFree(text);
  }
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == '.')) {
    reason.pop_back();
  }
  return reason.empty() ? "error " + std::to_string(code) : reason;
#else
  return strerror(errno);
#endif
}

bool examine_path(const std::string& path, bool follow_links, PathInfo* info, std::string* why) {
  *info = PathInfo{};
#ifdef _WIN32
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow_links ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  HANDLE h = CreateFileW(Wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD const code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return true;
    *why = system_reason();
    return false;
  }
  BY_HANDLE_FILE_INFORMATION facts{};
  bool const disk = GetFileType(h) == FILE_TYPE_DISK;
  bool const known = disk && GetFileInformationByHandle(h, &facts) != 0;
  CloseHandle(h);
  info->kind = PathKind::kOther;
  if (!known) return true;
  if ((facts.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0) {
    info->kind = PathKind::kRegular;
  }
  info->volume = facts.dwVolumeSerialNumber;
  info->index = (uint64_t{facts.nFileIndexHigh} << 32) | facts.nFileIndexLow;
  return true;
#else
  struct stat facts {};
  if ((follow_links ? stat(path.c_str(), &facts) : lstat(path.c_str(), &facts)) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return true;
    *why = system_reason();
    return false;
  }
  info->kind = S_ISREG(facts.st_mode) ? PathKind::kRegular : PathKind::kOther;
  info->volume = uint64_t(facts.st_dev);
  info->index = uint64_t(facts.st_ino);
  return true;
#endif
}

void install_interrupt_cleanup() {
#ifdef _WIN32
  SetConsoleCtrlHandler(OnConsoleControl, TRUE);
#else
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal_number, &action, nullptr);
#endif
}

void remove_on_interrupt(const std::string& path) {
  for (Slot& slot : g_slots) {
    const NativeChar* name = slot.name.load();
    if (name != nullptr && SameName(name, path)) {
      slot.live.store(true);
      return;
    }
    if (name == nullptr) {
      name = NativeCopy(path);
      if (name == nullptr) return;
      slot.name.store(name);
      slot.live.store(true);
      return;
    }
  }
}

void forget_on_interrupt(const std::string& path) {
  for (Slot& slot : g_slots) {
    const NativeChar* name = slot.name.load();
    if (name == nullptr) return;
    if (SameName(name, path)) slot.live.store(false);
  }
}

FILE* create_temporary_file(const std::string& path, bool read_back) {
#ifdef _WIN32
  DWORD const access = GENERIC_WRITE | (read_back ? GENERIC_READ : 0);
  HANDLE h = CreateFileW(Wide(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  int const fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY | (read_back ? _O_RDWR : _O_WRONLY));
  if (fd < 0) {
    CloseHandle(h);
    return nullptr;
  }
  FILE* file = _fdopen(fd, read_back ? "w+b" : "wb");
  if (file == nullptr) _close(fd);
  return file;
#else
  return fopen(path.c_str(), read_back ? "w+b" : "wb");
#endif
}

FILE* open_file(const std::string& path, const char* mode) {
#ifdef _WIN32
  std::wstring wmode(mode, mode + strlen(mode));
  return _wfopen(Wide(path).c_str(), wmode.c_str());
#else
  return fopen(path.c_str(), mode);
#endif
}

bool seek(FILE* f, uint64_t offset) {
#ifdef _WIN32
  return _fseeki64(f, int64_t(offset), SEEK_SET) == 0;
#else
  return fseeko(f, off_t(offset), SEEK_SET) == 0;
#endif
}

bool file_size(FILE* f, uint64_t* size) {
#ifdef _WIN32
  if (_fseeki64(f, 0, SEEK_END) != 0) return false;
  int64_t s = _ftelli64(f);
#else
  if (fseeko(f, 0, SEEK_END) != 0) return false;
  int64_t s = ftello(f);
#endif
  if (s < 0) return false;
  *size = uint64_t(s);
  return true;
}

bool remove_file(const std::string& path) {
#ifdef _WIN32
  return DeleteFileW(Wide(path).c_str()) != 0;
#else
  return unlink(path.c_str()) == 0;
#endif
}

bool rename_file(const std::string& from, const std::string& to) {
#ifdef _WIN32
  return MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
#else
  return rename(from.c_str(), to.c_str()) == 0;
#endif
}

bool read_whole(const std::string& path, std::vector<uint8_t>* out, std::string* why) {
  FILE* f = open_file(path, "rb");
  if (f == nullptr) {
    *why = "cannot open " + path + ": " + system_reason();
    return false;
  }
  uint64_t size = 0;
  bool ok = file_size(f, &size) && size < (1ull << 31) && seek(f, 0);
  if (ok) {
    out->resize(size_t(size));
    ok = size == 0 || fread(out->data(), 1, size_t(size), f) == size;
  }
  if (!ok) *why = "cannot read " + path + ": " + (ferror(f) ? system_reason() : "too large or changed while read");
  fclose(f);
  return ok;
}

namespace {

#ifdef _WIN32
constexpr const char* kSeparators = "/\\";
constexpr const char* kParentStep = "\\..";
#else
constexpr const char* kSeparators = "/";
constexpr const char* kParentStep = "/..";
#endif

// Where the file's own name starts in a path.
size_t name_start(const std::string& path) {
  size_t const slash = path.find_last_of(kSeparators);
  return slash == std::string::npos ? 0 : slash + 1;
}

// The folder a path names its file in, as a path: "." for a bare name.
std::string containing_folder(const std::string& path) {
  size_t const at = name_start(path);
  return at == 0 ? "." : path.substr(0, at);
}

// True when `folder` is the folder that would hold `path`, or one above it:
// an output written there would be read back as part of that folder's tree.
// Walks up by identity, not by name, so links and "." or ".." in either path
// cannot hide it.
bool lies_within(const std::string& path, const PathInfo& folder) {
  std::string step = containing_folder(path);
  PathInfo previous;
  for (int depth = 0; depth < 1024; ++depth) {
    PathInfo here;
    std::string ignored;
    if (!examine_path(step, true, &here, &ignored) || here.kind == PathKind::kMissing) return false;
    if (same_file(here, folder)) return true;
    if (same_file(here, previous)) return false;  // the top: its parent is itself
    previous = here;
    step += kParentStep;
  }
  return false;
}

}  // namespace

std::string temporary_name(const std::string& final_path, const char* tag) {
  size_t const at = name_start(final_path);
  return final_path.substr(0, at) + ".mkmedia-" + tag + "-" + final_path.substr(at);
}

bool output_allowed(const std::string& path, const char* what,
                    const std::vector<std::pair<std::string, PathInfo>>& inputs, std::string* why) {
  PathInfo info;
  if (!examine_path(path, false, &info, why)) {
    *why = "cannot examine " + path + ": " + *why;
    return false;
  }
  if (info.kind == PathKind::kOther) {
    *why = std::string(what) + " " + path + " exists and is not a regular file; it is left as it is";
    return false;
  }
  for (auto const& input : inputs) {
    if (same_file(info, input.second)) {
      *why = std::string(what) + " " + path + " is the same file as " + input.first + "; it is left as it is";
      return false;
    }
    if (input.second.kind == PathKind::kOther && lies_within(path, input.second)) {
      *why = std::string(what) + " " + path + " lies inside " + input.first +
             ", which is read for the image, so it would pack itself; write it elsewhere";
      return false;
    }
  }
  return true;
}

}  // namespace sm::cli
