#!/usr/bin/env bash
# Queues a document for the SOAP demo (TOLLOMAR_DEMO_MODE=soap ./run.sh), as
# the web service in front of a real installation would:
#
#   scripts/demo-task.sh FILE [REASON]
#
# copies FILE into the spool folder of the demo home (./demo, or
# TOLLOMAR_HOME) under a name of its own, adds a task row for engine 1 to
# the home's tasks.db, prints the task id and waits up to a minute for the
# outcome: status 6 (signed in place; a PDF carries its signature, any other
# file gets <name>.p7s beside it) or 7 (failed, with the document API's
# code and message).
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -lt 1 ] || [ $# -gt 2 ] || [ ! -f "$1" ]; then
  echo "usage: $0 FILE [REASON]" >&2
  exit 2
fi
home=${TOLLOMAR_HOME:-$PWD/demo}
db=$home/tasks.db
if [ ! -f "$db" ]; then
  echo "demo-task: $db not found; start the SOAP demo first: TOLLOMAR_DEMO_MODE=soap ./run.sh" >&2
  exit 1
fi
sql_text() { printf "'%s'" "${1//\'/\'\'}"; }

name=$(basename "$1")
reason=${2:-}
# A row that the engine does not select yet (status 0) gives the id ...
id=$(sqlite3 -cmd '.timeout 5000' "$db" \
  "INSERT INTO tasks (engineid, statusid, filename) VALUES (1, 0, $(sql_text "$name")); SELECT last_insert_rowid();")
local_name="task$id-$name"
cp -- "$1" "$home/spool/$local_name"
# ... and the task becomes due once its document lies in the spool folder.
sqlite3 -cmd '.timeout 5000' "$db" \
  "UPDATE tasks SET localfilename = $(sql_text "$local_name"), \
   reason = $( [ -n "$reason" ] && sql_text "$reason" || echo NULL ), statusid = 2 WHERE id = $id"
echo "demo-task: queued task $id: $home/spool/$local_name"

for _ in $(seq 1 120); do
  status=$(sqlite3 -cmd '.timeout 5000' "$db" "SELECT statusid FROM tasks WHERE id = $id")
  case $status in
    6)
      echo "demo-task: task $id signed: $home/spool/$local_name"
      exit 0
      ;;
    7)
      echo "demo-task: task $id failed: $(sqlite3 -cmd '.timeout 5000' "$db" \
        "SELECT processresult || ' ' || coalesce(remotemsg, '') FROM tasks WHERE id = $id")"
      exit 1
      ;;
  esac
  sleep 0.5
done
echo "demo-task: task $id is still at status $status; is the SOAP demo running?" >&2
exit 1
