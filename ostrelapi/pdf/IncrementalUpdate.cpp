#include "ostrelapi/pdf/IncrementalUpdate.h"

#include <openssl/rand.h>

#include <cstdio>
#include <vector>

#include "ostrelapi/pdf/HashUtil.h"
#include "ostrelapi/pdf/PdfDocument.h"
#include "ostrelapi/pdf/PdfSyntax.h"

namespace ostrelapi {
namespace pdf {

IncrementalUpdate::IncrementalUpdate(PdfDocument& doc) : doc_(doc), nextId_(doc.nextObjectId()) {}

void IncrementalUpdate::SetObject(int id, int generation, const std::string& body) {
  Entry& e = objects_[id];
  e.generation = generation;
  e.body = body;
}

void IncrementalUpdate::SetStream(int id, const std::string& dictEntries, const std::string& data) {
  SetObject(id, 0,
            "<<" + dictEntries + " /Length " + std::to_string(data.size()) + ">>\nstream\n" +
                data + "\nendstream");
}

std::uint64_t IncrementalUpdate::BodyOffset(int id) const {
  auto it = objects_.find(id);
  return it == objects_.end() ? 0 : it->second.bodyOffset;
}

namespace {

// Runs of consecutive ids: the /Index pairs and the table's subsections.
std::vector<std::pair<int, int>> Runs(const std::map<int, std::uint64_t>& offsets) {
  std::vector<std::pair<int, int>> runs;
  for (auto const& o : offsets) {
    if (!runs.empty() && runs.back().first + runs.back().second == o.first)
      ++runs.back().second;
    else
      runs.push_back({o.first, 1});
  }
  return runs;
}

}  // namespace

std::string IncrementalUpdate::Serialize() {
  std::string out;
  const std::uint64_t base = doc_.fileLength();
  if (!doc_.endsWithEol()) out += "\n";
  std::map<int, std::uint64_t> offsets;  // id -> offset of "N G obj"
  for (auto& o : objects_) {
    offsets[o.first] = base + out.size();
    std::string head = std::to_string(o.first) + " " + std::to_string(o.second.generation) + " obj\n";
    out += head;
    o.second.bodyOffset = base + out.size();
    out += o.second.body;
    out += "\nendobj\n";
  }

  QPDFObjectHandle trailer = doc_.qpdf().getTrailer();
  std::string common;
  QPDFObjectHandle root = trailer.getKey("/Root");
  common += " /Root " + PdfRef(root.getObjectID(), root.getGeneration());
  QPDFObjectHandle info = trailer.getKey("/Info");
  if (info.isIndirect()) common += " /Info " + PdfRef(info.getObjectID(), info.getGeneration());
  // The first /ID element stays; the second changes with every revision.
  unsigned char rnd[16];
  RAND_bytes(rnd, sizeof rnd);
  std::string fresh = "<" + HexUpper(rnd, sizeof rnd) + ">";
  QPDFObjectHandle id = trailer.getKey("/ID");
  std::string first = fresh;
  if (id.isArray() && id.getArrayNItems() == 2 && id.getArrayItem(0).isString())
    first = "<" + HexUpper(reinterpret_cast<const unsigned char*>(
                               id.getArrayItem(0).getStringValue().data()),
                           id.getArrayItem(0).getStringValue().size()) + ">";
  common += " /ID [" + first + " " + fresh + "]";
  common += " /Prev " + std::to_string(doc_.startXref());

  if (!doc_.xrefStream()) {
    const std::uint64_t xrefOffset = base + out.size();
    out += "xref\n";
    for (auto const& run : Runs(offsets)) {
      out += std::to_string(run.first) + " " + std::to_string(run.second) + "\n";
      for (int i = 0; i < run.second; ++i) {
        int objId = run.first + i;
        char line[32];
        std::snprintf(line, sizeof line, "%010llu %05d n\r\n",
                      static_cast<unsigned long long>(offsets[objId]), objects_[objId].generation);
        out += line;
      }
    }
    out += "trailer\n<< /Size " + std::to_string(nextId_) + common + " >>\n";
    out += "startxref\n" + std::to_string(xrefOffset) + "\n%%EOF\n";
    return out;
  }

  // Cross-reference stream: fields 1, 5 and 2 bytes wide, uncompressed.
  const int xrefId = nextId_++;
  const std::uint64_t xrefOffset = base + out.size();
  offsets[xrefId] = xrefOffset;
  std::string data;
  std::string index;
  for (auto const& run : Runs(offsets)) {
    index += " " + std::to_string(run.first) + " " + std::to_string(run.second);
    for (int i = 0; i < run.second; ++i) {
      int objId = run.first + i;
      std::uint64_t off = offsets[objId];
      int gen = objId == xrefId ? 0 : objects_[objId].generation;
      data += static_cast<char>(1);
      for (int b = 4; b >= 0; --b) data += static_cast<char>((off >> (8 * b)) & 0xff);
      data += static_cast<char>((gen >> 8) & 0xff);
      data += static_cast<char>(gen & 0xff);
    }
  }
  out += std::to_string(xrefId) + " 0 obj\n";
  out += "<< /Type /XRef /Size " + std::to_string(nextId_) + " /W [1 5 2] /Index [" +
         index.substr(1) + "]" + common + " /Length " + std::to_string(data.size()) +
         " >>\nstream\n" + data + "\nendstream\nendobj\n";
  out += "startxref\n" + std::to_string(xrefOffset) + "\n%%EOF\n";
  return out;
}

}  // namespace pdf
}  // namespace ostrelapi
