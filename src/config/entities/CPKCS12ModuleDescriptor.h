// Settings of the PKCS#12 device (CSP mode 2): the file and its password.
// The password is held in clear text; never log it. No lock.
#ifndef TOL_CONFIG_ENTITIES_CPKCS12MODULEDESCRIPTOR_H
#define TOL_CONFIG_ENTITIES_CPKCS12MODULEDESCRIPTOR_H

#include <wx/string.h>

class CPKCS12ModuleDescriptor {
 public:
  CPKCS12ModuleDescriptor();
  // A copy of *source; null gives the defaults.
  explicit CPKCS12ModuleDescriptor(const CPKCS12ModuleDescriptor* source);
  virtual ~CPKCS12ModuleDescriptor();

  // Empties the texts.
  void init();

  wxString GetFilename() const { return m_filename; }
  void SetFilename(wxString filename) { m_filename = filename; }
  wxString GetPassword() const { return m_password; }
  void SetPassword(wxString password) { m_password = password; }
  // Why the stored password could not be decoded (the password itself is
  // never part of it); empty when it was or when none was stored.
  wxString GetPasswordProblem() const { return m_passwordProblem; }
  void SetPasswordProblem(wxString problem) { m_passwordProblem = problem; }

 private:
  wxString m_filename;
  wxString m_password;
  wxString m_passwordProblem;
};

#endif
