#include "CmdLineParser.h"

#include <unistd.h>

#include <cstring>

namespace {

const char kDefaultServiceId[] = "TOLNEXO";
const size_t kPathBufferSize = 1024;

// The C library's multibyte conversion. In the "C" locale (a service
// started without LANG) that refuses every byte above 127 and would turn a
// path with an umlaut into an empty text, so such bytes are read as UTF-8,
// or as Latin-1 when they are not UTF-8 either.
wxString FromMultibyte(const char* text) {
  if (text == nullptr || *text == '\0') return wxString();
  wxString converted(text, wxConvLibc);
  if (converted.empty()) converted = wxString::FromUTF8(text);
  if (converted.empty()) converted = wxString(text, wxConvISO8859_1);
  return converted;
}

}  // namespace

CmdLineParser::CmdLineParser(int argc, char** argv) : m_tokens(false) {
  InitDefaults();
  PrepareTokens(argc, argv);
  DecodeArguments();
}

CmdLineParser::~CmdLineParser() = default;

void CmdLineParser::InitDefaults() {
  m_serviceId = kDefaultServiceId;
  char buffer[kPathBufferSize];
  if (getcwd(buffer, sizeof buffer) != nullptr)
    m_serviceHome = FromMultibyte(buffer);
  else
    m_serviceHome = ".";
  if (m_serviceHome.empty()) m_serviceHome = ".";
  m_config = m_serviceHome + "/" + "config.xml";
  m_resourcePath = m_serviceHome + "/" + "xml";
  m_loggingCfg.clear();
}

void CmdLineParser::PrepareTokens(int argc, char** argv) {
  // An option begins only where an argument begins: a "--" inside an
  // argument is part of the value. An argument that does not begin with
  // "--" goes on with the value before it, after a blank.
  bool open = false;
  wxString token;
  for (int i = 1; i < argc && argv != nullptr; ++i) {
    const wxString argument = FromMultibyte(argv[i]);
    if (argument.StartsWith("--")) {
      if (open) m_tokens.Add(token.Trim(true));
      token = argument;
      open = true;
    } else if (open) {
      token += " " + argument;
    }
  }
  if (open) m_tokens.Add(token.Trim(true));
}

void CmdLineParser::DecodeArguments() {
  for (const wxString& token : m_tokens) {
    const int equals = token.Find('=');
    if (equals == wxNOT_FOUND) continue;
    const wxString key = token.Left(equals);
    const wxString value = token.Mid(equals + 1);
    if (key.CmpNoCase("--svchome") == 0)
      SetServiceHome(value);
    else if (key.CmpNoCase("--svcid") == 0)
      m_serviceId = value;
    else if (key.CmpNoCase("--logging") == 0)
      m_loggingCfg = value;
    else if (key.CmpNoCase("--config") == 0)
      m_config = value;
    else if (key.CmpNoCase("--resourcepath") == 0)
      m_resourcePath = value;
  }
}

// One trailing slash goes ("/" alone leaves an empty home); a closing
// quote goes too. A value quoted at both ends is not taken, unless it ends
// in a slash and a quote: then the slash goes and both quotes stay.
void CmdLineParser::SetServiceHome(const wxString& value) {
  if (value.EndsWith("/\"")) {
    m_serviceHome = value.Left(value.length() - 2) + "\"";
  } else if (value.EndsWith("/")) {
    m_serviceHome = value.Left(value.length() - 1);
  } else if (value.EndsWith("\"")) {
    if (value.StartsWith("\"")) return;
    m_serviceHome = value.Left(value.length() - 1);
  } else {
    m_serviceHome = value;
  }
}
