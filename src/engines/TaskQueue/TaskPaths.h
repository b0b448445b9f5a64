// The checks of paths that rows of a task database name: the folders the
// service may reach through them (the setting TOLLOMAR_TASK_FOLDERS) and
// the names of a task's files inside its spool directory.
//
// Stateless; any thread.
#ifndef TOL_ENGINES_TASKQUEUE_TASKPATHS_H
#define TOL_ENGINES_TASKQUEUE_TASKPATHS_H

#include <wx/arrstr.h>
#include <wx/string.h>

#include "util/ServiceFiles.h"

namespace TaskQueue {

// The canonical folders of TOLLOMAR_TASK_FOLDERS (colon-separated; folders
// that do not exist are left out), or of `serviceHome` when the setting is
// unset or empty.
wxArrayString TaskFolders(const wxString& serviceHome);

// The canonical form of `path` when it exists and lies inside one of the
// canonical `folders` (a folder itself included); empty otherwise.
wxString CanonicalInside(const wxString& path, const wxArrayString& folders);

// A name a task may give for a file below its spool directory: not empty,
// relative, no ".." component, no control character.
bool IsPlainRelativeName(const wxString& name);

// True for a text with a control character (below 0x20, or 0x7f).
bool HasControlCharacter(const wxString& text);

// Where a task file named relative to `spoolDir` lies.
enum class TaskFile { Missing, Inside, Refused, Own };
// Refused: the name is not plain, or the file exists but is no regular file
// or resolves outside the spool directory. Own: it is one of the service's
// own files or lies in one of its folders (`own`, when given). `path` gets spool directory + "/" + name
// (also for a missing file).
TaskFile CheckTaskFile(const wxString& spoolDir, const wxString& name, wxString* path,
                       const Tollomar::ServiceFiles* own = nullptr);

// The task folder that holds the absolute `path` (`root`, one of the
// canonical `folders`) and the path below it (`relative`), taken from the
// canonical form of the path's folder; the last name is kept as it is (a
// link there is never followed by whoever opens it). False when the folder
// does not exist or lies outside every folder.
bool SplitInside(const wxString& path, const wxArrayString& folders, wxString* root, wxString* relative);

// True when `path` is an existing regular file (links followed).
bool IsRegularFile(const wxString& path);

}  // namespace TaskQueue

#endif
