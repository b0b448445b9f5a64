// Codes passwords for the "type" attribute of stored password elements.
//
// Codings (number, word):
//   0 "none"    the clear text (read only; kept for old files)
//   1 "base64"  Base64 of the UTF-8 bytes (read only; kept for old files)
//   2 "appkey"  Base64 of: version byte 1, 12-byte nonce, AES-256-GCM
//               ciphertext of the UTF-8 bytes, 16-byte tag; the additional
//               authenticated data is "tollomar-appkey-v1". The key is the
//               installation's key file (below).
//
// The key file, one line: "TOLLOMAR-APPKEY-1 " followed by the Base64 of 32
// random bytes. Its path is, first that applies:
//   1. the text given to the constructor, when not empty;
//   2. the class-wide path from SetKeyFilePath, when not empty;
//   3. the environment setting TOLLOMAR_KEYFILE, when not empty;
//   4. ".tollomar.key" in the service home (SetServiceHome), else in $HOME.
// A relative path from 1 to 3 is taken below the service home when one is
// set. The file is created (mode 0600, written under a temporary name and
// linked into place, so two processes never both create one) the first
// time a password is encoded; decoding never creates it. An existing file
// that does not hold a key is never replaced. It is opened through the
// key-file opener (SetKeyFileOpener), which may refuse it.
//
// No password, coded or clear, reaches the log. A coder object is used by
// one thread at a time; the class-wide operations are thread-safe.
#ifndef OSTRELAPI_CORE_CXMLPASSWORDCODER_H
#define OSTRELAPI_CORE_CXMLPASSWORDCODER_H

#include <wx/string.h>

#include <functional>
#include <string>

namespace ostrelapi {
namespace core {

class CXMLPasswordCoder {
 public:
  enum Coding { CODING_NONE = 0, CODING_BASE64 = 1, CODING_APPKEY = 2 };

  // `keyFile`: the key file for this coder; empty takes the configured one.
  explicit CXMLPasswordCoder(wxString keyFile = wxString());
  virtual ~CXMLPasswordCoder();
  CXMLPasswordCoder(const CXMLPasswordCoder&) = delete;
  CXMLPasswordCoder& operator=(const CXMLPasswordCoder&) = delete;

  // The number of a coding word or digit ("none", "base64", "appkey", "0",
  // "1", "2"; case and surrounding blanks ignored). The empty word gives 0
  // (an element without "type" holds the clear text); any other word -1.
  static int decodePasswordEncoding(wxString word);
  // The word of a coding number; a number that is no coding gives
  // "appkey", the coding every writer uses.
  static wxString encodePasswordEncoding(int coding);

  // The clear password from a stored text and its coding. The empty text
  // when the text does not decode under the coding (WARN, without the text)
  // or the coding is unknown.
  wxString DecodePassword(wxString text, int coding);
  // Why the last DecodePassword gave the empty text for a stored text that
  // was not empty ("the key file /x/.tollomar.key does not exist", ...; no
  // part of the text or the password); empty after a success.
  wxString GetDecodeProblem() const { return problem_; }
  // The stored text of `clear` under `coding` into `coded`. False (coded
  // emptied, ERROR logged) when the coding is unknown or, for "appkey", no
  // key can be read or created.
  bool EncodePassword(const wxString& clear, int coding, wxString& coded);

  // The key file this coder uses (resolved as above).
  wxString GetKeyFilePath() const;

  // Class-wide settings, normally set once by the service at start-up.
  static void SetServiceHome(wxString home);
  static wxString GetServiceHome();
  // The key-file setting; empty returns to TOLLOMAR_KEYFILE or the default.
  static void SetKeyFilePath(wxString path);
  // Opens the key file for reading: a descriptor the coder closes, or -1
  // with errno ENOENT when there is no file and one may be created there,
  // or -1 with `refusal` set (why) when the file is not to be used, or -1
  // with another errno. The service sets one that refuses a key file
  // others may change; empty (the default) opens the path as it is.
  using KeyFileOpener = std::function<int(const std::string& path, std::string* refusal)>;
  static void SetKeyFileOpener(KeyFileOpener opener);

 private:
  // Reads (and when `create`, creates) the key; false with a log line when
  // that is not possible.
  bool LoadKey(bool create);

  wxString keyFile_;
  std::string key_;  // 32 bytes once loaded
  wxString problem_;
};

}  // namespace core
}  // namespace ostrelapi

#endif
