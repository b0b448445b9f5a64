// The reading of a Capture-XML index file: the bytes are an index file,
// read into a batch with the default paths (documents in batch subfolders
// with a prefix) below a private input folder, once from memory and once
// through the file reader; both must agree.
#include <fcntl.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>

#include "FuzzSupport.h"
#include "engines/Capture/CaptureFiles.h"
#include "engines/CaptureXml/CCaptureXmlBatch.h"
#include "engines/CaptureXml/CCaptureXmlBatchDocument.h"
#include "engines/CaptureXml/CCaptureXmlIndexReader.h"
#include "util/Limits.h"
#include "util/UniqueFd.h"

namespace {

// Long inputs only slow the fuzzer down.
const size_t kMaxInput = 65536;

// The reader's promises for a batch it calls valid.
void Check(CCaptureXmlIndexReader::Result result, CCaptureXmlBatch& batch, const wxString& folder) {
  if (result != CCaptureXmlIndexReader::INDEX_VALID) return;
  if (batch.GetDocumentCount() < 1 || batch.GetDocumentCount() != batch.GetBatchSize()) abort();
  if (batch.GetDocumentCount() > Tollomar::Limits::kMaxCaptureXmlDocuments) abort();
  std::set<wxString> paths;
  for (int i = 0; i < batch.GetDocumentCount(); ++i) {
    const wxString path = batch.GetCaptureDocument(i)->GetPath();
    if (!CaptureFiles::LiesBelow(folder, path) || !path.EndsWith(".pdf")) abort();
    if (!paths.insert(path).second) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tolfuzz::Init();
  if (size > kMaxInput) return 0;
  CCaptureXmlIndexReader::Settings settings;
  settings.xpathBatch = "/kfx:XMLRELEASE/kfx:KOFAXXML/kfx:BATCHCLASS/@ID";
  settings.xpathDoc = "/kfx:XMLRELEASE/kfx:KOFAXXML/kfx:BATCHCLASS/kfx:DOCUMENTS/kfx:DOCUMENT";
  settings.docInDir = wxString::FromUTF8(tolfuzz::TempDir().c_str()) + "/documents";
  settings.docsInBatchSubdir = size % 2 == 0;
  settings.subdirPrefix = "B_";
  CCaptureXmlIndexReader reader(settings);

  CCaptureXmlBatch fromMemory;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const CCaptureXmlIndexReader::Result result = reader.Read(bytes, &fromMemory);
  if (result == CCaptureXmlIndexReader::INDEX_STOPPED) abort();
  Check(result, fromMemory, settings.docInDir);

  const std::string file = tolfuzz::WriteInput(data, size, ".xml");
  std::string read;
  const Tollomar::ServiceFiles none;
  // Read as the signer thread reads it: below its folder's descriptor.
  const size_t slash = file.rfind('/');
  const Tollomar::UniqueFd folder(open(file.substr(0, slash).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (CCaptureXmlIndexReader::ReadBytesAt(folder.get(), file.substr(slash + 1), none, &read) !=
      CCaptureXmlIndexReader::INDEX_VALID)
    abort();
  if (read != bytes) abort();
  CCaptureXmlBatch fromFile;
  if (reader.Read(read, &fromFile) != result) abort();
  Check(result, fromFile, settings.docInDir);
  return 0;
}
