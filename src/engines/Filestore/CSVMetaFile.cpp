#include "engines/Filestore/CSVMetaFile.h"

#include <wx/convauto.h>
#include <wx/textfile.h>

#include "util/CToken.h"

CSVMetaFile::CSVMetaFile() = default;

CSVMetaFile::~CSVMetaFile() = default;

bool CSVMetaFile::process(wxString path) {
  if (!IsReadable(path)) return false;
  wxTextFile file;
  wxConvAuto conversion;
  if (!file.Open(path, conversion)) return false;
  for (size_t i = 0; i < file.GetLineCount(); ++i) {
    wxString line = file.GetLine(i);
    line.Trim(true);
    if (line.empty() || line[0] == ';') continue;
    processRecord(line);
  }
  file.Close();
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
