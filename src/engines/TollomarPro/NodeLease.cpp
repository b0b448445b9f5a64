#include "engines/TollomarPro/NodeLease.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "engines/TaskQueue/TaskDatabase.h"
#include "util/Logging.h"

namespace {

log4cxx::LoggerPtr logger = Tollomar::GetClassLogger("NodeLease");

// The first key of the advisory locks of node leases ("TolP").
const int kLeaseSpace = 0x546f6c50;

wxString SafeName(const wxString& text) {
  wxString safe;
  for (wxString::const_iterator it = text.begin(); it != text.end() && safe.length() < 60; ++it) {
    const wxUniChar c = *it;
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    safe += plain ? wxString(c) : wxString("_");
  }
  return safe;
}

}  // namespace

NodeLease::~NodeLease() { Release(); }

void NodeLease::Release() {
  if (m_fd >= 0) close(m_fd);
  m_fd = -1;
}

bool NodeLease::Acquire(TaskQueue::TaskDatabase& database, int nodeId, const wxString& dsn,
                        const wxString& lockFolder) {
  if (database.IsPostgres()) {
    std::vector<wxString> texts;
    std::vector<long long> numbers;
    std::vector<bool> nulls;
    const TaskQueue::SqlStatement lock =
        TaskQueue::SqlStatement("SELECT CASE WHEN pg_try_advisory_lock(:space, :node) THEN 1 ELSE 0 END")
            .Bind("space", kLeaseSpace)
            .Bind("node", nodeId);
    return database.QueryOne(lock, {TaskQueue::TaskDatabase::NUMBER}, &texts, &numbers, &nulls) &&
           numbers[0] == 1;
  }
  if (m_fd >= 0) return true;
  const wxString path = lockFolder + "/.tolpro-" + SafeName(dsn) + wxString::Format("-node%d.lock", nodeId);
  const wxScopedCharBuffer bytes = path.fn_str();
  const int fd =
      bytes.data() != nullptr ? open(bytes.data(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600) : -1;
  if (fd < 0) {
    LOG4CXX_ERROR(logger, "The node's lock file cannot be opened: " << Tollomar::ToLog(path));
    return false;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return false;
  }
  m_fd = fd;
  return true;
}
