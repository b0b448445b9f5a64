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
#
# KOFAX_XML, KODAK, KOFAX (TOLLOMAR_DEMO_MODE=kofax_xml, kodak or kofax):
# releases the batch of the mode's example index file in README.md, as the
# capture product would, with FILE (a PDF) as each of its documents: the
# documents first, then the index file (its folder /srv/scans/in read as
# the home's in/). Waits up to two minutes for the batch to be stored (its
# index file in the index output folder, KODAK's in out/) or rejected.
set -euo pipefail

if [ $# -lt 1 ] || [ $# -gt 2 ] || [ ! -f "$1" ]; then
  echo "usage: $0 FILE [REASON]" >&2
  exit 2
fi
file=$(realpath -e -- "$1")
cd "$(dirname "$0")/.."
home=${TOLLOMAR_HOME:-$PWD/demo}
mode=${TOLLOMAR_DEMO_MODE:-soap}
case $mode in
  soap) db=$home/tasks.db folder=$home/spool new=2 signed=6 failed=7 ;;
  tolpro) db=$home/tolpro.db folder=$home/tolpro new=1 signed=3 failed=4 ;;
  kofax_xml | kodak | kofax) ;;
  *)
    echo "demo-task: TOLLOMAR_DEMO_MODE is soap, tolpro, kofax_xml, kodak or kofax, not $mode" >&2
    exit 2
    ;;
esac

# The code block that follows "<!-- example: NAME -->" in README.md.
readme_block() {
  awk -v mark="<!-- example: $1 -->" '
    $0 == mark { found = 1; next }
    found && /^```/ { if (inside) exit; inside = 1; next }
    inside { print }' README.md
}

# Puts TEXT into the file PATH whole: the engine never sees it half written.
release() {
  local path=$1 text=$2 part
  part=$(dirname "$path")/.$(basename "$path").part
  printf '%s\n' "$text" >"$part"
  mv -- "$part" "$path"
}

# A file newer than the marker in FOLDER named NAME (a pattern).
newer() { find "$1" -maxdepth 1 -name "$2" -newer "$marker" -print -quit 2>/dev/null; }

capture_batch() {
  local file=$1 documents=() index name stored rejected outputs=() path
  if [ ! -f "$home/config-$mode.xml" ]; then
    echo "demo-task: $home/config-$mode.xml not found; start the demo first: TOLLOMAR_DEMO_MODE=$mode ./run.sh" >&2
    exit 1
  fi
  home=$(cd "$home" && pwd)
  marker=$(mktemp)
  trap 'rm -f "$marker"' EXIT
  case $mode in
    kofax_xml)
      index=$(readme_block capture-xml)
      for id in $(printf '%s\n' "$index" | sed -n 's/.*DOCID="\([^"]*\)".*/\1/p'); do
        documents+=("$home/in/$id.pdf")
        outputs+=("$home/out/$id.pdf")
      done
      name=$home/index/in/invoices.xml stored=$home/index/out rejected=$home/index/error
      ;;
    kodak)
      index=$(readme_block capture-kodak | sed "s|/srv/scans/in|$home/in|g")
      path=$(printf '%s\n' "$index" | sed -n 's/.*name = "Batch Location" value = "\([^"]*\)".*/\1/p')
      documents=("$path/$(basename "$file")")
      outputs=("$home/out/${path#"$home/in/"}/$(basename "$file")")
      name=$path.xml stored=$home/out rejected=$home/error
      ;;
    kofax)
      index=$(readme_block capture-kofax | sed "s|/srv/scans/in|$home/in|g")
      while IFS= read -r path; do
        documents+=("$path")
        outputs+=("$home/out/${path#"$home/in/"}")
      done < <(printf '%s\n' "$index" | sed -n 's/.*,"\([^"]*\)"$/\1/p')
      name=$home/index/in/B1.txt stored=$home/index/out rejected=$home/index/error
      ;;
  esac
  if [ ${#documents[@]} -eq 0 ]; then
    echo "demo-task: README.md holds no example index of mode $mode" >&2
    exit 1
  fi
  for path in "${documents[@]}"; do
    mkdir -p "$(dirname "$path")"
    cp -- "$file" "$path"
  done
  release "$name" "$index"
  echo "demo-task: released $name with ${#documents[@]} document(s)"
  local pattern
  pattern=$(basename "$name")
  [ "$mode" = kofax ] && pattern='*.txt'
  for _ in $(seq 1 240); do
    if [ -n "$(newer "$rejected" "$pattern")" ]; then
      echo "demo-task: the batch was rejected: $(newer "$rejected" "$pattern") (see the events of tollomard)"
      exit 1
    fi
    if [ -n "$(newer "$stored" "$pattern")" ]; then
      for path in "${outputs[@]}"; do
        if [ -z "$(find "$path" -newer "$marker" 2>/dev/null)" ]; then
          echo "demo-task: the batch was stored without $path" >&2
          exit 1
        fi
      done
      echo "demo-task: batch signed: ${outputs[*]}"
      exit 0
    fi
    sleep 0.5
  done
  echo "demo-task: the batch is still in progress after two minutes; is the demo running?" >&2
  exit 1
}

case $mode in
  kofax_xml | kodak | kofax) capture_batch "$file" ;;
esac
if [ ! -f "$db" ]; then
  echo "demo-task: $db not found; start the demo first: TOLLOMAR_DEMO_MODE=$mode ./run.sh" >&2
  exit 1
fi
sql_text() { printf "'%s'" "${1//\'/\'\'}"; }
query() { sqlite3 -cmd '.timeout 5000' "$db" "$1"; }

name=$(basename "$file")
reason=${2:-}
# A row that the engine does not select yet (status 0) gives the id ...
if [ "$mode" = soap ]; then
  id=$(query "INSERT INTO tasks (engineid, statusid, filename) VALUES (1, 0, $(sql_text "$name"));
              SELECT last_insert_rowid();")
else
  id=$(query "INSERT INTO tasks (engineid, queueid, statusid) VALUES (1, 1, 0); SELECT last_insert_rowid();")
fi
local_name="task$id-$name"
cp -- "$file" "$folder/$local_name"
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
