/*
 * Collects the task rows that cannot be taken and later ends them, at most one write per address,
 * telling of each row by whether that write covered its whole group. Add notes a row under a key
 * of query number and content hash, and QueryRead, called once the query's rows are all added,
 * uses the keys met to forget tellings of vanished rows. End consumes the collected rows, while
 * the memory of what was told outlasts it.
 */
#include "engines/TaskQueue/OddRows.h"

#include <iterator>
#include <map>
#include <string>
#include <utility>

#include "engines/TaskQueue/TaskQueueMessages.h"
#include "util/FileIdentity.h"
#include "util/Logging.h"

namespace TaskQueue {

namespace {

log4cxx::LoggerPtr logger = Tollomar::GetClassLogger("OddRows");

}  // namespace

void OddRows::Add(int query, const TaskRowId& id, size_t valuesDigest, const wxString& file) {
  // The separator keeps neighbouring parts apart: without it, digest 1 with kind 23 and digest 12
  // with kind 3 would give the same text.
  const std::string text =
      std::to_string(valuesDigest) + '\x1d' + std::to_string(id.kind) + '\x1d' + id.Address();
  const Key key(query, std::hash<std::string>()(text));
  m_met.insert(key);
  m_rows.push_back({id, key, file});
}

void OddRows::QueryRead(int query) {
  // Must run before the keys met are erased below, or every telling of this query would count as
  // gone.
  m_told.DropGone([&](const Key& key) { return key.first == query && m_met.count(key) == 0; });
  for (auto it = m_met.begin(); it != m_met.end();) it = it->first == query ? m_met.erase(it) : std::next(it);
}

wxString OddRows::Reason(const TaskRowId& id) {
  using TaskQueueMessages::Text;
  if (id.kind == TaskRowId::MISSING) return Text(TaskQueueMessages::ID_MISSING);
  if (id.kind == TaskRowId::NOT_UNIQUE) return Text(TaskQueueMessages::ID_NOT_UNIQUE);
  return Text(id.numberText ? TaskQueueMessages::ID_TEXT_FORM : TaskQueueMessages::ID_NOT_EXACT);
}

wxString OddRows::Text(const TaskRowId& id, const wxString& file, bool failed) {
  using TaskQueueMessages::Text;
  if (id.kind == TaskRowId::MISSING)
    return wxString::Format(Text(failed ? TaskQueueMessages::NO_ID_FAILED : TaskQueueMessages::NO_ID_KEPT),
                            file);
  return wxString::Format(Text(failed ? TaskQueueMessages::ODD_ID_FAILED : TaskQueueMessages::ODD_ID_KEPT),
                          id.Shown(), file, Reason(id));
}

void OddRows::End(const Fail& fail, const Tell& tell) {
  std::vector<Row> rows;
  // Taking the rows out first leaves the list empty even if a callback throws.
  rows.swap(m_rows);
  // Rows of one id (every row without an id, say) go in one write, which
  // counts for them only when it changed them all.
  struct Write {
    long long read = 0;
    long long changed = 0;
    bool done = false;
    std::string error;
  };
  std::map<std::string, Write> writes;
  // Counted in full before the first write, because the result is compared with the group's total.
  for (const Row& row : rows) ++writes[row.id.Address()].read;
  for (const Row& row : rows) {
    Write& write = writes[row.id.Address()];
    if (!write.done) {
      write.changed = fail(row.id, &write.error);
      write.done = true;
      if (!write.error.empty())
        LOG4CXX_WARN(logger, "A task row cannot be marked as failed: " << write.error);
      if (write.changed > 0 && write.changed < write.read)
        LOG4CXX_WARN(logger, "Of " << write.read << " task rows with one ID " << write.changed
                                   << " were marked as failed; they are told as kept");
    }
    // With three rows read, a result of 3 means failed; 2, or -1 for an error, means kept for all
    // three.
    const bool failed = write.changed >= write.read;
    // Asked before Note, which would otherwise make a first telling look like a repeat.
    const bool told = m_told.Told(row.key);
    if (!failed) m_told.Note(row.key, FileIdentity());
    if (told && !failed) continue;
    tell(Text(row.id, row.file, failed));
  }
}

}  // namespace TaskQueue
