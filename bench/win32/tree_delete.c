/* tree_delete.exe FOLDER: deletes FOLDER and everything in it the plain way,
 * FindFirstFileW / DeleteFileW / RemoveDirectoryW, depth first. The yardstick
 * for the launcher's own deletion of its extraction folder under the same
 * Wine. Exits 0 when the folder is gone, 1 otherwise. */
#include <windows.h>

#include <stdlib.h>
#include <wchar.h>

static wchar_t* joined(const wchar_t* folder, const wchar_t* name) {
  size_t length = wcslen(folder) + wcslen(name) + 2;
  wchar_t* path = malloc(length * sizeof(wchar_t));
  if (path != NULL) swprintf(path, length, L"%ls\\%ls", folder, name);
  return path;
}

static int delete_tree(const wchar_t* folder) {
  wchar_t* pattern = joined(folder, L"*");
  WIN32_FIND_DATAW data;
  HANDLE find = pattern != NULL ? FindFirstFileW(pattern, &data) : INVALID_HANDLE_VALUE;
  int ok = find != INVALID_HANDLE_VALUE;
  free(pattern);
  while (ok) {
    if (wcscmp(data.cFileName, L".") != 0 && wcscmp(data.cFileName, L"..") != 0) {
      wchar_t* path = joined(folder, data.cFileName);
      if (path == NULL) {
        ok = 0;
        break;
      }
      if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        ok = delete_tree(path);
      } else {
        ok = DeleteFileW(path) != 0;
      }
      free(path);
      if (!ok) break;
    }
    if (!FindNextFileW(find, &data)) break;
  }
  if (find != INVALID_HANDLE_VALUE) FindClose(find);
  return ok && RemoveDirectoryW(folder) != 0;
}

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  return delete_tree(argv[1]) ? 0 : 1;
}
