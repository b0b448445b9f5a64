#!/usr/bin/env bash
# Queues a document for the SOAP demo (TOLLOMAR_DEMO_MODE=soap ./run.sh) or,
# with TOLLOMAR_DEMO_MODE=tolpro, for the TOLPRO demo, as the program in
# front of a real installation would:
#
#   scripts/demo-task.sh FILE [REASON]
#
# SOAP: copies FILE into the spool folder of the demo home (./demo, or
# TOLLOMAR_HOME) under a name of its own, adds a task row for engine 1 to
# the home's tasks.db and waits up to a minute for the outcome: status 6
# (signed in place; a PDF carries its signature, any other file gets
# <name>.p7s beside it) or 7 (failed, with the document API's code and
# message). REASON becomes the signature's reason.
#
# TOLPRO: copies FILE into the home's tolpro folder, adds a task row for
# node 1 and queue 1 to tolpro.db and waits for status 3 (signed in place)
# or 4 (failed). TOLPRO tasks carry no reason.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -lt 1 ] || [ $# -gt 2 ] || [ ! -f "$1" ]; then
  echo "usage: $0 FILE [REASON]" >&2
  exit 2
fi
home=${TOLLOMAR_HOME:-$PWD/demo}
mode=${TOLLOMAR_DEMO_MODE:-soap}
case $mode in
  soap) db=$home/tasks.db folder=$home/spool new=2 signed=6 failed=7 ;;
  tolpro) db=$home/tolpro.db folder=$home/tolpro new=1 signed=3 failed=4 ;;
  *)
    echo "demo-task: TOLLOMAR_DEMO_MODE is soap or tolpro, not $mode" >&2
    exit 2
    ;;
esac
if [ ! -f "$db" ]; then
  echo "demo-task: $db not found; start the demo first: TOLLOMAR_DEMO_MODE=$mode ./run.sh" >&2
  exit 1
fi
sql_text() { printf "'%s'" "${1//\'/\'\'}"; }
query() { sqlite3 -cmd '.timeout 5000' "$db" "$1"; }

name=$(basename "$1")
reason=${2:-}
# A row that the engine does not select yet (status 0) gives the id ...
if [ "$mode" = soap ]; then
  id=$(query "INSERT INTO tasks (engineid, statusid, filename) VALUES (1, 0, $(sql_text "$name"));
              SELECT last_insert_rowid();")
else
  id=$(query "INSERT INTO tasks (engineid, queueid, statusid) VALUES (1, 1, 0); SELECT last_insert_rowid();")
fi
local_name="task$id-$name"
cp -- "$1" "$folder/$local_name"
# ... and the task becomes due once its document is in place.
if [ "$mode" = soap ]; then
  query "UPDATE tasks SET localfilename = $(sql_text "$local_name"),
         reason = $( [ -n "$reason" ] && sql_text "$reason" || echo NULL ), statusid = $new WHERE id = $id"
else
  query "UPDATE tasks SET filename = $(sql_text "$folder/$local_name"), statusid = $new WHERE id = $id"
fi
echo "demo-task: queued task $id: $folder/$local_name"

for _ in $(seq 1 120); do
  status=$(query "SELECT statusid FROM tasks WHERE id = $id")
  case $status in
    "$signed")
      echo "demo-task: task $id signed: $folder/$local_name"
      exit 0
      ;;
    "$failed")
      if [ "$mode" = soap ]; then
        echo "demo-task: task $id failed: $(query "SELECT processresult || ' ' || coalesce(remotemsg, '')
                                                   FROM tasks WHERE id = $id")"
      else
        echo "demo-task: task $id failed (see the events of tollomard)"
      fi
      exit 1
      ;;
  esac
  sleep 0.5
done
echo "demo-task: task $id is still at status $status; is the demo running?" >&2
exit 1
