// Digests of files and buffers. Files are read in pieces, never loaded
// whole. Algorithm ids: 1 SHA-1, 2 SHA-256, 3 SHA-384, 4 SHA-512,
// 6 RIPEMD-160; any other id fails.
//
// A file is hashed as long as it was when the hash began: bytes it gains
// meanwhile are not read. The caller's stop is looked at before each piece;
// a stopped hash fails like an unreadable file.
//
// No state; every operation is thread-safe. Failures are logged (WARN, with
// the path) to "ostrelapi.CFileHash".
#ifndef OSTRELAPI_HASH_CFILEHASH_H
#define OSTRELAPI_HASH_CFILEHASH_H

#include <wx/string.h>

#include <cstddef>
#include <string>

#include "ostrelapi/core/StopToken.h"

namespace ostrelapi {
namespace hash {

class CFileHash {
 public:
  enum HashId { HASH_SHA1 = 1, HASH_SHA256 = 2, HASH_SHA384 = 3, HASH_SHA512 = 4, HASH_RIPEMD160 = 6 };

  CFileHash() = default;
  virtual ~CFileHash() = default;

  // Lower-case hexadecimal digest of the file; empty when the file cannot be
  // read or the id is unknown.
  static wxString getHashString(wxString path, int algorithm, const core::StopToken& stop);
  // The digest of the file in a new[] buffer that the caller frees with
  // delete[]; `length` gets its size. Null and length 0 on failure.
  static unsigned char* getRawHash(wxString path, int algorithm, int& length, const core::StopToken& stop);
  // The same for bytes in memory (null data with size 0 is the empty input).
  static unsigned char* getRawHashBuffer(const unsigned char* data, size_t size, int algorithm, int& length);
  // Lower-case hexadecimal text of the bytes; empty for null or length <= 0.
  static wxString bin2Hex(const unsigned char* bytes, int length);

  // The digest as raw bytes in `out`; false for an unknown id, a read
  // error or a stop. For the library's own use.
  static bool HashFile(const std::string& fsPath, int algorithm, std::string& out,
                       const core::StopToken& stop);
};

}  // namespace hash
}  // namespace ostrelapi

#endif
