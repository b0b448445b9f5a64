// The document of one task of a database task queue, opened for its road
// (see OpenedDocument), and why it could not be.
//
// Stateless; any thread.
#ifndef TOL_ENGINES_TASKQUEUE_TASKDOCUMENT_H
#define TOL_ENGINES_TASKQUEUE_TASKDOCUMENT_H

#include <wx/string.h>

#include "engines/base/common/OpenedDocument.h"
#include "util/ServiceFiles.h"

class CTaskDescriptor;

namespace TaskQueue {

// The ERROR event of a document that cannot be opened and the result code
// a task row keeps of it.
struct DocumentRefusal {
  wxString file;
  wxString text;
  int code = 0;
};

// Opens `relative` below `root` and attaches it to the task; false with
// `refusal` filled when that cannot be: a link or another kind of file in
// the document's place, or one of the service's own files or a file in
// one of its folders (the engine's set `own`; OpenForReading), is refused
// as the task's `column` (code -1), a missing or unreadable one cannot be
// read (code -10).
bool OpenTaskDocument(const wxString& root, const wxString& relative, long long id, const char* column,
                      CTaskDescriptor* task, OpenedDocument* document, const Tollomar::ServiceFiles& own,
                      DocumentRefusal* refusal);

}  // namespace TaskQueue

#endif
