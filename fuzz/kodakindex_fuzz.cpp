// The Kodak index reader on a file holding the input. "@HOME@" (in UTF-8
// or UTF-16LE) stands for this process's temporary folder, where in/B7
// holds three documents, so the seeds build batches; a batch is only built
// for a location inside that folder, never for a tree elsewhere.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "FuzzSupport.h"
#include "engines/KodakCP/CKodakBatch.h"
#include "engines/KodakCP/CKodakBatchDocument.h"
#include "engines/KodakCP/CKodakIndexParser.h"
#include "util/UniqueFd.h"

namespace {

void ReplaceAll(std::string* text, const std::string& from, const std::string& to) {
  for (size_t at = text->find(from); at != std::string::npos; at = text->find(from, at + to.size()))
    text->replace(at, from.size(), to);
}

std::string Utf16le(const std::string& ascii) {
  std::string out;
  for (const char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

const std::string& Home() {
  static const std::string home = [] {
    const std::string dir = tolfuzz::TempDir();
    mkdir((dir + "/in").c_str(), 0700);
    mkdir((dir + "/in/B7").c_str(), 0700);
    for (const char* name : {"a.pdf", "b.pdf", "c.txt"}) {
      FILE* document = fopen((dir + "/in/B7/" + name).c_str(), "w");
      if (document == nullptr) abort();
      fputs("document\n", document);
      fclose(document);
    }
    return dir;
  }();
  return home;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tolfuzz::Init();
  if (size > 1024 * 1024) return 0;
  const std::string home = Home();
  std::string input(reinterpret_cast<const char*>(data), size);
  ReplaceAll(&input, "@HOME@", home);
  ReplaceAll(&input, Utf16le("@HOME@"), Utf16le(home));
  const std::string file =
      tolfuzz::WriteInput(reinterpret_cast<const uint8_t*>(input.data()), input.size(), ".xml");
  const wxString path = wxString::FromUTF8(file.c_str());
  // Read as the worker reads it: below its folder's descriptor.
  const wxString folder = path.BeforeLast('/');
  const wxString name = path.AfterLast('/');
  const Tollomar::UniqueFd folderFd(
      open(file.substr(0, file.rfind('/')).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));

  CKodakIndexParser parser(std::make_shared<Tollomar::ServiceFiles>());
  KodakIndexItems items;
  if (!parser.ReadItemsAt(folderFd.get(), file.substr(file.rfind('/') + 1), &items)) return 0;

  // Every argument is text of one line without a double quote.
  for (const wxString* value : {&items.batchName, &items.createdDate, &items.outputUser, &items.documentCount,
                                &items.batchLocation})
    if (value->Find('"') != wxNOT_FOUND || value->Find('\n') != wxNOT_FOUND || value->Find('\r') != wxNOT_FOUND)
      abort();

  const wxString inside = wxString::FromUTF8((home + "/in").c_str());
  if (!items.batchLocation.StartsWith(inside) || items.batchLocation.Find("..") != wxNOT_FOUND) return 0;
  std::unique_ptr<CKodakBatch> batch(parser.ParseFileAt(folderFd.get(), folder, name));
  if (!batch) return 0;
  if (batch->GetBatchSize() != batch->GetDocumentCount() || batch->GetDocumentCount() < 1) abort();
  if (batch->GetBatchPath() != items.batchLocation || batch->GetBatchName() != items.batchName) abort();
  if (batch->GetIdxFile() != path.AfterLast('/')) abort();
  for (int i = 0; i < batch->GetDocumentCount(); ++i) {
    const CKodakBatchDocument* document = batch->GetDocument(i);
    if (document->GetBatch() != batch.get() || !document->GetPath().StartsWith(items.batchLocation + "/")) abort();
  }
  return 0;
}
