/*
 * Holds the engine's messages as pairs of an English and a German text and hands out the one for
 * the catalogue language. A caller names a message by its Id, Text uses that Id as the index into
 * the table, and InCatalogueLanguage picks the half of the pair. The table is constant and local
 * to this file, so Text is the only way to it and no call changes what another one gets. Text
 * takes no values for the placeholders, so the caller has to fill in %s and %d, with arguments
 * that suit the row it asked for.
 */
#include "engines/base/EngineMessages.h"

#include "core/TextPair.h"

namespace EngineMessages {

namespace {

// The position of a row is its Id, counted from 0: Id 6 gives "%s is no folder." A row put in,
// removed or moved without the same change to Id shifts the messages after it, and the compiler
// does not notice. English stands first, German second, and both need the same placeholders in the
// same order, since one argument list serves either language: in the row on hidden names, %d comes
// before %s in both. Neighbouring literals are joined as they stand, so each piece carries its own
// space at the break, and only the comma separates the two languages.
const TextPair kRows[] = {
    {"No private work directory can be used (%s); the signature engine does not start.",
     "Es kann kein privates Arbeitsverzeichnis verwendet werden (%s); die Signaturkomponente startet nicht."},
    {"The result is not placed: a result of another document of this pass has that name and is not "
     "replaced.",
     "Das Ergebnis wird nicht abgelegt: ein Ergebnis eines anderen Dokuments dieses Durchlaufs trägt diesen "
     "Namen und wird nicht ersetzt."},
    {"The result is not placed: the file of that name belongs to another document, stored earlier, and is "
     "not replaced.",
     "Das Ergebnis wird nicht abgelegt: die Datei dieses Namens gehört zu einem anderen, früher abgelegten "
     "Dokument und wird nicht ersetzt."},
    {"The document was replaced or changed while it was signed; the signature is discarded and the file is "
     "left as it is.",
     "Das Dokument wurde während der Signatur ersetzt oder geändert; die Signatur wird verworfen und die "
     "Datei bleibt, wie sie ist."},
    {"The work folder %s is used by another instance of the service; this instance works in %s.",
     "Der Arbeitsordner %s wird von einer anderen Instanz des Dienstes verwendet; diese Instanz arbeitet in "
     "%s."},
    {"The validation data in the PDF document does not suffice for LTV capability: %s.",
     "Die Verifikationsinformationen im PDF-Dokument reichen für die LTV-Fähigkeit nicht aus: %s."},
    {"%s is no folder.", "%s ist kein Ordner."},
    {"The folder %s exists, but the service user may not list, read and write it.",
     "Der Ordner %s existiert, aber der Dienstbenutzer darf ihn nicht auflisten, lesen und beschreiben."},
    {"The database of the signature instance could not be read: %s",
     "Die Datenbank der Signaturinstanz konnte nicht gelesen werden: %s"},
    {"The result is not placed: its folder is no longer the folder that was checked (a link or another "
     "folder took its place).",
     "Das Ergebnis wird nicht abgelegt: sein Ordner ist nicht mehr der geprüfte Ordner (ein Link oder ein "
     "anderer Ordner steht an seiner Stelle)."},
    {"The result is not placed: its place lies outside the configured folders.",
     "Das Ergebnis wird nicht abgelegt: sein Ort liegt außerhalb der konfigurierten Ordner."},
    {"The result is not placed: its folder is missing or cannot be opened.",
     "Das Ergebnis wird nicht abgelegt: sein Ordner fehlt oder kann nicht geöffnet werden."},
    {"The result is not placed: its place is a file or folder of the Tollomar's own.",
     "Das Ergebnis wird nicht abgelegt: sein Ort ist eine eigene Datei oder ein eigener Ordner des "
     "Tollomar."},
    {"The result is not placed: %s.", "Das Ergebnis wird nicht abgelegt: %s."},
    {"The signature engine is not running; the document is not signed.",
     "Die Signaturkomponente läuft nicht; das Dokument wird nicht signiert."},
    {"The new signature did not pass its verification; it is not placed.",
     "Die neue Signatur hat ihre Prüfung nicht bestanden; sie wird nicht abgelegt."},
    {"No issuer of validation data is taken from the CA folder: %s.",
     "Aus dem CA-Ordner wird kein Aussteller von Verifikationsinformationen genommen: %s."},
    {"The record of the names the service makes in folders others write cannot be used (%s): no source is "
     "removed and no running marker is made until it can be written again.",
     "Der Datensatz der Namen, die der Dienst in fremd beschreibbaren Ordnern anlegt, ist nicht verwendbar "
     "(%s): bis er wieder geschrieben werden kann, wird keine Quelldatei entfernt und keine Laufmarke "
     "angelegt."},
    {"The file is one of the Tollomar's own files (configuration, key, database, state, log, lock or "
     "claim) or lies in one of its folders; it is not read.",
     "Die Datei ist eine eigene Datei des Tollomar (Konfiguration, Schlüssel, Datenbank, Zustand, Protokoll, "
     "Sperre oder Anspruch) oder liegt in einem seiner Ordner; sie wird nicht gelesen."},
    {"The background image %s of the visible signature is not used (%s); the signature is made invisible.",
     "Das Hintergrundbild %s der sichtbaren Signatur wird nicht verwendet (%s); die Signatur wird unsichtbar "
     "erstellt."},
    {"The temporary directory is not used for work files (%s); they go to %s.",
     "Das temporäre Verzeichnis wird nicht für Arbeitsdateien verwendet (%s); sie kommen nach %s."},
    {"Review sampling is on (reviewdocuments), but no operator can give this service a verdict on a "
     "document: the signature engine does not start. Set reviewdocuments to false.",
     "Die Stichprobenprüfung ist eingeschaltet (reviewdocuments), aber kein Bediener kann diesem Dienst ein "
     "Urteil über ein Dokument geben: die Signaturkomponente startet nicht. Setzen Sie reviewdocuments auf "
     "false."},
    {"%d hidden name(s) that the service made lie on file systems it does not find now (%s); they stay as "
     "they are until a start finds them there.",
     "%d verborgene Name(n), die der Dienst angelegt hat, liegen auf Dateisystemen, die er jetzt nicht findet "
     "(%s); sie bleiben, wie sie sind, bis ein Start sie dort findet."},
    {"Open files have no names in this process (/proc/self/fd is not mounted); documents are read only "
     "from the files the service holds open, never by their names again, so the signature engine does not "
     "start.",
     "Geöffnete Dateien haben in diesem Prozess keine Namen (/proc/self/fd ist nicht eingehängt); Dokumente "
     "werden nur aus den Dateien gelesen, die der Dienst geöffnet hält, nie erneut über ihre Namen, daher "
     "startet die Signaturkomponente nicht."},
    {"The work folder %s is no longer the folder the service opened at its start: a link, a mount or "
     "another folder took its place. No work file is made and documents stay where they are until it is "
     "put back or the service is restarted.",
     "Das Arbeitsverzeichnis %s ist nicht mehr das Verzeichnis, das der Dienst bei seinem Start geöffnet hat: "
     "ein Link, ein Einhängepunkt oder ein anderes Verzeichnis steht an seiner Stelle. Es wird keine "
     "Arbeitsdatei angelegt, und Dokumente bleiben, wo sie sind, bis es wiederhergestellt oder der Dienst "
     "neu gestartet ist."},
    {"The work folder %s is the folder the service opened again: documents are signed again.",
     "Das Arbeitsverzeichnis %s ist wieder das Verzeichnis, das der Dienst geöffnet hat: Dokumente werden "
     "wieder signiert."},
};

}  // namespace

// The Id is used as an index without a range check, so each Id needs its row in kRows, and a
// number cast to Id must lie within the table. The language is chosen at each call, not when the
// table is built, so a text that a caller keeps stays in the language it was fetched in. To add a
// message, add the Id and the row at the same position; adding both at the end leaves the existing
// numbers as they are. A message with placeholders must go through formatting before it is shown,
// or the reader sees the bare %s.
wxString Text(Id id) { return InCatalogueLanguage(kRows[id]); }

}  // namespace EngineMessages
