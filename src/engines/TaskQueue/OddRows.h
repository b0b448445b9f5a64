// The rows of a task table that a worker never takes (see TaskRowId):
// without an id, with an id that is not exact, or with one another row
// shares. Each is ended as failed through its own id's condition where the
// table lets it, with one WARNING; one that the table keeps is told once
// until it changes (its id or any of its other values). A row is told as
// failed only when the write changed as many rows as were read with its
// id; rows of another id are never written in its place.
//
// Not thread-safe: one worker thread uses it.
#ifndef TOL_ENGINES_TASKQUEUE_ODDROWS_H
#define TOL_ENGINES_TASKQUEUE_ODDROWS_H

#include <wx/string.h>

#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engines/TaskQueue/TaskRowId.h"
#include "engines/base/common/ToldOnce.h"

namespace TaskQueue {

class OddRows {
 public:
  // Ends the rows of one id (RowCondition) as failed: the rows changed, or
  // -1 with the database's message in `error`.
  using Fail = std::function<long long(const TaskRowId& id, std::string* error)>;
  // Raises the WARNING event with `text`.
  using Tell = std::function<void(const wxString& text)>;

  // A row returned by query `query` (the caller's number for it): its id
  // (not EXACT), a digest of its other values and its file as the row
  // names it.
  void Add(int query, const TaskRowId& id, size_t valuesDigest, const wxString& file);
  // Query `query` was read to its end: rows told of that it no longer
  // returned are forgotten (told anew should they come back).
  void QueryRead(int query);
  bool empty() const { return m_rows.empty(); }
  // Ends the rows added since the last End or Discard, one write per id
  // (TaskRowId::Address), and tells of them.
  void End(const Fail& fail, const Tell& tell);
  // Forgets the rows added (a paused engine leaves them for later).
  void Discard() { m_rows.clear(); }

  // The WARNING text of a row: ended as failed, or kept.
  static wxString Text(const TaskRowId& id, const wxString& file, bool failed);
  // Why a row with `id` is not taken, as that text says it.
  static wxString Reason(const TaskRowId& id);

 private:
  using Key = std::pair<int, size_t>;
  struct Row {
    TaskRowId id;
    Key key;
    wxString file;
  };
  std::vector<Row> m_rows;
  std::set<Key> m_met;
  ToldOnce<Key> m_told;
};

}  // namespace TaskQueue

#endif
