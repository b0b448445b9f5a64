#include "engines/TaskQueue/TaskQueueMessages.h"

#include "core/CMsg.h"

namespace TaskQueueMessages {

namespace {

struct Row {
  const char* english;
  const char* german;
};

const Row kRows[] = {
    {"The signature of task %d was interrupted; the document may already carry a signature.",
     "Die Signatur des Auftrags %d wurde unterbrochen; das Dokument trägt möglicherweise bereits eine "
     "Signatur."},
    {"Task %d is refused: its %s does not name a file inside the permitted directories.",
     "Der Auftrag %d wird abgewiesen: %s nennt keine Datei in den zugelassenen Verzeichnissen."},
    {"The TollomarPro node %d is already served by another instance of the Tollomar.",
     "Der TollomarPro-Knoten %d wird bereits von einer anderen Instanz des Tollomar bedient."},
    {"A task with the ID %s is skipped: the ID lies outside the range the Tollomar can process.",
     "Ein Auftrag mit der ID %s wird übergangen: die ID liegt außerhalb des Bereichs, den der Tollomar "
     "verarbeiten kann."},
    {"Task %d names no document or no client; it is marked as failed.",
     "Der Auftrag %d nennt kein Dokument oder keinen Mandanten; er wird als fehlgeschlagen markiert."},
};

}  // namespace

wxString Text(Id id) {
  const Row& row = kRows[id];
  return wxString::FromUTF8(CMsg::m_iLanguage.load() == 0 ? row.english : row.german);
}

}  // namespace TaskQueueMessages
