// The five values of a metafile with their defaults: reason and location
// from the configured PDF signature attributes, the rest empty. Reads
// nothing itself (process answers true). The configuration is borrowed.
#ifndef TOL_ENGINES_FILESTORE_BASEMETAFILE_H
#define TOL_ENGINES_FILESTORE_BASEMETAFILE_H

#include "engines/Filestore/IMetaFile.h"

class BaseMetaFile : public IMetaFile {
 public:
  BaseMetaFile();
  ~BaseMetaFile() override;

  bool initialize(const Tollomar::Configuration::CConfiguration* configuration) override;
  bool process(const std::string& bytes) override;
  wxString getReason() override { return m_reason; }
  wxString getLocation() override { return m_location; }
  wxString getRecipient() override { return m_recipient; }
  wxString getSubject() override { return m_subject; }
  wxString getBody() override { return m_body; }

  const Tollomar::Configuration::CConfiguration* getConfig() const { return m_configuration; }
  void setReason(wxString reason) { m_reason = reason; }
  void setLocation(wxString location) { m_location = location; }
  void setSubject(wxString subject) { m_subject = subject; }
  void setRecipient(wxString recipient) { m_recipient = recipient; }
  void setBody(wxString body) { m_body = body; }

 private:
  const Tollomar::Configuration::CConfiguration* m_configuration = nullptr;
  wxString m_reason;
  wxString m_location;
  wxString m_recipient;
  wxString m_body;
  wxString m_subject;
};

#endif
