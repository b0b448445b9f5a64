// The record of a hot-folder document whose remote signature waits for
// the trust service: kept as "<work file>.pending" beside the prepared
// work file in the remote work directory of the service home, so that a
// restart or a reboot loses nothing. It names the source and what it was when the
// signature started (device, inode, size, modification and change time), the sign
// process (id and mode), the user-session salt and content, the hash
// (algorithm and hex text), the start time and the gateway dialect.
//
// The file is one "key value" line per field under a first line
// "tollomar-pending 1"; values are RecordField words (the source byte for
// byte). It is written 0600 to a temporary name and
// renamed into place. The session salt and content are secrets: stored
// encrypted as the configuration's passwords are ("appkey", the
// installation key), never logged. Plain value; one thread.
#ifndef TOL_ENGINES_FILESTORE_PENDINGDOCUMENT_H
#define TOL_ENGINES_FILESTORE_PENDINGDOCUMENT_H

#include <sys/types.h>
#include <wx/string.h>

#include <cstdint>

#include "util/EntryName.h"
#include "util/FileIdentity.h"
#include "util/WriteFolder.h"

struct PendingDocument {
  // The suffix of a record's name after its work file's.
  static const char* const kSuffix;  // ".pending"

  wxString source;
  // The source at the start of the signature.
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  int64_t modified = 0;  // nanoseconds since the epoch
  int64_t changed = 0;   // the same; 0 in records written without it
  wxString processId;
  int processMode = 0;
  wxString sessionSalt;
  wxString sessionContent;
  wxString hashAlgo;
  wxString hashHex;
  int64_t started = 0;  // seconds since the epoch
  int connectorType = 0;

  // The source as recorded, and recording it.
  FileIdentity SourceIdentity() const;
  void SetSourceIdentity(const FileIdentity& file);

  static wxString RecordPath(const wxString& workFile) { return workFile + kSuffix; }
  // The work file of a record's path; empty when the name is no record's.
  static wxString WorkFileOf(const wxString& recordPath);

  // Writes the record as `name` (RecordPath of its work file's name) in
  // `folder`, the work folder; false when it could not be written or the
  // installation key not be read or made (nothing is left then).
  bool Save(Tollomar::WriteFolder folder, const Tollomar::EntryName& name) const;
  // Reads a record; false for a missing, unreadable or incomplete one, or
  // one whose session values do not decode with the installation key.
  bool Load(const wxString& recordPath);
};

#endif
