// The document input folder of a capture engine, held by its descriptor
// while a batch runs. Every document of the batch is looked at, opened,
// moved and removed relative to the descriptor of its own folder, which is
// opened below the input folder without following a link (BeneathPath),
// and only while that folder is still the folder the batch found when it
// began (device and inode) and the document the file it recorded. A batch
// folder swapped for a link, or for another folder, is never entered:
// nothing outside the input folder is read, moved, written or removed
// through it. Placements and removals go through a TreeFolder opened from
// the input folder the same way, which refuses every change of a file of
// the service's own and is not opened in one of its folders. Documents are opened through the one
// opener with the engine's own-file set (OpenForReading): an index that
// names one of the service's files, or a file in one of its folders (a log
// folder inside the input folder, say), never has it read.
//
// Ownership: owns the input folder's descriptor. Threads: the engine's
// worker alone.
#ifndef TOL_ENGINES_CAPTURE_CAPTURESOURCE_H
#define TOL_ENGINES_CAPTURE_CAPTURESOURCE_H

#include <wx/string.h>

#include <memory>
#include <string>
#include <vector>

#include "engines/Capture/CaptureFiles.h"
#include "util/FileIdentity.h"
#include "util/OpenedFile.h"
#include "util/ServiceFiles.h"
#include "util/TreeFolder.h"
#include "util/UniqueFd.h"

class CaptureSource {
 public:
  // What stands at a document's place: its folder and the entry itself.
  // The folder does not exist when it cannot be reached without a link.
  struct Place {
    FileIdentity folder;
    FileIdentity document;
  };

  // Opens the configured input folder (its own path may pass through
  // links); false when it cannot be opened. `own` is the engine's set of
  // the service's files (not null), kept until Close.
  bool Open(const wxString& folder, std::shared_ptr<const Tollomar::ServiceFiles> own);
  void Close();
  bool IsOpen() const { return m_root.ok(); }

  // The place of the document at `path` now (nothing followed).
  Place At(const wxString& path) const;
  // Opens the document at `path` read-only when its folder is still the
  // folder of `recorded` and the document the file it recorded (any
  // regular file when `recorded.document` does not exist). Changed when
  // either is another; Gone when the folder or the entry cannot be
  // reached without a link.
  Tollomar::OpenedFile::OpenResult OpenDocument(const wxString& path, const Place& recorded,
                                                Tollomar::OpenedFile* opened) const;
  // Whether the document at `path` is one of the service's own files or
  // lies in one of its folders (the opener's verdict).
  bool IsServiceFile(const wxString& path) const;
  // Moves the opened file `file` (of another configured tree) to the
  // document's place `path` while its folder is that of `recorded`
  // (OpenedFile::MoveTo into the folder opened from the input folder
  // without a link). Without `replace` a file there keeps it from being
  // placed.
  CaptureFiles::Placement PlaceAt(Tollomar::OpenedFile& file, const wxString& path, const Place& recorded,
                                  const Tollomar::StopToken& stop, bool replace) const;
  // Removes the regular file at `path` (in the folder of `recorded`) when
  // it is not the file `before` describes nor one of `kept` (device and
  // inode). True when something was removed.
  bool RemoveIfNew(const wxString& path, const Place& recorded, const FileIdentity& before,
                   const std::vector<FileIdentity>& kept = std::vector<FileIdentity>()) const;
  // Puts back, in the folder of the document at `path` (when it is that of
  // `recorded`), what OpenedFile::Remove left under a removal name when a
  // run was cut short between its two steps.
  void RestoreRemovals(const wxString& path, const Place& recorded) const;
  // Whether `path` is the input folder or lies below it (by name).
  bool Holds(const wxString& path) const;

 private:
  // The folder part below the input folder ("" for the folder itself) and
  // the name; false when `path` does not lie below it by name.
  bool Split(const wxString& path, std::string* folder, std::string* name) const;
  // The document's folder, checked against `recorded`; not ok otherwise.
  Tollomar::UniqueFd OpenFolder(const std::string& folder, const Place& recorded) const;
  // The same as a folder to place into or remove from (TreeFolder, opened
  // through m_tree: it refuses the engine's own files).
  bool OpenTreeFolder(const std::string& folder, const Place& recorded, Tollomar::TreeFolder* opened) const;

  Tollomar::UniqueFd m_root;
  std::shared_ptr<const Tollomar::ServiceFiles> m_own;
  // The input folder as the one root of a tree, with m_own.
  Tollomar::PlacementTrees m_tree;
  std::string m_rootPath;
  wxString m_rootName;
};

#endif
