// The private work folders of an engine and the work files in them: the
// work directory of the signing roads and the remote road's folder in the
// service home, chosen and checked at Start (WorkFolder.cpp says how),
// each opened once as an OwnFolder when chosen and held from then on.
//
// A work file is made, linked, copied, opened, swept and removed only by
// its name in a held folder, never through its path opened anew. Callers
// that know a work file by its path (the road's work file, a converted
// PDF, a private copy, the records beside a remote work file) hand the
// path to Find, Remove or OpenForReading, which act only when the path is
// a held folder's path exactly as chosen, "/" and one name. Any other path
// is refused: -1 with EPERM, an ERROR naming the path, nothing touched.
//
// A held folder that is no longer the folder at its path (a link, a mount
// or another folder put there since it was chosen) gets no new work file:
// Open, Make, FreshName, PrivateCopy and Create refuse (ESTALE), told once
// with an ERROR naming the folder, until it is back.
//
// Ownership: the engine (CBaseEngine) holds one for its life. It owns the
// held folders, the claim of this process on the work directory
// (shared with the process's other engines of the instance), the shared
// lock on its ".work.lock" and the folder it made with mkdtemp (removed,
// when empty, at RemoveMade and at its end). An Entry keeps its folder
// open while it lives, whatever a later choice holds.
//
// Threads: Prepare and SweepEarlierRuns run on the controlling thread
// while no road runs (the engine's Start); everything else from any
// thread. The choice and the held folders are under one lock; a work file
// is made or removed outside it, in the folder taken under it (only the
// choice, with the move of an earlier version's remote work, and
// RemoveMade change files under it).
#ifndef TOL_ENGINES_WORKFOLDER_H
#define TOL_ENGINES_WORKFOLDER_H

#include <errno.h>
#include <wx/string.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "ostrelapi/core/OutputTarget.h"
#include "util/EntryName.h"
#include "util/HeldFile.h"
#include "util/UniqueFd.h"
#include "util/WriteFolder.h"

class ServiceHomeLock;

namespace ostrelapi {
namespace core {
class StopToken;
}  // namespace core
}  // namespace ostrelapi

namespace Tollomar {
class OwnFolder;
}  // namespace Tollomar

class WorkFolder {
 public:
  using EventSink =
      std::function<void(int severity, int module, const wxString& file, const wxString& message)>;
  // What the choice rests on, asked at each one: the instance's identifier
  // (empty: "default-<uid>") and the service home (empty: none).
  struct Origin {
    wxString instance;
    wxString home;
  };
  using OriginSource = std::function<Origin()>;

  // A work file known by its path, named in its held folder.
  class Entry {
   public:
    // The path named a file of a held folder.
    bool ok() const { return folder_ != nullptr && name_.ok(); }
    // EPERM for a path outside the held folders (every path while no work
    // directory is held), EBADF for an entry Find did not make; 0 when ok().
    int error() const { return error_; }
    // Valid while this entry lives.
    Tollomar::WriteFolder folder() const;
    int fd() const;
    const Tollomar::EntryName& name() const { return name_; }
    // Removes the file: 0, or -1 with errno.
    int Unlink() const;
    // The file as an output of the document library, written only through
    // the held folder; empty unless ok(). Valid while this entry lives.
    ostrelapi::core::OutputTarget Output() const;

   private:
    friend class WorkFolder;
    std::shared_ptr<const Tollomar::OwnFolder> folder_;
    std::string path_;
    Tollomar::EntryName name_;
    int error_ = EBADF;
  };

  // `origin` and `event` are called with the folder's lock held and must
  // not call back into it.
  WorkFolder(OriginSource origin, EventSink event);
  // RemoveMade.
  ~WorkFolder();
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;

  // The work directory of the local road, or of the remote one (the
  // service home's "state/remote"), chosen on the first call when no
  // Prepare did; empty when none can be had.
  wxString Directory(bool remote);
  // Chooses the folders again and opens them; false with `why` when there
  // is no work directory, or no remote one where `remote` needs it.
  bool Prepare(bool remote, wxString* why);
  // At Start, once the folders are chosen: what earlier runs left in the
  // work directory (work files and temporaries as Sweep knows them, of any
  // age) goes, and the temporaries of the remote folder, unless another
  // live engine of this process uses the same directory (other processes
  // are kept out by its claim). Every engine holds a shared lock on the
  // directory's ".work.lock" from its Start on; the sweep needs it
  // exclusively.
  void SweepEarlierRuns();
  // Removes, in the held folder whose path is `directory`, the work files
  // ("*.processing", and the "*.processing.sigprep" and
  // "*.processing.pam" records of remote preparations) and the hidden
  // temporaries of the atomic writers (AtomicFile::IsTemporaryName) last
  // modified more than `minutes` ago: regular files only, no links, no
  // other hidden files. A work file whose waiting marker exists
  // (RemoteSigning::WaitingMarkerOf) stays with its records, however old.
  // 0; -1 (EPERM, an ERROR) for a folder not held.
  int Sweep(const wxString& directory, int minutes);
  // Removes the folder that a fallback made with mkdtemp, when empty, with
  // its lock; what a road left stays.
  void RemoveMade();

  // The work file of a document below `directory`:
  // "<name>.<tag>.processing"; empty without a directory.
  static wxString FilePath(const wxString& directory, const wxString& name, const wxString& tag);
  // A fresh name in the work directory for a work file of `name` that the
  // document API creates itself (its outputs are made exclusively and
  // renamed into place); empty without a directory.
  wxString FreshName(const wxString& name);
  // A fresh work file for `name`, made exclusively (0600, no link
  // followed); empty when none could be made.
  wxString Make(const wxString& name);
  // The same, kept open for writing in `file`.
  wxString Open(const wxString& name, Tollomar::UniqueFd* file);
  // A private copy of the open file `fd`, named after `name`: its path,
  // empty when none can be made, and in `held` the copy held open for
  // reading. Written once and synced with its name unless `synced` is
  // false; a stop cuts the copy short (nothing stays). The caller removes
  // it.
  wxString PrivateCopy(int fd, const wxString& name, Tollomar::HeldFile* held, bool synced,
                       const ostrelapi::core::StopToken& stop);
  // Creates the work file `path` exclusively (0600, no link followed);
  // false when it cannot (a refused path included).
  bool Create(const wxString& path);

  // Whether the held folders are still the folders at their paths (see
  // above); false (errno ESTALE) while one is not, or none is held.
  bool InPlace();

  // The work file at `path` in its held folder (see above).
  Entry Find(const wxString& path) const;
  // Removes it: 0, or -1 with errno (ENOENT when it is not there).
  int Remove(const wxString& path) const;
  // Opens it for reading (no link followed): a descriptor, or -1.
  int OpenForReading(const wxString& path) const;

  // The folder that stands for the system temporary directory; empty
  // restores wxFileName::GetTempDir(). Process-wide.
  static void SetTempRootForTest(const wxString& folder);
  static wxString TempRoot();

 private:
  // REQUIRES: m_mutex held.
  bool Choose(wxString* why);
  // REQUIRES: m_mutex held. Whether `held` is the folder at `path`;
  // tells a change once.
  bool HeldAt(const Tollomar::OwnFolder& held, const wxString& path, bool* told);
  wxString ChooseRemote(const std::string& home, std::string* why);
  // The held local folder with its path (null, empty without one).
  // Chosen on the first call when no Prepare did.
  std::shared_ptr<const Tollomar::OwnFolder> Local(wxString* path);
  void SweepFolder(const Tollomar::OwnFolder& held, const wxString& directory, long long minimumAgeMs,
                   bool workFiles);

  const OriginSource m_origin;
  const EventSink m_event;
  mutable std::mutex m_mutex;
  wxString m_directory;
  wxString m_remoteDirectory;
  std::shared_ptr<const Tollomar::OwnFolder> m_folder;
  std::shared_ptr<const Tollomar::OwnFolder> m_remoteFolder;
  // The folder a fallback made with mkdtemp (reused by later choices).
  wxString m_madeDirectory;
  // This process's claim on the work directory (shared by its engines).
  std::shared_ptr<ServiceHomeLock> m_claim;
  // The shared lock on the work directory's ".work.lock".
  Tollomar::UniqueFd m_inUse;
  // A held folder found no longer at its path was told.
  bool m_replacedTold = false;
  bool m_remoteReplacedTold = false;
};

#endif
