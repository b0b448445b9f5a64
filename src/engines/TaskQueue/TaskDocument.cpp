#include "engines/TaskQueue/TaskDocument.h"

#include "core/CFMsg.h"
#include "engines/TaskQueue/TaskQueueMessages.h"
#include "engines/base/entities/CTaskDescriptor.h"
#include "engines/base/entities/TaskDocumentDescriptor.h"
#include "ostrelapi/core/ErrorCodes.h"

namespace TaskQueue {

namespace ErrorCode = ostrelapi::core::ErrorCode;

bool OpenTaskDocument(const wxString& root, const wxString& relative, long long id, const char* column,
                      CTaskDescriptor* task, OpenedDocument* document, const OpenedDocument::Copier& copy,
                      const Tollomar::ServiceFiles* own, DocumentRefusal* refusal) {
  TaskDocumentDescriptor* record = task->getDocumentDescriptor();
  const OpenedDocument::Result result = document->Open(root, relative);
  // Checked on the entry opened: never signed, and nothing placed beside it.
  const bool owned = result == OpenedDocument::Result::Opened && own != nullptr &&
                     own->Holds(document->file().folderFd(), document->file().name());
  if (owned) document->file().Close();
  if (!owned && result == OpenedDocument::Result::Opened && document->Attach(record, copy)) return true;
  if (owned || result == OpenedDocument::Result::NotRegular) {
    refusal->code = ErrorCode::INVALID_ARGUMENT;
    refusal->file.clear();
    refusal->text = wxString::Format(TaskQueueMessages::Text(TaskQueueMessages::PATH_REFUSED),
                                     TaskQueueMessages::TaskId(id), column);
  } else {
    refusal->code = ErrorCode::SOURCE_NOT_READABLE;
    refusal->file = record->getSourcefile();
    refusal->text = CFMsg(10138, wxString(ostrelapi::core::DefaultErrorText(refusal->code)), refusal->code);
  }
  return false;
}

}  // namespace TaskQueue
