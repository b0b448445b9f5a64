/*
 * Gives tests index files read from disk and index records built from values. File content is
 * decoded, changed as text and turned back into bytes, so tests get the encoding they mean to
 * exercise. Nothing is kept between calls: each one reads the disk again or formats afresh.
 */
#include "KofaxFixtures.h"

#include <dirent.h>
#include <wx/string.h>

#include <algorithm>

#include "engines/Kofax/TextIndexFormat.h"
#include "support/TestSupport.h"

namespace kofaxtest {

namespace {

std::string FixtureDir() { return toltest::TestDataDir() + "/capture/kofax"; }

}  // namespace

std::string Fixture(const std::string& name, const std::string& folder) {
  const std::string bytes = toltest::ReadFile(FixtureDir() + "/" + name);
  const std::string bom = "\xEF\xBB\xBF";
  const bool hasBom = bytes.compare(0, bom.size(), bom) == 0;
  const wxString body = wxString::FromUTF8(bytes.data() + (hasBom ? bom.size() : 0),
                                           bytes.size() - (hasBom ? bom.size() : 0));
  // FromUTF8 gives an empty string for bytes that are not valid UTF-8, so an empty body from a
  // non-empty file means another encoding.
  const bool utf8 = bytes.empty() || !body.empty();
  wxString text = utf8 ? body : TextIndexFormat::Decode(bytes);
  text.Replace("@FOLDER@", wxString::FromUTF8(folder.c_str()));
  if (!utf8) {
    const wxCharBuffer latin1 = text.mb_str(wxConvISO8859_1);
    return std::string(latin1.data(), latin1.length());
  }
  const wxScopedCharBuffer out = text.utf8_str();
  return (hasBom ? bom : std::string()) + std::string(out.data(), out.length());
}

std::vector<std::string> FixtureNames() {
  std::vector<std::string> names;
  DIR* dir = opendir(FixtureDir().c_str());
  while (dir != nullptr) {
    struct dirent* entry = readdir(dir);
    if (entry == nullptr) break;
    const std::string name = entry->d_name;
    // The length test comes first: it keeps size() - 4 from wrapping and leaves out a bare ".txt".
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".txt") == 0) names.push_back(name);
  }
  if (dir != nullptr) closedir(dir);
  // readdir promises no order.
  std::sort(names.begin(), names.end());
  return names;
}

std::string Record(const std::string& batchClass, const std::string& docId, const std::string& batchName,
                   int size, const std::string& path, const std::string& op, const std::string& docClass) {
  TextIndexFormat::Record record;
  record.batchClass = wxString::FromUTF8(batchClass.c_str());
  record.documentId = wxString::FromUTF8(docId.c_str());
  // Time and date are fixed, so equal arguments give equal bytes.
  record.batchTime = "10:15:00";
  record.batchDate = "2024-03-01";
  record.batchName = wxString::FromUTF8(batchName.c_str());
  record.operatorName = wxString::FromUTF8(op.c_str());
  record.documentClass = wxString::FromUTF8(docClass.c_str());
  record.batchSize = size;
  record.path = wxString::FromUTF8(path.c_str());
  return TextIndexFormat::FormatRecord(record);
}

}  // namespace kofaxtest
