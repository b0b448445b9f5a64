/*
 * Answers questions about files and numeric texts and trims C strings in place, keeping nothing
 * between calls. The check that a file can be opened rests on the size function, whose -1 means it
 * could not be; the numeric check strips the dots and hands the rest to the digit check.
 */
#include "util/tools.h"

#include <string.h>
#include <unistd.h>

#include <climits>
#include <fstream>

#include "ostrelapi/core/CSignatureProvider.h"

int tools::filesize(const char* path) {
  if (path == nullptr) return -1;
  std::ifstream in(path, std::ios::in | std::ios::binary);
  if (!in.is_open()) return -1;
  in.seekg(0, std::ios::end);
  std::streamoff size = in.tellg();
  if (size < 0) return 0;  // opened, but without a size (a directory)
  return size > INT_MAX ? INT_MAX : static_cast<int>(size);
}

bool tools::fileexists(const char* path) { return filesize(path) != -1; }

bool tools::FileExist(const char* path) { return path != nullptr && access(path, F_OK) == 0; }

int tools::TrimLeft(char* text, char* set) {
  if (text == nullptr || set == nullptr || *text == '\0' || *set == '\0') return 0;
  size_t length = strlen(text);
  size_t skip = 0;
  while (skip < length && strchr(set, text[skip]) != nullptr) ++skip;
  if (skip > 0) {
    // With a blank in the set, "  ab" has length 4 and skip 2: "ab" moves to the front and the
    // last two bytes become zero, which also ends the text. The ranges may overlap, hence memmove.
    memmove(text, text + skip, length - skip);
    memset(text + length - skip, 0, skip);
  }
  return 0;
}

int tools::TrimRight(char* text, char* set) {
  if (text == nullptr || set == nullptr || *text == '\0' || *set == '\0') return 0;
  size_t length = strlen(text);
  while (length > 0 && strchr(set, text[length - 1]) != nullptr) text[--length] = '\0';
  return 0;
}

bool tools::IsNatural(wxString text) {
  for (wxString::const_iterator it = text.begin(); it != text.end(); ++it) {
    if (*it < '0' || *it > '9') return false;
  }
  return true;
}

bool tools::IsNumeric(wxString text) {
  // "1.5" becomes "15" and passes the digit check. So does "1.2.3", which only the dot count on
  // the untouched text refuses.
  wxString digits = text;
  digits.Replace(".", "");
  if (!IsNatural(digits)) return false;
  return text.Freq('.') <= 1;
}

int tools::DisplayCertSSL(void* certificate) {
  if (certificate != nullptr) {
    int length = ostrelapi::core::CSignatureProvider::getCertSSLRawLength(certificate);
    const unsigned char* bytes = ostrelapi::core::CSignatureProvider::getCertSSLRaw(certificate);
    DisplayCertBlob(const_cast<unsigned char*>(bytes), length);
  }
  return 0;
}

int tools::DisplayCertBlob(void*, int) { return 0; }

int tools::DisplayCert(unsigned char*) { return 0; }

void tools::DoEvents() {}

void tools::SleepLocal(int) {}

wxString tools::GetApplicationDir() { return "."; }

wxString tools::GetApplicationDirectory() { return "."; }

const char* tools::GetDefaultPathForCertSavings() { return "/tmp/"; }
