// One appended revision of a PDF: new and changed objects, then a
// cross-reference section of the same kind as the file's last one (table
// or stream) whose trailer carries /Root, /Info and /ID over and points
// back with /Prev. The original bytes are never touched.
#ifndef OSTRELAPI_PDF_INCREMENTALUPDATE_H
#define OSTRELAPI_PDF_INCREMENTALUPDATE_H

#include <qpdf/QPDFObjectHandle.hh>

#include <cstdint>
#include <map>
#include <string>

namespace ostrelapi {
namespace pdf {

class PdfDocument;

class IncrementalUpdate {
 public:
  // Takes the facts of `doc`, which must stay open while this object is used.
  explicit IncrementalUpdate(PdfDocument& doc);

  // A fresh object id for this revision.
  int NewObjectId() { return nextId_++; }

  // Sets the body (the text between "obj" and "endobj") of object `id`.
  void SetObject(int id, int generation, const std::string& body);
  // A stream: `dictEntries` are the dictionary's entries without /Length.
  void SetStream(int id, const std::string& dictEntries, const std::string& data);

  // Serialises the revision as it follows the original file. Offsets of
  // objects are absolute (original length included).
  std::string Serialize();
  // After Serialize(): the absolute offset of object `id`'s body.
  std::uint64_t BodyOffset(int id) const;

 private:
  struct Entry {
    int generation = 0;
    std::string body;
    std::uint64_t bodyOffset = 0;
  };
  PdfDocument& doc_;
  int nextId_;
  std::map<int, Entry> objects_;
};

}  // namespace pdf
}  // namespace ostrelapi

#endif
