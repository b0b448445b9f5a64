// One smart-card reader: its index at the signature provider, the alias by
// which the configuration names it (matched exactly), and the name the
// provider reports. A plain holder.
#ifndef TOL_CONFIG_ENTITIES_READERENTRY_H
#define TOL_CONFIG_ENTITIES_READERENTRY_H

#include <wx/object.h>
#include <wx/string.h>

namespace Tollomar {
namespace Configuration {

class ReaderEntry : public wxObject {
 public:
  ReaderEntry();
  ~ReaderEntry() override;

  // -1 until set.
  int getId() const { return m_id; }
  void setId(int id) { m_id = id; }
  wxString getAlias() const { return m_alias; }
  void setAlias(wxString alias) { m_alias = alias; }
  wxString getName() const { return m_name; }
  void setName(wxString name) { m_name = name; }
  // Not stored in the reader-list file.
  wxString getModel() const { return m_model; }
  void setModel(wxString model) { m_model = model; }

 private:
  int m_id = -1;
  wxString m_alias;
  wxString m_name;
  wxString m_model;
};

}  // namespace Configuration
}  // namespace Tollomar

#endif
