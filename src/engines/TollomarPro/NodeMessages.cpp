/*
 * Keeps the node engine's event texts as English and German pairs in one constant table, from
 * which Text picks the row by id and the column by the current language. The engine passes the
 * result to wxString::Format with the node id, the task id and, for some texts, a file or a
 * reason. The placeholders are therefore a contract between the enum's comments, both columns here
 * and the engine's calls, and a change to one must be made in the others.
 */
#include "engines/TollomarPro/NodeMessages.h"

#include "core/CMsg.h"

namespace NodeMessages {

namespace {

// Both columns of a row need the same placeholders in the same order, since the caller formats
// without knowing the language.
struct Row {
  const char* english;
  const char* german;
};

// Rows stand in the order of Id, which is their index. Argument order differs by row:
// LEASE_LOST_BEFORE_PLACING takes %d then %s, EARLIER_PLACEMENT %s then %d.
const Row kRows[] = {
    {"The lease on the TollomarPro node %d was lost before the signed document of task %s took its place: "
     "the signature is discarded, and the document is left unchanged for the node's next holder.",
     "Die Belegung des TollomarPro-Knotens %d ging verloren, bevor das signierte Dokument des Auftrags %s "
     "seinen Platz einnahm: die Signatur wird verworfen, und das Dokument bleibt unverändert für den "
     "nächsten Inhaber des Knotens."},
    {"The lease on the TollomarPro node %d was lost after the signed document of task %s took its place: "
     "its outcome waits in the outcome journal until this instance holds the node again, and a next holder "
     "of the node marks the task as failed instead of signing it again.",
     "Die Belegung des TollomarPro-Knotens %d ging verloren, nachdem das signierte Dokument des Auftrags %s "
     "seinen Platz eingenommen hatte: sein Ergebnis wartet im Ergebnisjournal, bis diese Instanz den Knoten "
     "wieder belegt, und ein nächster Inhaber des Knotens markiert den Auftrag als fehlgeschlagen, statt "
     "ihn erneut zu signieren."},
    {"The document of task %s is no longer the file that an earlier holder of the TollomarPro node %d "
     "signed and was placing: it may carry that holder's signature without the task saying so; the task is "
     "marked as failed instead of being signed again.",
     "Das Dokument des Auftrags %s ist nicht mehr die Datei, die ein früherer Inhaber des "
     "TollomarPro-Knotens %d signiert hat und ablegen wollte: es trägt möglicherweise dessen Signatur, ohne "
     "dass der Auftrag es zeigt; der Auftrag wird als fehlgeschlagen markiert, statt erneut signiert zu "
     "werden."},
    {"Task %s cannot be signed: the placement record %s beside its document cannot be used (%s), so a "
     "signature of an earlier holder of the node may be in place; the task is marked as failed.",
     "Der Auftrag %s kann nicht signiert werden: der Ablagevermerk %s neben seinem Dokument ist nicht "
     "verwendbar (%s), daher könnte eine Signatur eines früheren Inhabers des Knotens vorhanden sein; der "
     "Auftrag wird als fehlgeschlagen markiert."},
    {"The placement record of task %s cannot be written beside its document (%s): the signature is "
     "discarded and the task is marked as failed.",
     "Der Ablagevermerk des Auftrags %s kann nicht neben sein Dokument geschrieben werden (%s): die "
     "Signatur wird verworfen und der Auftrag als fehlgeschlagen markiert."},
    {"An earlier holder of the TollomarPro node %d signed the document of task %s and may still put its "
     "result in the document's place, while this instance's result goes beside the document: the signature "
     "is discarded and the task is marked as failed instead of being signed twice.",
     "Ein früherer Inhaber des TollomarPro-Knotens %d hat das Dokument des Auftrags %s signiert und legt "
     "sein Ergebnis möglicherweise noch an die Stelle des Dokuments, während das Ergebnis dieser Instanz "
     "neben das Dokument kommt: die Signatur wird verworfen und der Auftrag als fehlgeschlagen markiert, "
     "statt zweimal signiert zu werden."},
};

// Compares counts only (last id 5, plus 1, is 6 rows): swapped rows still compile. An id added at
// the end must be named here.
static_assert(sizeof(kRows) / sizeof(kRows[0]) == EARLIER_STILL_PLACING + 1, "one text per id");

}  // namespace

wxString Text(Id id) {
  // There is no range check, so id must be one of the enumerators.
  const Row& row = kRows[id];
  // The language is read at each call, so a switch shows from the next text on. The literals hold
  // umlauts, hence the explicit UTF-8 conversion.
  return wxString::FromUTF8(CMsg::m_iLanguage.load() == CMsg::kEnglish ? row.english : row.german);
}

}  // namespace NodeMessages
