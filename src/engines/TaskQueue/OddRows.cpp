#include "engines/TaskQueue/OddRows.h"

#include <iterator>
#include <map>
#include <utility>

#include "engines/TaskQueue/TaskQueueMessages.h"
#include "util/FileIdentity.h"
#include "util/Logging.h"

namespace TaskQueue {

namespace {

log4cxx::LoggerPtr logger = Tollomar::GetClassLogger("OddRows");

}  // namespace

void OddRows::Add(int query, const TaskRowId& id, size_t valuesDigest, const wxString& file) {
  const std::string text = std::to_string(valuesDigest) + '\x1d' + std::to_string(id.kind) + '\x1d' + id.text;
  const Key key(query, std::hash<std::string>()(text));
  m_met.insert(key);
  m_rows.push_back({id, key, file});
}

void OddRows::QueryRead(int query) {
  m_told.DropGone([&](const Key& key) { return key.first == query && m_met.count(key) == 0; });
  for (auto it = m_met.begin(); it != m_met.end();) it = it->first == query ? m_met.erase(it) : std::next(it);
}

wxString OddRows::Text(const TaskRowId& id, const wxString& file, bool failed) {
  using TaskQueueMessages::Text;
  if (id.kind == TaskRowId::MISSING)
    return wxString::Format(Text(failed ? TaskQueueMessages::NO_ID_FAILED : TaskQueueMessages::NO_ID_KEPT),
                            file);
  const wxString reason = Text(id.kind == TaskRowId::NOT_UNIQUE ? TaskQueueMessages::ID_NOT_UNIQUE
                                                                : TaskQueueMessages::ID_NOT_EXACT);
  return wxString::Format(Text(failed ? TaskQueueMessages::ODD_ID_FAILED : TaskQueueMessages::ODD_ID_KEPT),
                          PathText(id.text), file, reason);
}

void OddRows::End(const Fail& fail, const Tell& tell) {
  std::vector<Row> rows;
  rows.swap(m_rows);
  // Rows of one condition (every row without an id, say) go in one write.
  std::map<std::pair<int, std::string>, long long> ended;
  for (const Row& row : rows) {
    const std::pair<int, std::string> condition(row.id.kind, row.id.text);
    auto it = ended.find(condition);
    std::string error;
    if (it == ended.end()) it = ended.emplace(condition, fail(row.id, &error)).first;
    const bool failed = it->second > 0;
    const bool told = m_told.Told(row.key);
    if (!failed) m_told.Note(row.key, FileIdentity());
    if (told && !failed) continue;
    if (!error.empty()) LOG4CXX_WARN(logger, "A task row cannot be marked as failed: " << error);
    tell(Text(row.id, row.file, failed));
  }
}

}  // namespace TaskQueue
