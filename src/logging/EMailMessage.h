// The record of one mail: recipient, subject and text.
#ifndef TOL_LOGGING_EMAILMESSAGE_H
#define TOL_LOGGING_EMAILMESSAGE_H

#include <wx/object.h>
#include <wx/string.h>

// A plain record of texts; it sends and checks nothing. Built, handed to
// SMTPConnector::SendEmail and destroyed by one call on one thread.
class EMailMessage : public wxObject {
 public:
  // All four texts empty.
  EMailMessage();
  // Recipient name and recipient address both take `recipient`.
  EMailMessage(wxString recipient, wxString subject, wxString message);
  ~EMailMessage() override;

  wxString GetRecipientName() const { return m_recipientName; }
  wxString GetRecipientMail() const { return m_recipientMail; }
  wxString GetSubject() const { return m_subject; }
  wxString GetMessage() const { return m_message; }

  void SetRecipientName(wxString name) { m_recipientName = name; }
  void SetRecipientMail(wxString address) { m_recipientMail = address; }
  void SetSubject(wxString subject) { m_subject = subject; }
  void SetMessage(wxString message) { m_message = message; }

 private:
  wxString m_recipientName;
  wxString m_recipientMail;
  wxString m_subject;
  wxString m_message;
};

#endif
