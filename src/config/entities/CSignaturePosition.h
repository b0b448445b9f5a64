// One named place and appearance of a visible PDF signature.
// SignatureAnchor: 0 REL_BOTTOM_LEFT, 1 ABS_BOTTOM_LEFT, 2 ABS_TOP_LEFT,
// 3 ABS_BOTTOM_RIGHT, 4 ABS_TOP_RIGHT. SignaturePagePosition: 0 FIRST_PAGE,
// 1 LAST_PAGE, 2 N_PAGE (the page field). Both are the document API's codes.
//
// A plain holder: setters store unchanged. No lock.
#ifndef TOL_CONFIG_ENTITIES_CSIGNATUREPOSITION_H
#define TOL_CONFIG_ENTITIES_CSIGNATUREPOSITION_H

#include <wx/object.h>
#include <wx/string.h>

namespace Tollomar {
namespace Configuration {

class CSignaturePosition : public wxObject {
 public:
  CSignaturePosition();
  // A copy of *source; null gives the defaults.
  explicit CSignaturePosition(const CSignaturePosition* source);
  ~CSignaturePosition() override;

  wxString getName() const { return m_name; }
  void setName(wxString name) { m_name = name; }
  // Path of the appearance (logo) definition file.
  wxString getDefinition() const { return m_definition; }
  void setDefinition(wxString definition) { m_definition = definition; }
  int getAnchor() const { return m_anchor; }
  void setAnchor(int anchor) { m_anchor = anchor; }
  int getXPosition() const { return m_x; }
  void setXPosition(int x) { m_x = x; }
  int getYPosition() const { return m_y; }
  void setYPosition(int y) { m_y = y; }
  bool getDefault() const { return m_default; }
  void setDefault(bool isDefault) { m_default = isDefault; }
  int getPage() const { return m_page; }
  void setPage(int page) { m_page = page; }
  int getPagePosition() const { return m_pagePosition; }
  void setPagePosition(int position) { m_pagePosition = position; }

 private:
  wxString m_name;
  wxString m_definition;
  int m_anchor = 0;
  int m_x = 0;
  int m_y = 0;
  bool m_default = false;
  int m_page = 0;
  int m_pagePosition = 1;
};

}  // namespace Configuration
}  // namespace Tollomar

#endif
