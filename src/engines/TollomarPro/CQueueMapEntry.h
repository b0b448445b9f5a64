// One client queue of the node database as the node engine knows it: its
// id and its display name "name(comment)". A value; no lock.
#ifndef TOL_ENGINES_TOLLOMARPRO_CQUEUEMAPENTRY_H
#define TOL_ENGINES_TOLLOMARPRO_CQUEUEMAPENTRY_H

#include <wx/object.h>
#include <wx/string.h>

class CQueueMapEntry : public wxObject {
 public:
  CQueueMapEntry(int id, wxString name) : m_id(id), m_name(name) {}
  ~CQueueMapEntry() override {}

  int GetId() const { return m_id; }
  wxString GetName() const { return m_name; }

 private:
  int m_id;
  wxString m_name;
};

#endif
