#include "engines/TaskQueue/TaskDocument.h"

#include "core/CFMsg.h"
#include "engines/TaskQueue/TaskQueueMessages.h"
#include "engines/base/entities/CTaskDescriptor.h"
#include "engines/base/entities/TaskDocumentDescriptor.h"
#include "ostrelapi/core/ErrorCodes.h"

namespace TaskQueue {

namespace ErrorCode = ostrelapi::core::ErrorCode;

bool OpenTaskDocument(const wxString& root, const wxString& relative, long long id, const char* column,
                      CTaskDescriptor* task, OpenedDocument* document, const Tollomar::ServiceFiles& own,
                      DocumentRefusal* refusal) {
  TaskDocumentDescriptor* record = task->getDocumentDescriptor();
  // Identified before it is opened: one of the service's files is never
  // opened (a close would drop the locks the process holds on it), never
  // signed, and nothing is placed beside it.
  const OpenedDocument::Result result = document->Open(root, relative, own);
  if (result == OpenedDocument::Result::Opened && document->Attach(record)) return true;
  if (result == OpenedDocument::Result::NotRegular || result == OpenedDocument::Result::Own) {
    refusal->code = ErrorCode::INVALID_ARGUMENT;
    refusal->file.clear();
    refusal->text = wxString::Format(
        TaskQueueMessages::Text(result == OpenedDocument::Result::Own ? TaskQueueMessages::OWN_FILE_REFUSED
                                                                       : TaskQueueMessages::PATH_REFUSED),
        TaskQueueMessages::TaskId(id), column);
  } else {
    refusal->code = ErrorCode::SOURCE_NOT_READABLE;
    refusal->file = record->getSourcefile();
    refusal->text = CFMsg(10138, wxString(ostrelapi::core::DefaultErrorText(refusal->code)), refusal->code);
  }
  return false;
}

}  // namespace TaskQueue
