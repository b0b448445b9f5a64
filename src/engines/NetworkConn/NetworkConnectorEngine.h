// The engine of operation mode NETWORK: no worker of its own; a client of
// the command interface places a document in the input folder and sends
// SIGN with its name, and Sign(wxString, ...) signs it in place through
// the base's road (the signed PDF, or a separate signature file with the
// configured extension beside the document), after an optional backup
// copy.
//
// Names from the client are confined to the input folder: a name must be
// relative, without ".." and control characters, name a regular file and
// reach it without following a link; any other name is treated like a
// missing document (event 10165, "FILE DOES NOT EXIST"). The document is
// opened once (OpenedDocument); backup, signature and check read that
// descriptor, and the result is placed only while the name still holds
// that file unchanged ("FILE CHANGED WHILE SIGNING" otherwise), into the
// folder it was opened from, while that folder is still reached from the
// input folder without a link (otherwise the reply names the folder as
// the reason). The engine's trees (Trees()) are the input folder and, with
// backups, the backup folder.
//
// Ownership: the NETWORK settings are the base's configuration snapshot,
// borrowed. Task records are made and freed by Sign; the result record is
// the caller's.
//
// Threads: life-cycle operations come from the core's caller; Sign comes
// from command connections, one document at a time through the base's
// road; Stop waits for the document in progress. The folder copies are
// guarded by the engine's lock.
#ifndef TOL_ENGINES_NETWORKCONN_NETWORKCONNECTORENGINE_H
#define TOL_ENGINES_NETWORKCONN_NETWORKCONNECTORENGINE_H

#include <log4cxx/logger.h>
#include <wx/string.h>

#include <mutex>

#include "engines/base/CBaseEngine.h"
#include "engines/base/common/OpenedDocument.h"

class NetworkConnectorEngineProperties;
class CTaskDescriptor;

class NetworkConnectorEngine : public CBaseEngine {
 public:
  NetworkConnectorEngine();
  ~NetworkConnectorEngine() override;

  using CBaseEngine::Sign;

  // The base's Initialize, then the NETWORK settings (none: 6) and the
  // folder check (failed: event 10094, 2).
  int Initialize(TollomarCore* core) override;
  // Signs the named document of the input folder: 1 signed, 5 not running
  // ("CRYPTO SESSION INVALID"), 4 missing, refused or locked ("FILE DOES
  // NOT EXIST"), 6 changed while signed ("FILE CHANGED WHILE SIGNING"),
  // else the road's failure. REQUIRES: result not null.
  int Sign(wxString name, SignResultDescriptor* result) override;
  int Cleanup() override;
  int Start() override;
  int Start(bool pinGiven) override;
  // The base's start; on 1 the folders are taken from the settings.
  int Start(bool pinGiven, wxString pin) override;
  int Pause() override;
  int Stop() override;
  int Resume() override;
  // Catalogue text 10220.
  wxString GetName() override;
  bool SupportsEnqueuing() override { return true; }

  bool ExistsDir(wxString path);
  // The input folder exists, and with backups on the backup folder (events
  // 10173, 10168). Nothing is created.
  bool CheckPaths();
  // Makes the folder levels of `relative` below `base` (MakeOffsetLevels).
  bool CheckPath(wxString base, wxString relative);
  // Copies the folders from the settings; 1.
  int StartEngine();
  // A new task (the caller's) whose source, destination and error folders
  // are the input folder and whose backup folder is the backup folder.
  CTaskDescriptor* PrepareTaskDescriptor() const;
  // Copies the opened document into the backup tree when backups are on;
  // the outcome is an event only.
  void Backup(CTaskDescriptor* task, OpenedDocument& opened);

  // Opens `name` when it may be signed: a relative name below `folder`
  // without ".." or control characters that reaches a regular file
  // without a link and is none of the service's files and folders (the
  // engine's set `own`: by its folders and name too, whatever `folder`
  // holds; OpenForReading).
  static OpenedDocument::Result OpenDocument(const wxString& folder, const wxString& name,
                                             OpenedDocument* document, const Tollomar::ServiceFiles& own);

 private:
  static log4cxx::LoggerPtr logger;

  const NetworkConnectorEngineProperties* m_properties = nullptr;
  mutable std::mutex m_folderMutex;
  wxString m_inputDir;
  wxString m_backupDir;
};

#endif
