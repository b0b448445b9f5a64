// The exchange with the signing gateway: one request document out, one
// reply document back, over one TCP connection.
#include <poll.h>
#include <wx/mstream.h>

#include <atomic>
#include <memory>
#include <string>

#include "core/CFMsg.h"
#include "core/CMsg.h"
#include "core/TollomarCore.h"
#include "logging/ILogTarget.h"
#include "logging/SMTPConnectorSocket.h"
#include "remotesign/BaseRemoteSignConnector.h"
#include "remotesign/IRemoteSignRequestBuilder.h"
#include "remotesign/IRemoteSignResponse.h"
#include "remotesign/IRemoteSignResponseParser.h"
#include "remotesign/RemoteSignMessages.h"
#include "remotesign/ReplyReading.h"
#include "util/Limits.h"
#include "util/Logging.h"

using Tollomar::Limits::kMaxReplyBytes;

namespace {

// The numbers of wxSocketError, which the events name.
enum SocketError { kNoError = 0, kIoError = 2, kTimedOut = 8 };
// wxSTREAM_WRITE_ERROR.
const int kStreamWriteError = 3;

// Atomic because it is shared by the connectors of the whole process, whatever thread each runs
// on.
std::atomic<int> g_timeLimitMs{0};

// With no test value the limit is 180 * 1000 = 180000 ms.
int TimeLimitMs() {
  const int test = g_timeLimitMs.load();
  return test > 0 ? test : CBaseRemoteSignConnector::kTimeLimitSeconds * 1000;
}

}  // namespace

void CBaseRemoteSignConnector::SetTimeLimitForTest(int milliseconds) {
  g_timeLimitMs = milliseconds > 0 ? milliseconds : 0;
}

void CBaseRemoteSignConnector::Event(int severity, int module, const wxString& message) {
  if (m_core != nullptr) m_core->LogEvent(severity, module, message);
}

// Polls with a zero timeout, so it never waits, and does not read the descriptor: once readable it
// stays so, and later checks in the same exchange give the same answer. A negative descriptor
// means that nothing can cancel.
bool CBaseRemoteSignConnector::IsCancelled() const {
  if (m_cancelFd < 0) return false;
  struct pollfd p = {m_cancelFd, POLLIN, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
}

// processError comes first because the event takes its text from the last error. The fixed 6 lets
// a caller return this call directly.
int CBaseRemoteSignConnector::Fail(IRemoteSignResponse* reply, const wxString& text, int severity) {
  processError(reply, text);
  Event(severity, MODULE_BASIS_APPLICATION, GetLastErrorMessage());
  return 6;
}

int CBaseRemoteSignConnector::processRequest(IRemoteSignRequest* request, IRemoteSignResponse* reply) {
  TOL_TRACE_ENTER(logger, "CBaseRemoteSignConnector::processRequest");
  // Drops the error of an earlier exchange, so that it cannot be taken for one of this call.
  clearError();
  if (request == nullptr || reply == nullptr || !checkRequest(request, reply)) return 6;
  int result = 6;
  // Anything thrown on the way, such as std::bad_alloc for a large reply, becomes an ordinary
  // failure with result 6.
  try {
    result = Exchange(request, reply);
  } catch (...) {
    LOG4CXX_ERROR(logger, "The exchange with the signing gateway failed with an exception");
    result = Fail(reply, CMsg(13133), EVENT_ERROR);
  }
  LOG4CXX_DEBUG(logger, "leaving CBaseRemoteSignConnector::processRequest: " << result);
  return result;
}

// Builds the document, connects, writes, reads until the gateway closes, then parses. Each step
// that fails leaves through Fail, so a later step can rely on the earlier ones.
int CBaseRemoteSignConnector::Exchange(IRemoteSignRequest* request, IRemoteSignResponse* reply) {
  wxString document;
  if (std::unique_ptr<IRemoteSignRequestBuilder> builder{createRequestBuilder()}) {
    builder->Initialize(m_core);
    document = builder->BuildRequest(request);
  }
  // Also reached when the dialect returns no builder.
  if (document.empty()) return Fail(reply, CMsg(13100), EVENT_WARNING);

  wxString host = m_config.GetHost();
  int port = m_config.GetPort();
  // Each default applies by itself: an empty host with port 8080 gives localhost:8080, and port 0
  // keeps the host but uses 1121. Only the local copies change, not m_config.
  if (host.empty() || port == 0) {
    if (host.empty()) host = "localhost";
    if (port == 0) port = kDefaultPort;
    Event(EVENT_INFO, MODULE_SIGNATURE_SESSION, CMsg(13101));
  }
  Event(EVENT_INFO, MODULE_BASIS_APPLICATION, CFMsg(13102, host, port));

  // Read once, so one exchange keeps one limit. It applies to each step anew: connect, write and
  // read may together take 3 * 180 = 540 seconds.
  const int limit = TimeLimitMs();
  const wxString cancelled = RemoteSignMessages::Text(RemoteSignMessages::EXCHANGE_CANCELLED);
  SMTPConnectorSocket socket;
  socket.SetCancelFd(m_cancelFd);
  std::string error;
  if (socket.Connect(std::string(host.utf8_str()), port, limit, &error) != SMTPConnectorSocket::kOk) {
    LOG4CXX_WARN(logger, "No connection to the signing gateway " << Tollomar::ToLog(host) << ":" << port
                                                                  << ": " << error);
    // A cancel makes the connect fail as well; asking here reports it as a cancellation instead of
    // a gateway error.
    if (IsCancelled()) return Fail(reply, cancelled, EVENT_INFO);
    return Fail(reply, CMsg(13117), EVENT_ERROR);
  }

  const wxScopedCharBuffer bytes = document.utf8_str();
  size_t written = 0;
  // The length is that of the UTF-8 buffer, which can exceed the document's character count: an
  // umlaut takes two bytes.
  if (socket.Write(bytes.data(), bytes.length(), limit, &written) != SMTPConnectorSocket::kOk) {
    if (IsCancelled()) return Fail(reply, cancelled, EVENT_INFO);
    return Fail(reply, CFMsg(13104, kStreamWriteError), EVENT_FATAL);
  }
  logSocketError(kNoError, false);

  std::string answer;
  switch (socket.ReadUntilClosed(&answer, kMaxReplyBytes, limit)) {
    case SMTPConnectorSocket::kOk:
      break;
    case SMTPConnectorSocket::kTimeout:
      return Fail(reply, CFMsg(13107, static_cast<int>(kTimedOut)), EVENT_FATAL);
    default:
      if (IsCancelled()) return Fail(reply, cancelled, EVENT_INFO);
      // The size tells an over-long reply from a plain read error. The limit is 64 * 1024 * 1024 =
      // 67108864 bytes.
      if (answer.size() > kMaxReplyBytes) {
        LOG4CXX_WARN(logger, "The gateway's reply exceeds " << kMaxReplyBytes << " bytes");
        return Fail(reply, CMsg(13110), EVENT_FATAL);
      }
      return Fail(reply, CFMsg(13107, static_cast<int>(kIoError)), EVENT_FATAL);
  }
  socket.Close();
  Event(EVENT_SUCCESS, MODULE_BASIS_APPLICATION, CMsg(13108));
  if (answer.empty()) return Fail(reply, CMsg(13109), EVENT_FATAL);

  bool parsed = false;
  if (std::unique_ptr<IRemoteSignResponseParser> parser{createResponseParser()}) {
    parser->Initialize(m_core);
    // A stop ends the reading of a long reply too.
    parser->SetCancelCheck([this] { return IsCancelled(); });
    // The stream reads straight from answer without a copy, so answer must stay unchanged until
    // ParseResponse returns.
    wxMemoryInputStream stream(answer.data(), answer.size());
    parsed = parser->ParseResponse(&stream, reply);
  }
  // A dialect that returns no parser ends here too. The cancel check comes first because a
  // cancelled parse also counts as not parsed.
  if (!parsed) {
    if (IsCancelled()) return Fail(reply, cancelled, EVENT_INFO);
    return Fail(reply, CMsg(13110), EVENT_FATAL);
  }
  // Runs on the parsed reply; the result stays 1 whatever it finds there.
  processError(reply);
  return 1;
}

// The number is an offset into the catalogue: 2 gives 13125 and 8 gives 13131. Outside 0 to 9 the
// text is empty, but the FATAL event is still raised.
void CBaseRemoteSignConnector::logSocketError(int socketError, bool always) {
  TOL_TRACE_ENTER(logger, "CBaseRemoteSignConnector::logSocketError");
  // 13123 "No error happened." to 13132 "Memory exhausted", by number.
  const wxString text =
      socketError >= 0 && socketError <= 9 ? wxString(CMsg(13123 + static_cast<unsigned>(socketError))) : wxString();
  if (socketError == kNoError) {
    if (always) Event(EVENT_INFO, MODULE_SIGNATURE_SESSION, text);
    return;
  }
  Event(EVENT_FATAL, MODULE_SIGNATURE_SESSION, text);
}
