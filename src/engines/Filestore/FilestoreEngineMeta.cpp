// The metafile of a hot-folder document: its own ("<document>.<ext>") or
// its folder's (".params"), read in the configured format into the task's
// signature reason and location.
#include <memory>

#include "config/entities/CFilestoreProperties.h"
#include "core/CMsg.h"
#include "engines/Filestore/CSVMetaFile.h"
#include "engines/Filestore/FilestoreEngine.h"
#include "engines/Filestore/FilestoreMessages.h"
#include "engines/Filestore/XMLMetaFile.h"
#include "engines/base/entities/CTaskDescriptor.h"
#include "engines/base/entities/TaskDocumentDescriptor.h"
#include "logging/ILogTarget.h"
#include "util/Limits.h"
#include "util/OpenedFile.h"
#include "util/SmallFile.h"

int FilestoreEngine::ProcessMetaData(CTaskDescriptor* task) {
  if (m_properties == nullptr) return 0;
  const TaskDocumentDescriptor* record = task->getDocumentDescriptor();
  const wxString extension = m_properties->GetMetaFileExt();
  const wxString refused = FilestoreMessages::Text(FilestoreMessages::METAFILE_REFUSED);

  // Only a plain file beside the document: a name that climbs out of the
  // folder, or a link to elsewhere, is not read.
  wxString path = record->getSourcefile() + "." + extension;
  bool found = false;
  if (!IsPlainFileName(record->getFilename() + "." + extension)) {
    Event(EVENT_ERROR, MODULE_SIGNATURE, path, refused);
  } else {
    const FileIdentity file = FileIdentity::Of(path);
    if (file.exists && !file.regular) {
      Event(EVENT_ERROR, MODULE_SIGNATURE, path, refused);
    } else if (file.exists) {
      found = true;
      Event(EVENT_SUCCESS, MODULE_SIGNATURE, path, CMsg(10379));
    }
  }
  if (!found) {
    path = record->getDocumentdir() + "/.params";
    const FileIdentity file = FileIdentity::Of(path);
    if (!file.exists) return 0;
    if (!file.regular) {
      Event(EVENT_ERROR, MODULE_SIGNATURE, path, refused);
      return 0;
    }
    Event(EVENT_SUCCESS, MODULE_SIGNATURE, path, CMsg(10373));
  }
  // Read from the file as opened, no link followed on the way.
  Tollomar::OpenedFile opened;
  if (!OpenInput(path, &opened)) {
    Event(EVENT_ERROR, MODULE_SIGNATURE, path, refused);
    return 0;
  }
  // Read whole from that descriptor, within the metafile's cap; a larger
  // one leaves the defaults.
  std::string bytes;
  const bool read = Tollomar::ReadSmallFd(opened.fd(), Tollomar::Limits::kMaxMetaFileBytes, &bytes) ==
                    Tollomar::SmallFileResult::Read;
  Event(EVENT_SUCCESS, MODULE_SIGNATURE, path, CMsg(10231));

  std::unique_ptr<IMetaFile> reader;
  switch (m_properties->GetMetaFileFormat()) {
    case CFilestoreProperties::kMetaFileCsv:
      reader.reset(new CSVMetaFile());
      break;
    case CFilestoreProperties::kMetaFileXml:
      reader.reset(new XMLMetaFile());
      break;
    default:
      return 0;
  }
  reader->initialize(GetConfiguration());
  if (read) reader->process(bytes);
  task->setReason(reader->getReason());
  task->setLocation(reader->getLocation());
  return 0;
}
