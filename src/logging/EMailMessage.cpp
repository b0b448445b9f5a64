/*
 * Only stores the texts given; a recipient is neither parsed nor checked here.
 */
#include "logging/EMailMessage.h"

EMailMessage::EMailMessage() {}

EMailMessage::EMailMessage(wxString recipient, wxString subject, wxString message)
    : m_recipientName(recipient), m_recipientMail(recipient), m_subject(subject), m_message(message) {}

EMailMessage::~EMailMessage() {}
