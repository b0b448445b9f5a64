// The side file of a prepared remote signature: the position of the
// reserved signature content in the prepared PDF and its size, kept beside
// the document as "<document>.pam" between the steps of the signature.
//
// Two-line form (what the service writes and reads): the position and the
// size, each an unsigned decimal number on a line ended by LF. One-line
// form: "<position>|<size>" and LF. Fields by index: 0 position, 1 size.
//
// A save writes a temporary file beside the target and links it into
// place without replacing: an existing side file stays as it is and the
// save fails. Nothing throws; failures are false results. One thread per
// object.
#ifndef TOL_REMOTESIGN_SIGNPARAMS_H
#define TOL_REMOTESIGN_SIGNPARAMS_H

#include <log4cxx/logger.h>
#include <wx/string.h>

#include <cstdint>

class CSignParams {
 public:
  CSignParams();
  CSignParams(unsigned int position, unsigned int contentSize);
  // Position and size of `source` (null: the defaults); no file name.
  explicit CSignParams(CSignParams* source);
  ~CSignParams();

  // Position and size 0, no file name.
  void doInit();

  uint32_t getPdfSignPosition() const { return m_position; }
  uint32_t getPdfSignContentSize() const { return m_contentSize; }
  // The side file this object last saved or loaded; empty after a failure.
  wxString getFilename() const { return m_filename; }
  // ".pam"
  static wxString getFileExtension() { return ".pam"; }

  // The field as decimal text; empty (and an ERROR line) for an invalid
  // index.
  wxString getFieldValue(int index);
  // Sets the field from decimal text; true only when the whole text was a
  // number within 32 bits. Otherwise false with the field 0: a longer
  // number is never cut, a number with text after it never half taken.
  bool assignFieldValue(int index, wxString text);
  // "<position>|<size>"
  wxString buildData();
  // Reads the one-line form; false at the first field that fails.
  bool extractData(wxString text);

  bool saveToFile(wxString path, bool oneLine);
  bool loadFromFile(wxString path, bool oneLine);
  // Removes the file last saved or loaded; true when there was none.
  bool deleteFile();
  // Removes `path` when it exists; false only when that failed.
  bool deleteFile(wxString path);
  // Removes `document` + ".pam" when it exists; false only when that
  // failed. Never touches the document.
  static bool deleteParamFileExists(wxString document);

 private:
  static log4cxx::LoggerPtr logger;

  wxString m_filename;
  uint32_t m_position = 0;
  uint32_t m_contentSize = 0;
};

#endif
