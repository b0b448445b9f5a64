/*
 * Supplies the event texts of the task-queue engines in English or German, each looked up by its
 * id in one constant table. The id is the row index, so the table's order and the enum's order
 * form one contract. A text comes back with its printf placeholders still open, and the caller
 * fills them in, passing a task id as ready-made digits. A separate helper adapts formats from
 * elsewhere whose number arguments are 64-bit. Nothing here is written after start-up; the one
 * changeable input is the language setting, read anew for each text.
 */
#include "engines/TaskQueue/TaskQueueMessages.h"

#include "core/CMsg.h"

namespace TaskQueueMessages {

namespace {

// One event text in both languages. The caller passes the same arguments whichever language is
// chosen, so both strings must hold the same placeholders, of the same types and in the same
// order. A German sentence that would read better with two values swapped has to be worded around
// that order.
struct Row {
  const char* english;
  // Holds letters outside ASCII, and the lookup decodes the bytes as UTF-8, so this source must be
  // stored and compiled with UTF-8 string literals.
  const char* german;
};

// Indexed by Id: row 0 is INTERRUPTED, row 9 is ID_NOT_EXACT, row 30 is CYCLES_BACK. A new text
// must go in at the same position here and in the enum. Long texts are split into adjacent
// literals, which the compiler joins without adding anything, so the space before a closing quote
// is part of the sentence. The entries that begin in lower case, such as "another task has the
// same ID", are reasons meant to go into the %s of another text, hence no capital and no full
// stop.
const Row kRows[] = {
    {"The signature of task %s was interrupted; the document may already carry a signature.",
     "Die Signatur des Auftrags %s wurde unterbrochen; das Dokument trägt möglicherweise bereits eine "
     "Signatur."},
    {"Task %s is refused: its %s does not name a file inside the permitted directories.",
     "Der Auftrag %s wird abgewiesen: %s nennt keine Datei in den zugelassenen Verzeichnissen."},
    {"The TollomarPro node %d is already served by another instance of the Tollomar.",
     "Der TollomarPro-Knoten %d wird bereits von einer anderen Instanz des Tollomar bedient."},
    {"Task %s names no document or no client; it is marked as failed.",
     "Der Auftrag %s nennt kein Dokument oder keinen Mandanten; er wird als fehlgeschlagen markiert."},
    {"The spool directory %s (table 'engines' column 'spooldir') lies outside the directories that the "
     "setting TOLLOMAR_TASK_FOLDERS permits.",
     "Das Spoolverzeichnis %s (Tabelle 'engines' Spalte 'spooldir') liegt außerhalb der Verzeichnisse, die "
     "die Einstellung TOLLOMAR_TASK_FOLDERS zulässt."},
    {"A task without an ID (local file '%s') cannot be processed; it is marked as failed.",
     "Ein Auftrag ohne ID (lokale Datei '%s') kann nicht verarbeitet werden; er wird als fehlgeschlagen "
     "markiert."},
    {"A task without an ID (local file '%s') can neither be processed nor marked as failed; it is left as it "
     "is until it changes.",
     "Ein Auftrag ohne ID (lokale Datei '%s') kann weder verarbeitet noch als fehlgeschlagen markiert "
     "werden; er bleibt unverändert, bis er sich ändert."},
    {"The task with the ID '%s' (local file '%s') cannot be processed: %s; it is marked as failed.",
     "Der Auftrag mit der ID '%s' (lokale Datei '%s') kann nicht verarbeitet werden: %s; er wird als "
     "fehlgeschlagen markiert."},
    {"The task with the ID '%s' (local file '%s') can neither be processed nor marked as failed: %s; it is "
     "left as it is until it changes.",
     "Der Auftrag mit der ID '%s' (lokale Datei '%s') kann weder verarbeitet noch als fehlgeschlagen "
     "markiert werden: %s; er bleibt unverändert, bis er sich ändert."},
    {"its ID is not a whole number within the 64-bit range",
     "seine ID ist keine ganze Zahl im 64-Bit-Bereich"},
    {"another task has the same ID", "ein anderer Auftrag hat dieselbe ID"},
    {"The spool directory %s (table 'engines' column 'spooldir') is a folder of the Tollomar's own or lies "
     "in one.",
     "Das Spoolverzeichnis %s (Tabelle 'engines' Spalte 'spooldir') ist ein eigener Ordner des Tollomar oder "
     "liegt in einem."},
    {"The TollomarPro node %d cannot be leased: %s",
     "Der TollomarPro-Knoten %d kann nicht belegt werden: %s"},
    {"The task database cannot be reached: %s; the engine tries again for up to about %d minutes (each "
     "attempt waiting as long as a database call may take) and stops if it cannot reach the database by "
     "then.",
     "Die Auftragsdatenbank ist nicht erreichbar: %s; die Engine versucht es noch bis zu etwa %d Minuten "
     "lang (jeder Versuch wartet so lange, wie ein Datenbankaufruf dauern darf) und hält an, wenn sie die "
     "Datenbank bis dahin nicht erreicht."},
    {"The task database can be reached again; the tasks are processed.",
     "Die Auftragsdatenbank ist wieder erreichbar; die Aufträge werden verarbeitet."},
    {"The lease on the TollomarPro node %d was lost with its database session; no task is taken until it "
     "is held again.",
     "Die Belegung des TollomarPro-Knotens %d ging mit seiner Datenbanksitzung verloren; bis sie wieder "
     "besteht, wird kein Auftrag übernommen."},
    {"The name %s (table 'engines' column '%s') holds a NUL byte; it is refused.",
     "Der Name %s (Tabelle 'engines' Spalte '%s') enthält ein NUL-Byte; er wird abgewiesen."},
    {"The task database cannot be reached: %s; the engine stops now.",
     "Die Auftragsdatenbank ist nicht erreichbar: %s; die Engine hält jetzt an."},
    {"The engine stopped after %d failed cycles in a row (the last: %s). It does not start again by "
     "itself: once the cause is removed (the task database can be reached, say), start the signing session "
     "again (command START) or restart the service. Its row in the table 'engines' is set to stopped as "
     "soon as the database can be written.",
     "Die Engine hat nach %d fehlgeschlagenen Durchläufen in Folge angehalten (zuletzt: %s). Sie startet "
     "nicht von selbst wieder: Sobald die Ursache behoben ist (etwa die Auftragsdatenbank wieder erreichbar "
     "ist), die Signatursitzung neu starten (Befehl START) oder den Dienst neu starten. Ihre Zeile in der "
     "Tabelle 'engines' wird auf angehalten gesetzt, sobald die Datenbank beschrieben werden kann."},
    {"The lease on the TollomarPro node %d is held again.",
     "Die Belegung des TollomarPro-Knotens %d besteht wieder."},
    {"Task %s is refused: its %s names one of the Tollomar's own files (configuration, key, database, "
     "state, log, lock, claim or a file it publishes) or a file in one of its folders.",
     "Der Auftrag %s wird abgewiesen: %s nennt eine eigene Datei des Tollomar (Konfiguration, Schlüssel, "
     "Datenbank, Zustand, Protokoll, Sperre, Anspruch oder eine von ihm veröffentlichte Datei) oder eine "
     "Datei in einem seiner Ordner."},
    {"The row of task %s was deleted, or replaced by another task with the same ID, while the task was "
     "being signed: its outcome is written to no row, and a result already placed stays where it is.",
     "Die Zeile des Auftrags %s wurde gelöscht oder durch einen anderen Auftrag mit derselben ID ersetzt, "
     "während der Auftrag signiert wurde: sein Ergebnis wird in keine Zeile geschrieben, und ein bereits "
     "abgelegtes Ergebnis bleibt, wo es ist."},
    {"The row of task %s was deleted, or replaced by another task with the same ID, while the task was "
     "being signed: the signature is discarded and the document is left unchanged.",
     "Die Zeile des Auftrags %s wurde gelöscht oder durch einen anderen Auftrag mit derselben ID ersetzt, "
     "während der Auftrag signiert wurde: die Signatur wird verworfen, und das Dokument bleibt unverändert."},
    {"The lease on the TollomarPro node %d was lost: its lock file %s was removed or replaced; no task is "
     "taken until it is held again.",
     "Die Belegung des TollomarPro-Knotens %d ging verloren: ihre Sperrdatei %s wurde entfernt oder ersetzt; "
     "bis sie wieder besteht, wird kein Auftrag übernommen."},
    {"its ID is a text, not an integer in the form the table writes one",
     "seine ID ist ein Text, keine ganze Zahl in der Form, in der die Tabelle sie schreibt"},
    {"it has no ID", "er hat keine ID"},
    {"The outcome of task %s is not written: the file %s is no longer the document the task took up nor a "
     "result it placed (it was replaced or changed, perhaps for a new task with the same ID); the signature "
     "is discarded and the task is left for its own signing.",
     "Das Ergebnis des Auftrags %s wird nicht geschrieben: die Datei %s ist nicht mehr das übernommene "
     "Dokument und kein von ihm abgelegtes Ergebnis (sie wurde ersetzt oder geändert, vielleicht für einen "
     "neuen Auftrag mit derselben ID); die Signatur wird verworfen, und der Auftrag bleibt für seine eigene "
     "Signatur stehen."},
    {"The status of task %s was changed by another program while the task was being signed: its outcome "
     "is not written, and a result already placed stays where it is.",
     "Der Status des Auftrags %s wurde von einem anderen Programm geändert, während der Auftrag signiert "
     "wurde: sein Ergebnis wird nicht geschrieben, und ein bereits abgelegtes Ergebnis bleibt, wo es ist."},
    {"The database refuses the outcome of task %s (%s) while it takes other writes: the task is set aside "
     "and the other tasks are processed; its outcome is kept and written again later or at the next start.",
     "Die Datenbank weist das Ergebnis des Auftrags %s ab (%s), während sie andere Schreibzugriffe annimmt: "
     "der Auftrag wird zurückgestellt, und die anderen Aufträge werden verarbeitet; sein Ergebnis bleibt "
     "erhalten und wird später oder beim nächsten Start erneut geschrieben."},
    {"The task database cannot be used: %s; the engine tries again for up to about %d minutes and stops "
     "if its cycles keep failing until then.",
     "Die Auftragsdatenbank kann nicht verwendet werden: %s; die Engine versucht es noch bis zu etwa %d "
     "Minuten lang und hält an, wenn ihre Durchläufe bis dahin weiter fehlschlagen."},
    {"The task database can be used again; the tasks are processed.",
     "Die Auftragsdatenbank kann wieder verwendet werden; die Aufträge werden verarbeitet."},
};

// Compares only the number of rows with the number of ids: the enum counts from 0 without gaps, so
// the last id, 30, plus one gives 31. Two rows in the wrong order still compile and would give the
// wrong message, or one whose placeholders do not fit the arguments. CYCLES_BACK has to stay the
// last enumerator; if an id is added after it, this line must name the new last one.
static_assert(sizeof(kRows) / sizeof(kRows[0]) == CYCLES_BACK + 1, "one text per id");

}  // namespace

// Returns the unformatted text. Since the language is read on each call, a sentence and a reason
// fetched separately can differ in language if the setting changes between the two calls.
wxString Text(Id id) {
  // There is no range check, so id must be one of the enumerators and not a number cast to Id.
  const Row& row = kRows[id];
  // German is the fallback: every language value other than kEnglish selects it. FromUTF8 yields
  // an empty string for bytes that are not valid UTF-8, so a wrongly encoded row would show up as
  // an empty message.
  return wxString::FromUTF8(CMsg::m_iLanguage.load() == CMsg::kEnglish ? row.english : row.german);
}

// Turns the id into decimal digits for a %s placeholder, so the texts don't depend on the width of
// the id type. An id such as 9223372036854775807 would not fit a %d, which takes an int.
wxString TaskId(long long id) { return wxString::Format("%lld", id); }

// Rewrites each plain %d so that the format can take long long arguments; the width in the format
// must match the argument actually passed. For example, "Task %d: %s" becomes "Task %lld: %s".
// After that every number passed for a former %d must be 64-bit, not just the task id. Only the
// exact pair is recognised: forms with a width or flag, such as %5d, stay as they are. A format
// already converted passes through unchanged.
wxString WithWideIds(const wxString& format) {
  wxString wide;
  for (size_t i = 0; i < format.length(); ++i) {
    // An escaped percent sign is tested first and copied as a pair. In "100%%d" the d is ordinary
    // text; if the second % were looked at on its own, it would pair with the d and become a
    // placeholder for which no argument exists.
    if (format[i] == '%' && i + 1 < format.length() && format[i + 1] == '%') {
      wide += "%%";
      // Steps over the second character of the pair; the loop's own increment then moves past the
      // first.
      ++i;
    } else if (format[i] == '%' && i + 1 < format.length() && format[i + 1] == 'd') {
      wide += "%lld";
      ++i;
    } else {
      // Also takes a % that is the last character: the length tests above keep the look-ahead from
      // reading past the end, and the sign is copied unchanged.
      wide += format[i];
    }
  }
  return wide;
}

}  // namespace TaskQueueMessages
