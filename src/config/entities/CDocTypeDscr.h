// One document type of a file-taking engine: display name, extension
// without a dot, and open mode (DocTypeOpenMode: kOpen, kDisabled).
// A plain holder; setters store unchanged. No lock.
#ifndef TOL_CONFIG_ENTITIES_CDOCTYPEDSCR_H
#define TOL_CONFIG_ENTITIES_CDOCTYPEDSCR_H

#include <wx/object.h>
#include <wx/string.h>

class CDocTypeDscr : public wxObject {
 public:
  static constexpr int kOpen = 1;      // "OPEN": a document of the type may be opened for review
  static constexpr int kDisabled = 2;  // "DISABLED"

  CDocTypeDscr();
  // A copy of *source; null gives the defaults.
  explicit CDocTypeDscr(const CDocTypeDscr* source);
  ~CDocTypeDscr() override;

  wxString GetName() const { return m_name; }
  void SetName(wxString name) { m_name = name; }
  wxString GetExtension() const { return m_extension; }
  void SetExtension(wxString extension) { m_extension = extension; }
  int GetOpenMode() const { return m_openMode; }
  void SetOpenMode(int mode) { m_openMode = mode; }

 private:
  wxString m_name;
  wxString m_extension;
  int m_openMode = kDisabled;
};

#endif
