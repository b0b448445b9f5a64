// The command protocol: verb table, decoding, arguments, reply layout,
// dispatch, greeting and the log-on verbs.
#include "remoteconn/CmdProcessor.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <cstring>

#include "config/entities/CConfiguration.h"
#include "core/ApplicationContext.h"
#include "core/CFMsg.h"
#include "core/TollomarCore.h"
#include "logging/LogText.h"
#include "remoteconn/CmdProcessorLogger.h"
#include "remoteconn/CommandLineFramer.h"
#include "util/Limits.h"
#include "util/Logging.h"

using Tollomar::Configuration::CConfiguration;
using Tollomar::Configuration::RemoteConnUser;
using Tollomar::Logging::EscapeControls;

log4cxx::LoggerPtr CmdProcessor::logger = Tollomar::GetClassLogger("CmdProcessor");

// One row of the verb table that FindVerb searches and executeCommand acts on. A null handler is
// allowed: such a verb is recognised but runs nothing, so its reply keeps the preset code 200.
struct CmdProcessor::Verb {
  const char* name;
  int command;
  Handler handler;
  // Answered 202 unless the session is authenticated.
  bool needsLogon;
};

namespace {

// Sent with 202 when executeCommand refuses a verb; kPleaseLogon goes with 302 when OnPassword or
// OnLogoff is called in the wrong log-on state.
const char kPermissionDenied[] = "PERMISSION DENIED, PLEASE LOGON FIRST";
const char kPleaseLogon[] = "PLEASE LOGON FIRST";

const char* const kHelpLines[] = {
    "LOGON <user> - perform logon as user, send password next",
    "PASSWD <passwd> - send users password to finish logon",
    "VERSION - displays the current Tollomar version",
    "STATUS - displays application stats",
    "WHOAMI - displays login information",
    "GETCERTS - shows all available certificates",
    "SELECTCERT <fingerprint sha1> - select a single certificate as signer certificate",
    "START - starts the siging session",
    "STOP - stops the signing session",
    "PAUSE - interrupts a signing session",
    "RESUME - resumes a paused signing session",
    "LOGOFF - log off from tollomar",
    "QUIT - terminates the connection",
};

// Each line of `text` that is not empty, with its "\r\n": the text of a
// reply, which only the connection's empty line ends.
wxString ReplyLines(const wxString& text) {
  // Cuts only at "\r\n"; a lone CR or LF stays inside its line. For example "A\r\n\r\nB" gives
  // "A\r\nB\r\n": the empty piece between the two line ends is dropped and the unended last line
  // gets its own.
  wxString lines;
  size_t start = 0;
  while (start < text.length()) {
    size_t end = text.find("\r\n", start);
    if (end == wxString::npos) end = text.length();
    if (end > start) lines += text.Mid(start, end - start) + "\r\n";
    // Steps over the two characters of the line end. After a last line without one, start lands
    // beyond the length, which ends the loop.
    start = end + 2;
  }
  return lines;
}

bool IsTrailingSpace(wxUniChar c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// "PASSWD <password>" with its CR LF fills the line buffer at most.
static_assert(CommandLineFramer::kBufferSize - 2 - (sizeof "PASSWD " - 1) ==
                  Tollomar::Limits::kMaxLogonPasswordBytes,
              "the longest usable password is the longest a PASSWD line carries");

using Digest = std::array<unsigned char, 32>;

// SHA-256 of the text's UTF-8 bytes: every comparison then takes the same
// time whatever the lengths.
Digest Sha256(const wxString& text) {
  Digest digest{};
  // The buffer must outlive the EVP_Digest call, which reads through its pointer. The length is
  // passed explicitly, so the digest covers all converted bytes and does not stop at a NUL.
  const wxScopedCharBuffer bytes = text.utf8_str();
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.length(), digest.data(), &length, EVP_sha256(), nullptr);
  return digest;
}

// The line for the request trace: outside text escaped, the password of
// PASSWD and the PIN of START not shown.
wxString TraceText(const wxString& line, int command) {
  // Decided by the decoded command and not by the text, so "passwd secret" is masked like the
  // upper-case form and is traced as "passwd ***".
  if (command == CmdProcessor::CMD_PASSWD || command == CmdProcessor::CMD_START) {
    const size_t blank = line.find(' ');
    if (blank != wxString::npos) return EscapeControls(line.Left(blank)) + " ***";
  }
  return EscapeControls(line);
}

}  // namespace

// The buffer is initialised before it is registered, so the core never gets one that is not set
// up. A null core is accepted: no events are then registered, and logon refuses everyone.
CmdProcessor::CmdProcessor(TollomarCore* core) : m_core(core), m_events(new CmdProcessorLogger()) {
  LOG4CXX_DEBUG(logger, "entering CmdProcessor::ctor()");
  m_events->Initialize(core);
  if (m_core != nullptr) m_core->RegisterEventLogger(m_events);
}

CmdProcessor::~CmdProcessor() {
  LOG4CXX_DEBUG(logger, "entering CmdProcessor::dtor()");
  // Has to come before the delete, because the core holds the plain pointer that was registered
  // and would otherwise keep one to freed memory.
  if (m_core != nullptr) m_core->UnregisterEventLogger(m_events);
  delete m_events;
}

// The shared pointer keeps the snapshot alive for as long as the caller holds it, so pointers
// taken from it, such as the user list in logon, must not outlast it.
std::shared_ptr<const CConfiguration> CmdProcessor::Config() const {
  if (m_core == nullptr) return nullptr;
  return m_core->GetConfigSnapshot();
}

// --- Dispatch ------------------------------------------------------------------------

const CmdProcessor::Verb* CmdProcessor::FindVerb(const wxString& line) {
  // The names are distinct, so the order of the rows does not affect the match. LOGOFF and WHOAMI
  // carry false because their handlers test the log-on state themselves and answer with their own
  // codes instead of 202.
  static const Verb kVerbs[] = {
      {"LOGON", CMD_LOGON, &CmdProcessor::OnLogon, false},
      {"PASSWD", CMD_PASSWD, &CmdProcessor::OnPassword, false},
      {"LOGOFF", CMD_LOGOFF, &CmdProcessor::OnLogoff, false},
      {"WHOAMI", CMD_WHOAMI, &CmdProcessor::OnWhoami, false},
      {"QUIT", CMD_QUIT, &CmdProcessor::OnQuit, false},
      {"HELP", CMD_HELP, &CmdProcessor::OnHelp, false},
      {"START", CMD_START, &CmdProcessor::OnStart, true},
      {"STOP", CMD_STOP, &CmdProcessor::OnStop, true},
      {"PAUSE", CMD_PAUSE, &CmdProcessor::OnPause, true},
      {"RESUME", CMD_RESUME, &CmdProcessor::OnResume, true},
      {"STARTTS", CMD_STARTTS, &CmdProcessor::OnStartTimeStamp, true},
      {"AUTOSTART", CMD_AUTOSTART, &CmdProcessor::OnAutoStart, true},
      {"STATUS", CMD_STATUS, &CmdProcessor::OnStatus, true},
      {"APPMODE", CMD_APPMODE, &CmdProcessor::OnAppmode, true},
      {"VERSION", CMD_VERSION, &CmdProcessor::OnVersion, false},
      {"SIGNERCERT", CMD_SIGNERCERT, &CmdProcessor::OnSignerCert, true},
      {"GETCERTS", CMD_GETCERTS, &CmdProcessor::OnGetCertificates, true},
      {"SELECTCERT", CMD_SELECTCERT, &CmdProcessor::OnSelectCertificate, true},
      {"EVENTCOUNT", CMD_EVENTCOUNT, &CmdProcessor::OnGetLogLimits, true},
      {"EVENTLOG", CMD_EVENTLOG, &CmdProcessor::OnGetLogEvents, true},
      {"GETCONFIG", CMD_GETCONFIG, nullptr, false},
      {"SETCONFIG", CMD_SETCONFIG, nullptr, false},
      {"SIGN", CMD_SIGN, &CmdProcessor::OnSignDocument, true},
      {"TESTSESSION", CMD_TESTSESSION, &CmdProcessor::OnTestSession, true},
  };
  if (line.empty()) return nullptr;
  size_t end = line.length();
  while (end > 0 && IsTrailingSpace(line[end - 1])) --end;
  // The verb ends at the first blank, and only trailing white space was removed. A line that
  // starts with a blank therefore has an empty verb and is not recognised, while "status \t" still
  // finds STATUS.
  const wxString verb = line.Left(end).BeforeFirst(' ');
  if (verb.empty()) return nullptr;
  for (const Verb& entry : kVerbs)
    if (verb.IsSameAs(entry.name, false)) return &entry;
  return nullptr;
}

int CmdProcessor::decodeCommand(const wxString& line) {
  const Verb* verb = FindVerb(line);
  return verb != nullptr ? verb->command : CMD_NONE;
}

// Walks past `index` blanks, then takes the text up to the next one. For "EVENTLOG 5 10" and index
// 2, start moves from 0 to 9 to 11 and the result is "10". Blanks are not merged: in "LOGON  bob"
// with two blanks, token 1 is empty and "bob" is token 2. Other white space stays part of the
// token.
wxString CmdProcessor::extractParameter(const wxString& line, int index) {
  if (index < 0) return wxString();
  size_t start = 0;
  for (int k = 0; k < index; ++k) {
    const size_t blank = line.find(' ', start);
    if (blank == wxString::npos) return wxString();
    start = blank + 1;
  }
  const size_t end = line.find(' ', start);
  return line.Mid(start, end == wxString::npos ? wxString::npos : end - start);
}

wxString CmdProcessor::getResultMessage(int code) {
  switch (code) {
    case CODE_SUCCESS: return "SUCCESS";
    case CODE_WARNING: return "WARNING";
    case CODE_ERROR: return "ERROR";
    case CODE_AUTHENTICATION_REQUIRED: return "AUTHENTICATION-REQUIRED";
    case CODE_PERMISSION_DENIED: return "PERMISSION-DENIED";
    case CODE_UNRECOGNIZED: return "UNRECOGNIZED-COMMAND";
    case CODE_SYNTAX: return "SYNTAX-WRONG";
    case CODE_LIFECYCLE: return "LIFECYCLE-ERROR";
    case CODE_INTERNAL: return "INTERNAL-ERROR";
    // Codes without a case above, 501 and 502 among them, get this word; the number in the reply
    // still tells them apart.
    default: return "UNKNOWN";
  }
}

wxString CmdProcessor::formatResponse(int code, const wxString& text) {
  // Only the code and its word pass through Format; the text is appended afterwards, so a percent
  // sign in it stays plain text. Code 100 with the text "BOB" gives "100 \t SUCCESS\r\nBOB\r\n".
  return wxString::Format("%d \t %s\r\n", code, getResultMessage(code)) + ReplyLines(text);
}

wxString CmdProcessor::executeCommand(CmdSession& session, const wxString& line, int& code) {
  // The preset stands unless something below changes it, so a handler that returns without setting
  // a code is answered 200.
  code = CODE_ERROR;
  wxString text;
  // Cleared for each command, so that the delay asked for by one failed PASSWD does not carry over
  // to the next reply.
  session.delayReply = false;
  int command = CMD_NONE;
  try {
    const Verb* verb = FindVerb(line);
    command = verb != nullptr ? verb->command : CMD_NONE;
    // Logged before the checks, so unrecognised and refused lines show up in the trace too.
    LOG4CXX_DEBUG(logger, "CmdProcessor::executeCommand.request:\n\r" << Tollomar::ToLog(TraceText(line, command)));
    if (verb == nullptr) {
      code = CODE_UNRECOGNIZED;
    } else if (verb->handler == nullptr) {
      // GETCONFIG and SETCONFIG: nothing to do.
    } else if (verb->needsLogon && session.state != CmdSession::STATE_AUTHENTICATED) {
      // The handler is not called at all here, so handlers marked needsLogon can rely on an
      // authenticated session when they are reached through this method.
      code = CODE_PERMISSION_DENIED;
      text = kPermissionDenied;
    } else {
      text = (this->*(verb->handler))(session, line, code);
    }
  } catch (const std::exception& e) {
    // Overrides whatever code the handler had set before it threw. Its text is dropped as well, so
    // the client sees only 500 and the details go to the log.
    code = CODE_INTERNAL;
    text.clear();
    LOG4CXX_FATAL(logger, "CmdProcessor::executeCommand.exception:\n\r" << e.what());
  } catch (...) {
    code = CODE_INTERNAL;
    text.clear();
    LOG4CXX_FATAL(logger, "CmdProcessor::executeCommand.exception");
  }
  const wxString reply = formatResponse(code, text);
  LOG4CXX_DEBUG(logger, "CmdProcessor::executeCommand.response:\n\r" << Tollomar::ToLog(reply));
  return reply;
}

wxString CmdProcessor::executeLine(CmdSession& session, const std::string& bytes, int& code) {
  session.delayReply = false;
  const wxString line = wxString::FromUTF8(bytes.data(), bytes.size());
  // FromUTF8 yields an empty string for bytes it cannot decode, so an empty result counts as a
  // failure only when there were bytes. A truly empty line goes on to executeCommand and is
  // answered 300.
  const bool decoded = bytes.empty() || !line.empty();
  // NUL is valid UTF-8 and would pass the decoding test, so it is looked for separately in the raw
  // bytes.
  if (decoded && bytes.find('\0') == std::string::npos) return executeCommand(session, line, code);
  code = CODE_SYNTAX;
  // The bytes themselves are left out of the trace: they were not decoded, so no verb is known by
  // which TraceText could mask an argument.
  LOG4CXX_DEBUG(logger, "CmdProcessor::executeCommand.request: a line that is no UTF-8 text");
  return formatResponse(code, "INVALID CHARACTERS IN LINE");
}

wxString CmdProcessor::lineTooLong(CmdSession& session, int& code) {
  code = CODE_SYNTAX;
  LOG4CXX_DEBUG(logger, "CmdProcessor::executeCommand.request: a line longer than the buffer");
  return formatResponse(code, "LINE TOO LONG");
}

// --- Connections ------------------------------------------------------------------------

wxString CmdProcessor::connectionEstablished(CmdSession& session, const wxString& peer, bool loopbackPeer) {
  session.peer = peer;
  session.loopbackPeer = loopbackPeer;
  // Both stay empty when there is no core or no application context; the greeting is still sent.
  wxString name;
  wxString version;
  if (m_core != nullptr) {
    m_core->RemoteConnEstablished(peer);
    if (m_core->GetAppContext() != nullptr) {
      name = m_core->GetAppContext()->GetApplicationName();
      version = m_core->GetAppContext()->GetVersion();
    }
  }
  // Only the lines are built here, without the code line that formatResponse would put in front.
  // ReplyLines still removes empty lines from the catalogue text.
  return ReplyLines(CFMsg(10235, peer, name, version));
}

wxString CmdProcessor::connectionClosed(CmdSession&) {
  if (m_core != nullptr) m_core->RemoteConnFinished();
  return "GOODBYE\n";
}

// --- Log-on ---------------------------------------------------------------------------------

// A user matches when the name is equal (with case) and the password's
// digest equals the stored one's; every user is examined, and a user whose
// stored password is empty never matches. The password once built into the
// program is public: it never matches, from any peer, however it was stored.
bool CmdProcessor::logon(CmdSession&, const wxString& user, const wxString& password) {
  bool matched = false;
  // An empty name, an empty password or the built-in one skips the search, but the attempt still
  // reaches the event below and is reported as failed.
  if (!user.empty() && !password.empty() && !CConfiguration::IsBuiltInAdminPassword(password) &&
      m_core != nullptr) {
    std::shared_ptr<const CConfiguration> config = Config();
    if (config && config->GetRemoteConnDescriptor() != nullptr) {
      // Computed once, outside the loop, since the given password is the same for every user
      // examined.
      const Digest given = Sha256(password);
      const wxList* users = config->GetRemoteConnDescriptor()->GetUsers();
      for (wxList::compatibility_iterator node = users->GetFirst(); node; node = node->GetNext()) {
        const auto* entry = static_cast<const RemoteConnUser*>(node->GetData());
        if (entry == nullptr) continue;
        const wxString stored = entry->getPassword();
        const Digest expected = Sha256(stored);
        // Worked out before the name is looked at, so the digest work is done for every entry,
        // whether or not its name fits. Both digests have 32 bytes, so one fixed length serves for
        // the comparison.
        const bool samePassword = CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0;
        // There is no break after a match: the loop runs to the end of the list, so its length
        // does not show where the user stands in it.
        if (entry->getName() == user && samePassword && !stored.empty()) matched = true;
      }
    }
  }
  // Raised after the search, exactly one event per attempt. The name is the one the client sent,
  // which need not belong to a configured user.
  if (m_core != nullptr) {
    if (matched)
      m_core->RemoteUserLogonSucceeded(user);
    else
      m_core->RemoteUserLogonFailed(user);
  }
  return matched;
}

bool CmdProcessor::logoff(const wxString& user) {
  if (m_core != nullptr) m_core->RemoteUserLogoff(user);
  return true;
}

wxString CmdProcessor::OnLogon(CmdSession& session, const wxString& line, int& code) {
  const wxString name = extractParameter(line, 1);
  if (name.empty()) {
    code = CODE_SYNTAX;
    return "NO USERNAME GIVEN";
  }
  // The name is not checked here; an unknown user is noticed only at PASSWD and gets the same
  // answer as a wrong password. Naming a user also ends an authenticated state on this connection,
  // whereas a LOGON without a name leaves the session unchanged.
  session.user = name;
  session.state = CmdSession::STATE_USER_NAMED;
  code = CODE_SUCCESS;
  return wxString::Format("WELCOME USER %s, PLEASE SEND YOUR PASSWORD.", EscapeControls(name));
}

wxString CmdProcessor::OnPassword(CmdSession& session, const wxString& line, int& code) {
  if (session.state != CmdSession::STATE_USER_NAMED) {
    code = CODE_LIFECYCLE;
    return kPleaseLogon;
  }
  // Only the token up to the next blank is used: "PASSWD a b" tries "a". An empty token leaves the
  // state at STATE_USER_NAMED, so the client may send PASSWD again without a new LOGON.
  const wxString password = extractParameter(line, 1);
  if (password.empty()) {
    code = CODE_SYNTAX;
    return "NO VALID PASSWORD GIVEN";
  }
  if (logon(session, session.user, password)) {
    session.state = CmdSession::STATE_AUTHENTICATED;
    code = CODE_SUCCESS;
    return wxString::Format("USER %s SUCCESSFULLY AUTHENTICATED.", EscapeControls(session.user));
  }
  // A wrong password uses up the LOGON: a second PASSWD straight afterwards is answered 302 until
  // a user is named again.
  session.state = CmdSession::STATE_NOT_AUTHENTICATED;
  session.delayReply = true;
  code = CODE_PERMISSION_DENIED;
  return "USERNAME OR PASSWORD WRONG";
}

wxString CmdProcessor::OnLogoff(CmdSession& session, const wxString&, int& code) {
  if (session.state != CmdSession::STATE_AUTHENTICATED) {
    code = CODE_LIFECYCLE;
    return kPleaseLogon;
  }
  // session.user is kept after the log-off, since the reply below still names it. The state alone
  // decides whether the session counts as logged on.
  logoff(session.user);
  session.state = CmdSession::STATE_NOT_AUTHENTICATED;
  code = CODE_SUCCESS;
  return wxString::Format("USER %s SUCCESSFULLY LOGGED OFF.", EscapeControls(session.user));
}

wxString CmdProcessor::OnWhoami(CmdSession& session, const wxString&, int& code) {
  if (session.state != CmdSession::STATE_AUTHENTICATED) {
    // Being logged off is no failure of this query, so it gets the warning code 101 and not 302.
    code = CODE_WARNING;
    return "NOT LOGGED ON";
  }
  code = CODE_SUCCESS;
  return EscapeControls(session.user);
}

wxString CmdProcessor::OnQuit(CmdSession& session, const wxString&, int& code) {
  code = CODE_SUCCESS;
  // Replaces the authenticated state too, so a needsLogon verb run on this session after QUIT
  // would be refused.
  session.state = CmdSession::STATE_QUIT;
  return "SEE YOU LATER";
}

wxString CmdProcessor::OnHelp(CmdSession&, const wxString&, int& code) {
  code = CODE_SUCCESS;
  wxString text;
  // The line end after the last entry does no harm, because formatResponse drops the empty rest
  // and the reply gets no early empty line.
  for (const char* help : kHelpLines) text += wxString(help) + "\r\n";
  return text;
}
