// A file the service holds open for reading: a document's content as the
// engine opened it, a work file the service made (a private copy, the PDF
// of a converted image), a result read back from where it was placed.
// Made only from a descriptor, never from a name: whatever reads it reads
// that very file, whatever the names in its folder lead to by then.
//
// A reader that wants a name (the document library opens what it is
// given) gets Name(), "/proc/self/fd/N" of the held descriptor, which
// reaches exactly this file while it is held. Without /proc there is no
// such name (NamesAvailable): the engines do not start then, rather than
// read a document by its path again.
//
// Ownership: copies share the descriptor, closed when the last one goes;
// keep one for as long as a name of it is in use. Threads: any thread may
// read and copy its own HeldFile; the shared descriptor is never changed.
#ifndef TOL_UTIL_HELDFILE_H
#define TOL_UTIL_HELDFILE_H

#include <wx/string.h>

#include <memory>
#include <string>

#include "util/UniqueFd.h"

namespace Tollomar {

class HeldFile {
 public:
  // Holds nothing.
  HeldFile() = default;
  // Holds `fd` from now on; nothing when it is not ok.
  explicit HeldFile(UniqueFd fd);
  // Holds a second descriptor of the open file `fd` (its open file
  // description shared), which stays the caller's; nothing when it cannot.
  static HeldFile Of(int fd);
  // Holds the file open as `fd` opened anew for reading only (through its
  // /proc entry), for a file the service opened to write; nothing without
  // /proc or when it cannot.
  static HeldFile ReadOnlyOf(int fd);

  bool ok() const { return fd_ != nullptr; }
  // -1 when nothing is held.
  int fd() const { return fd_ ? fd_->get() : -1; }
  // "/proc/self/fd/N" of the held descriptor; empty when nothing is held
  // or /proc is not there.
  std::string Name() const;
  wxString NameText() const;
  // A new descriptor for reading, with an offset of its own, of the held
  // file (opened through Name()); not ok when there is none.
  UniqueFd OpenAnew() const;

  // Whether descriptors have names (/proc/self/fd is there). Any thread.
  static bool NamesAvailable();
  // Test seam: answers NamesAvailable (and makes Name() empty) as if /proc
  // were (1) or were not (0) there; -1 asks the system again.
  static void SetNamesAvailableForTest(int available);

 private:
  std::shared_ptr<const UniqueFd> fd_;
};

}  // namespace Tollomar

#endif
