// The event verbs EVENTCOUNT and EVENTLOG over the processor's event
// buffer.
#include <climits>
#include <string>

#include "logging/ILogTarget.h"
#include "remoteconn/CmdProcessor.h"
#include "remoteconn/CmdProcessorLogger.h"
#include "util/ExactInteger.h"

int CmdProcessor::ReadNumber(const wxString& text) {
  // Clamped: a bound beyond the int range means "from the very first" or
  // "up to the very last".
  return static_cast<int>(Tollomar::ReadLeadingInteger(std::string(text.utf8_str()), INT_MIN, INT_MAX).value);
}

wxString CmdProcessor::getLogEvents(int from, int to, int& count) const {
  return m_events->FormatEvents(from, to, count);
}

// Neither event verb takes the session lock; the buffer has its own, so both can answer while a
// session command is still at work.
wxString CmdProcessor::OnGetLogLimits(CmdSession&, const wxString&, int& code) {
  const int first = m_events->GetFirstEventId(MODULE_REMOTE_CONNECTOR);
  const int last = m_events->GetLastEventId(MODULE_REMOTE_CONNECTOR);
  // The subtraction works because the held numbers have no gaps: first 202 and last 501 give 300.
  // An empty buffer reports -1 for both limits and 0 entries.
  const int held = first < 0 ? 0 : last - first + 1;
  code = CODE_SUCCESS;
  return wxString::Format("%d LOG ENTRIES AVAILABLE\r\nFIRST \t %d \r\nLAST \t %d", held, first, last);
}

wxString CmdProcessor::OnGetLogEvents(CmdSession&, const wxString& line, int& code) {
  const wxString lower = extractParameter(line, 1);
  if (lower.empty()) {
    code = CODE_SYNTAX;
    return "AN INITIAL EVENT ID MUST BE GIVEN";
  }
  const int from = ReadNumber(lower);
  const wxString upper = extractParameter(line, 2);
  // Without a second parameter the range runs to the newest event. On an empty buffer that is -1,
  // which passes the zero test below and gives a reply with 0 entries.
  const int to = upper.empty() ? m_events->GetLastEventId(MODULE_REMOTE_CONNECTOR) : ReadNumber(upper);
  // Event numbers start at 1, so 0 can stand for a parameter that is no number.
  if (from == 0 || to == 0) {
    code = CODE_SYNTAX;
    return "LOWER / UPPER BOUND MUST BE NUMERIC VALUES";
  }
  int count = 0;
  const wxString lines = getLogEvents(from, to, count);
  code = CODE_SUCCESS;
  return wxString::Format("%d LOG ENTRIES\r\n%sEVENT-LOG-END", count, lines);
}
