// The message text of SMTPConnector: headers and body as RFC 5322 and
// RFC 2047 want them, whatever the event text holds.
#include <time.h>

#include <string>

#include "logging/EMailMessage.h"
#include "logging/LogText.h"
#include "logging/SMTPConnector.h"
#include "ostrelapi/core/Base64Coder.h"
#include "util/Limits.h"

using Tollomar::Logging::Utf8;

namespace {

// UTF-8 bytes per encoded word: 45 bytes give 60 base64 characters, and
// with "=?UTF-8?B?" and "?=" the word stays within the 75 RFC 2047 allows.
const size_t kWordBytes = 45;

// Covers the C0 range, DEL and the C1 range 0x80 to 0x9f, so U+0085, a line end in Unicode, counts
// as a control character too.
bool IsControl(unsigned long c) { return c < 0x20 || c == 0x7f || (c >= 0x80 && c <= 0x9f); }

// Header values stay on their line: control characters become blanks.
wxString Flatten(const wxString& text) {
  // Each character gives exactly one, so the length stays the same: "a", CR, LF, "Bcc: x" becomes
  // "a", two blanks, "Bcc: x" and cannot start a header of its own.
  wxString out;
  out.reserve(text.length());
  for (wxString::const_iterator it = text.begin(); it != text.end(); ++it)
    out += IsControl((*it).GetValue()) ? wxUniChar(' ') : *it;
  return out;
}

// Control characters below 0x20 pass this test, so callers flatten the text first.
bool IsPlainAscii(const wxString& text) {
  for (wxString::const_iterator it = text.begin(); it != text.end(); ++it)
    if ((*it).GetValue() > 0x7e) return false;
  return true;
}

// Encoded words of the text, never splitting a character, joined by
// folding (CR LF and a blank).
wxString EncodedWords(const wxString& text) {
  wxString out;
  std::string word;
  // Does nothing for an empty word, so neither an empty text nor the last call below yields an
  // encoded word without content.
  const auto flush = [&]() {
    if (word.empty()) return;
    if (!out.empty()) out += "\r\n ";
    out += "=?UTF-8?B?" + wxString::FromUTF8(ostrelapi::core::Base64Coder::Encode(word.data(), word.size())) +
           "?=";
    word.clear();
  };
  for (wxString::const_iterator it = text.begin(); it != text.end(); ++it) {
    const std::string bytes = Utf8(wxString(*it));
    // The word is closed before a character that no longer fits: after 44 ASCII bytes a two-byte
    // character would make 46, so it opens the next word whole.
    if (word.size() + bytes.size() > kWordBytes) flush();
    word += bytes;
  }
  flush();
  return out;
}

const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

// "=?" forces encoding even in ASCII text, because a mail reader could otherwise take the literal
// text for an encoded word.
wxString SMTPConnector::EncodeHeaderText(wxString text, size_t used) {
  const wxString flat = Flatten(text);
  if (IsPlainAscii(flat) && !flat.Contains("=?") &&
      used + flat.length() <= Tollomar::Limits::kMaxMailLineBytes)
    return flat;
  return EncodedWords(flat);
}

// The address goes in unchanged, so it must have passed IsValidAddress. Names over 200 characters
// are encoded because the quoted form is not folded, and escaping can double its length.
wxString SMTPConnector::FormatAddressHeader(wxString name, wxString address) {
  const wxString flat = Flatten(name);
  if (!IsPlainAscii(flat) || flat.Contains("=?") || flat.length() > 200)
    return EncodedWords(flat) + " <" + address + ">";
  wxString quoted = "\"";
  for (wxString::const_iterator it = flat.begin(); it != flat.end(); ++it) {
    if (*it == '"' || *it == '\\') quoted += '\\';
    quoted += *it;
  }
  return quoted + "\" <" + address + ">";
}

// The names come from the tables above and not from strftime, whose names follow the process
// locale.
wxString SMTPConnector::FormatDate(time_t when) {
  struct tm local;
  localtime_r(&when, &local);
  const long offset = local.tm_gmtoff / 60;
  // The sign is split off so that division and remainder work on a positive number: -12600 seconds
  // are -210 minutes, magnitude 210, written "-0330".
  const long magnitude = offset < 0 ? -offset : offset;
  return wxString::Format("%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld", kDays[local.tm_wday % 7],
                          local.tm_mday, kMonths[local.tm_mon % 12], local.tm_year + 1900, local.tm_hour,
                          local.tm_min, local.tm_sec, offset < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
}

wxString SMTPConnector::FormatBody(wxString body) {
  wxString out;
  out.reserve(body.length() + body.length() / 16 + 2);
  bool lineStart = true;
  for (wxString::const_iterator it = body.begin(); it != body.end(); ++it) {
    const wxUniChar c = *it;
    if (c == '\r' || c == '\n') {
      // CR LF, a bare CR and a bare LF each end one line.
      if (c == '\r') {
        // Moves onto the LF of a CR LF pair, so that the loop's own step skips it and the pair
        // counts as one line end.
        wxString::const_iterator next = it;
        ++next;
        if (next != body.end() && *next == '\n') it = next;
      }
      out += "\r\n";
      lineStart = true;
      continue;
    }
    // A body line holding only "." would end DATA early. It is sent as ".." and the receiving
    // server removes the first dot.
    if (lineStart && c == '.') out += '.';
    out += c;
    lineStart = false;
  }
  return out;
}

// An empty address passes; only the characters are examined.
bool SMTPConnector::IsValidAddress(wxString address) {
  for (wxString::const_iterator it = address.begin(); it != address.end(); ++it) {
    const unsigned long c = (*it).GetValue();
    if (c == ' ' || c == '<' || c == '>' || IsControl(c)) return false;
  }
  return true;
}

wxString SMTPConnector::FormatMessage(EMailMessage* message) { return FormatMessage(message, time(nullptr)); }

// The message must not be null here.
wxString SMTPConnector::FormatMessage(EMailMessage* message, time_t when) {
  wxString text;
  text << "To: " << FormatAddressHeader(message->GetRecipientName(), message->GetRecipientMail()) << "\r\n";
  text << "From: " << FormatAddressHeader(m_account.senderName, m_account.senderMail) << "\r\n";
  text << "Date: " << FormatDate(when) << "\r\n";
  // 9 is the length of "Subject: ", which shares the line with the value.
  text << "Subject: " << EncodeHeaderText(message->GetSubject(), 9) << "\r\n";
  text << "MIME-Version: 1.0\r\n";
  text << "Content-Type: text/plain; charset=UTF-8\r\n";
  text << "Content-Transfer-Encoding: 8bit\r\n";
  text << "\r\n";
  // The CR LF before the dot is added even when the body ends with one, so "hi" with a line end is
  // followed by an empty line.
  text << FormatBody(message->GetMessage()) << "\r\n.\r\n";
  return text;
}
