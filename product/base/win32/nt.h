// The native (ntdll) interface as the Windows backends use it, declared here
// once: status values, the records of the calls, the entry points imported by
// name, and the look-up of entry points that older systems lack.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstddef>

namespace sm::nt {

using NtStatus = LONG;

inline constexpr NtStatus kStatusSuccess = 0;  // also: the first handle of a wait was signalled
inline constexpr NtStatus kStatusUserApc = 0xC0;
inline constexpr NtStatus kStatusAlerted = 0x101;
inline constexpr NtStatus kStatusTimeout = 0x102;
inline constexpr NtStatus kStatusBufferOverflow = static_cast<NtStatus>(0x80000005);

inline constexpr ACCESS_MASK kEventAllAccess = 0x1F0003;
inline constexpr int kNotificationEvent = 0;
// NtWaitForMultipleObjects: return when any one handle is signalled.
inline constexpr int kWaitAny = 1;
// ObjectAttributes.attributes: names compare without regard to case.
inline constexpr ULONG kObjectCaseInsensitive = 0x40;

struct IoStatusBlock {
  union {
    NtStatus status;
    void* pointer;
  };
  ULONG_PTR information;
};

struct UnicodeString {
  USHORT length;
  USHORT maximum_length;
  wchar_t* buffer;
};

struct ObjectAttributes {
  ULONG length;
  HANDLE root_directory;
  UnicodeString* object_name;
  ULONG attributes;
  void* security_descriptor;
  void* security_quality_of_service;
};

enum : ULONG {
  kFileBasicInformation = 4,
  kFileStandardInformation = 5,
  kFileDispositionInformation = 13,
  kFileAllInformation = 18,
  kFileAttributeTagInformation = 35,
  kFileIdInformation = 59,
  kFileFsVolumeInformation = 1,
  kFileFsSizeInformation = 3,
  kFileFsFullSizeInformation = 7,
};

struct BasicInformation {
  LONGLONG times[4];  // creation, last access, last write, change
  ULONG attributes;
};

struct StandardInformation {
  LONGLONG allocation_size;
  LONGLONG end_of_file;
  ULONG number_of_links;
  BOOLEAN delete_pending;
  BOOLEAN directory;
};

// FILE_ALL_INFORMATION up to the start of the name.
struct AllInformation {
  BasicInformation basic;
  StandardInformation standard;
  LONGLONG index_number;
  ULONG ea_size;
  ULONG access_flags;
  LONGLONG current_byte_offset;
  ULONG mode;
  ULONG alignment_requirement;
  ULONG name_length;
  WCHAR name[1];
};
static_assert(offsetof(AllInformation, standard) == 40);
static_assert(offsetof(AllInformation, index_number) == 64);
static_assert(offsetof(AllInformation, name_length) == 96);

struct AttributeTagInformation {
  ULONG attributes;
  ULONG reparse_tag;
};

struct IdInformation {
  ULONGLONG volume_serial;
  BYTE file_id[16];
};

struct VolumeInformation {
  LONGLONG creation_time;
  ULONG serial_number;
  ULONG label_length;
  BOOLEAN supports_objects;
  WCHAR label[1];
};

// FILE_FS_SIZE_INFORMATION.
struct FsSizeInformation {
  LONGLONG total_units;
  LONGLONG available_units;
  ULONG sectors_per_unit;
  ULONG bytes_per_sector;
};

// FILE_FS_FULL_SIZE_INFORMATION.
struct FsFullSizeInformation {
  LONGLONG total_units;
  LONGLONG caller_available_units;
  LONGLONG actual_available_units;
  ULONG sectors_per_unit;
  ULONG bytes_per_sector;
};

// The ntdll entry points base looks up at run time instead of importing them;
// its primitives fall back (to kernel32 calls, or to no native event) when one
// is missing.
using CreateEventFn = NtStatus(NTAPI*)(HANDLE*, ACCESS_MASK, void*, int, BOOLEAN);
using SetEventFn = NtStatus(NTAPI*)(HANDLE, LONG*);
using ClearEventFn = NtStatus(NTAPI*)(HANDLE);
using WaitForSingleObjectFn = NtStatus(NTAPI*)(HANDLE, BOOLEAN, LARGE_INTEGER*);
using DelayExecutionFn = NtStatus(NTAPI*)(BOOLEAN, LARGE_INTEGER*);
using CloseFn = NtStatus(NTAPI*)(HANDLE);

// kernel32 entry points Vista's predecessors lack.
using GetTickCount64Fn = ULONGLONG(WINAPI*)();
using InitializeProcThreadAttributeListFn = BOOL(WINAPI*)(LPPROC_THREAD_ATTRIBUTE_LIST, DWORD, DWORD, SIZE_T*);
using UpdateProcThreadAttributeFn = BOOL(WINAPI*)(LPPROC_THREAD_ATTRIBUTE_LIST, DWORD, DWORD_PTR, void*, SIZE_T, void*,
                                                  SIZE_T*);
using DeleteProcThreadAttributeListFn = void(WINAPI*)(LPPROC_THREAD_ATTRIBUTE_LIST);

inline constexpr wchar_t kNtdll[] = L"ntdll.dll";
inline constexpr wchar_t kKernel32[] = L"kernel32";

// An entry point of a module every process has loaded, looked up on first use
// and kept; null when the module lacks it. Two threads looking it up at once
// store the same value.
template <typename Fn>
class RuntimeEntry {
 public:
  constexpr RuntimeEntry(const wchar_t* module, const char* name) : module_(module), name_(name) {}

  Fn get() {
    if (!done_.load(std::memory_order_acquire)) {
      HMODULE module = GetModuleHandleW(module_);
      Fn fn = module ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name_))) : nullptr;
      entry_.store(fn, std::memory_order_relaxed);
      done_.store(true, std::memory_order_seq_cst);
    }
    return entry_.load(std::memory_order_relaxed);
  }

 private:
  const wchar_t* module_;
  const char* name_;
  std::atomic<Fn> entry_{nullptr};
  std::atomic<bool> done_{false};
};

}  // namespace sm::nt

// What the Windows backends import from ntdll by name; every Windows since
// Vista has these.
extern "C" {
sm::nt::NtStatus NTAPI NtCreateFile(HANDLE* handle, ACCESS_MASK access, sm::nt::ObjectAttributes* attributes,
                                    sm::nt::IoStatusBlock* io, LARGE_INTEGER* allocation_size, ULONG file_attributes,
                                    ULONG share, ULONG disposition, ULONG options, void* ea, ULONG ea_length);
sm::nt::NtStatus NTAPI NtQueryInformationFile(HANDLE handle, sm::nt::IoStatusBlock* io, void* buffer, ULONG length,
                                              ULONG info_class);
sm::nt::NtStatus NTAPI NtSetInformationFile(HANDLE handle, sm::nt::IoStatusBlock* io, void* buffer, ULONG length,
                                            ULONG info_class);
sm::nt::NtStatus NTAPI NtQueryVolumeInformationFile(HANDLE handle, sm::nt::IoStatusBlock* io, void* buffer,
                                                    ULONG length, ULONG info_class);
sm::nt::NtStatus NTAPI NtQueryDirectoryFile(HANDLE handle, HANDLE event, void* apc_routine, void* apc_context,
                                            sm::nt::IoStatusBlock* io, void* buffer, ULONG length, ULONG info_class,
                                            BOOLEAN single_entry, sm::nt::UnicodeString* name, BOOLEAN restart);
sm::nt::NtStatus NTAPI NtWaitForSingleObject(HANDLE handle, BOOLEAN alertable, LARGE_INTEGER* timeout);
sm::nt::NtStatus NTAPI NtWaitForMultipleObjects(ULONG count, HANDLE* handles, int wait_type, BOOLEAN alertable,
                                                LARGE_INTEGER* timeout);
sm::nt::NtStatus NTAPI NtClose(HANDLE handle);
ULONG NTAPI RtlNtStatusToDosError(sm::nt::NtStatus status);
}
