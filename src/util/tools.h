// Static helpers on files, C strings, numeric texts and certificate bytes.
#ifndef TOL_UTIL_TOOLS_H
#define TOL_UTIL_TOOLS_H

#include <wx/string.h>

// No state, no log; every operation may be called from any thread.
class tools {
 public:
  tools() {}
  virtual ~tools() {}

  // Size in bytes; -1 when the file cannot be opened for reading. Sizes
  // above 2 GiB - 1 are reported as 2147483647.
  static int filesize(const char* path);
  // filesize(path) != -1: the file can be opened for reading.
  static bool fileexists(const char* path);
  // The path exists (access F_OK); no read permission needed.
  static bool FileExist(const char* path);
  // Remove, in place, leading / trailing bytes that occur in set. Always 0.
  static int TrimLeft(char* text, char* set);
  static int TrimRight(char* text, char* set);
  // Only the digits 0-9 (true for the empty text).
  static bool IsNatural(wxString text);
  // Digits with at most one "." (true for the empty text).
  static bool IsNumeric(wxString text);
  // Placeholders.
  static int DisplayCertSSL(void* certificate);
  static int DisplayCertBlob(void* data, int length);
  static int DisplayCert(unsigned char* data);
  static void DoEvents();
  static void SleepLocal(int time);
  static wxString GetApplicationDir();
  static wxString GetApplicationDirectory();
  // "/tmp/", owned by the library.
  static const char* GetDefaultPathForCertSavings();
};

#endif
