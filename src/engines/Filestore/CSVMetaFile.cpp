#include "engines/Filestore/CSVMetaFile.h"

#include <wx/convauto.h>
#include <wx/tokenzr.h>

#include "util/CToken.h"
#include "util/Limits.h"

CSVMetaFile::CSVMetaFile() = default;

CSVMetaFile::~CSVMetaFile() = default;

bool CSVMetaFile::process(const std::string& bytes) {
  if (bytes.size() > Tollomar::Limits::kMaxMetaFileBytes) return false;
  wxConvAuto conversion;
  const wxString text(bytes.data(), conversion, bytes.size());
  // Lines end in LF, CR LF or CR; blank lines go.
  wxStringTokenizer lines(text, "\r\n", wxTOKEN_STRTOK);
  while (lines.HasMoreTokens()) {
    wxString line = lines.GetNextToken();
    line.Trim(true);
    if (line.empty() || line[0] == ';') continue;
    processRecord(line);
  }
  return true;
}

void CSVMetaFile::processRecord(wxString line) {
  CToken tokens(line);
  tokens.m_separator = "|";
  int field = 0;
  while (tokens.MoreTokens()) {
    const wxString value = tokens.GetNextToken();
    switch (field++) {
      case 0:
        setReason(value);
        break;
      case 1:
        setLocation(value);
        break;
      case 2:
        setRecipient(value);
        break;
      case 3:
        setSubject(value);
        break;
      case 4:
        setBody(value);
        break;
      default:
        break;
    }
  }
}
