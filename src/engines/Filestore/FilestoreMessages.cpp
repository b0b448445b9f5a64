/*
 * Holds the hot folder's own event texts as pairs of English and German and hands out the one that
 * fits the catalogue's current language. An Id from the header serves directly as the row number,
 * so the enum and the table form one structure kept in two files. The texts are returned as
 * templates: placeholders such as %s and %d are still in them, and the caller fills them in. The
 * table is constant, so lookups change no state here.
 */
#include "engines/Filestore/FilestoreMessages.h"

#include "core/TextPair.h"

namespace FilestoreMessages {

namespace {

// Rows stand in the order of the enum Id, English first and German second. For example,
// SOURCE_NOT_REMOVED is 0 and takes the first row, REMOTE_WAITING is 5 and takes the sixth, whose
// %s is filled by row 6 or 7. The compiler does not check this order: a row inserted or removed on
// one side only shifts the later texts to wrong events. Both languages of a row need the same
// placeholders in the same order, since one set of arguments serves either. Neighbouring literals
// join into one text, so the comma between the languages must stay.
const TextPair kRows[] = {
    {"The document was placed in its target directory, but its source could not be removed; the source is "
     "left out of further processing until it changes.",
     "Das Dokument wurde in seinem Zielverzeichnis abgelegt, die Quelldatei konnte aber nicht entfernt "
     "werden; sie wird bis zu ihrer nächsten Änderung nicht mehr verarbeitet."},
    {"The document was already signed and stored in the output directory; its source is removed without "
     "signing it again.",
     "Das Dokument wurde bereits signiert und im Ausgabeverzeichnis abgelegt; die Quelldatei wird entfernt, "
     "ohne sie erneut zu signieren."},
    {"The name of the document cannot be used in the output, error or backup directory; the document stays "
     "in the input directory.",
     "Der Name des Dokuments kann im Ausgabe-, Fehler- oder Sicherungsverzeichnis nicht verwendet werden; "
     "das Dokument bleibt im Eingangsverzeichnis."},
    {"The meta file is not used: its name leaves its directory or it is no regular file.",
     "Die Metadatei wird nicht verwendet: ihr Name verlässt ihr Verzeichnis oder sie ist keine reguläre "
     "Datei."},
    {"The signature generation was interrupted; the document stays in the input directory for the next "
     "start.",
     "Die Signaturerstellung wurde unterbrochen; das Dokument bleibt für den nächsten Start im "
     "Eingangsverzeichnis."},
    {"The remote signature is not finished (%s); the hot folder cannot ask for a transaction number, so the "
     "document goes to the error directory.",
     "Die Fernsignatur ist nicht abgeschlossen (%s); der Hotfolder kann keine Transaktionsnummer erfragen, "
     "daher wird das Dokument in das Fehlerverzeichnis verschoben."},
    {"a transaction number is needed", "eine Transaktionsnummer wird benötigt"},
    {"the transaction number was rejected", "die Transaktionsnummer wurde abgelehnt"},
    {"The signature was reported as made, but no new signed document is in place; the document goes to the "
     "error directory.",
     "Die Signatur wurde als erstellt gemeldet, aber kein neues signiertes Dokument liegt vor; das Dokument "
     "wird in das Fehlerverzeichnis verschoben."},
    {"Another service instance already works on the input directory %s; this instance does not start.",
     "Eine andere Dienstinstanz arbeitet bereits mit dem Eingangsverzeichnis %s; diese Instanz startet "
     "nicht."},
    {"The input directory %s cannot be claimed for this service instance (%s).",
     "Das Eingangsverzeichnis %s kann dieser Dienstinstanz nicht vorbehalten werden (%s)."},
    {"The document was changed or replaced while it was signed; the result is discarded and the document is "
     "taken again in a later pass.",
     "Das Dokument wurde während der Signatur geändert oder ersetzt; das Ergebnis wird verworfen und das "
     "Dokument in einem späteren Durchlauf erneut verarbeitet."},
    {"The subdirectories of this directory lie deeper than %d levels below the input directory; they are not "
     "processed.",
     "Die Unterverzeichnisse dieses Verzeichnisses liegen tiefer als %d Ebenen unter dem "
     "Eingangsverzeichnis; sie werden nicht verarbeitet."},
    {"The file name ends like a work file of the service (.processing, .sigprep, .pam); the file is not "
     "processed.",
     "Der Dateiname endet wie eine Arbeitsdatei des Dienstes (.processing, .sigprep, .pam); die Datei wird "
     "nicht verarbeitet."},
    {"The document was changed or removed while its remote signature waited for the trust service; the "
     "waiting signature is given up.",
     "Das Dokument wurde geändert oder entfernt, während seine Fernsignatur auf den Vertrauensdienst wartete; "
     "die wartende Signatur wird aufgegeben."},
    {"Remote signing is switched off or uses another gateway now; the waiting remote signature of this "
     "document is given up and the document is signed anew.",
     "Die Fernsignatur ist ausgeschaltet oder verwendet jetzt ein anderes Gateway; die wartende Fernsignatur "
     "dieses Dokuments wird aufgegeben und das Dokument neu signiert."},
    {"The trust service did not finish the remote signature within %d minutes; the document goes to the "
     "error directory.",
     "Der Vertrauensdienst hat die Fernsignatur nicht innerhalb von %d Minuten abgeschlossen; das Dokument "
     "wird in das Fehlerverzeichnis verschoben."},
    {"The remote signature waits for the trust service, but its record could not be written; the document "
     "goes to the error directory.",
     "Die Fernsignatur wartet auf den Vertrauensdienst, ihr Datensatz konnte aber nicht geschrieben werden; "
     "das Dokument wird in das Fehlerverzeichnis verschoben."},
    {"Remote signatures of this configuration need a transaction number, which the hot folder cannot ask "
     "for: such documents go to the error directory. The database task queue can sign them.",
     "Fernsignaturen dieser Konfiguration benötigen eine Transaktionsnummer, die der Hotfolder nicht erfragen "
     "kann: solche Dokumente werden in das Fehlerverzeichnis verschoben. Die Datenbank-Auftragsschlange kann "
     "sie signieren."},
    {"The input directory %s lies inside the input tree %s, which another service instance works on; this "
     "instance does not start.",
     "Das Eingangsverzeichnis %s liegt im Eingangsbaum %s, mit dem eine andere Dienstinstanz arbeitet; diese "
     "Instanz startet nicht."},
    {"The input directory %s holds the input tree %s, which another service instance works on; this instance "
     "does not start.",
     "Das Eingangsverzeichnis %s enthält den Eingangsbaum %s, mit dem eine andere Dienstinstanz arbeitet; diese "
     "Instanz startet nicht."},
    {"The service may not read and write this file, so it is not signed until that changes: documents need "
     "read and write access for the service's user or group.",
     "Der Dienst darf diese Datei nicht lesen und schreiben, daher wird sie nicht signiert, bis sich das "
     "ändert: Dokumente brauchen Lese- und Schreibrecht für den Benutzer oder die Gruppe des Dienstes."},
    {"The service may not write the folder of this file, so it could not remove the file once signed; the "
     "file is not signed until that changes.",
     "Der Dienst darf den Ordner dieser Datei nicht schreiben und könnte sie nach der Signatur nicht "
     "entfernen; die Datei wird nicht signiert, bis sich das ändert."},
    {"The prepared document of the waiting remote signature is missing, so the signature cannot be "
     "completed; the document is signed anew and the signer is asked to confirm once more.",
     "Das vorbereitete Dokument der wartenden Fernsignatur fehlt, die Signatur kann daher nicht abgeschlossen "
     "werden; das Dokument wird neu signiert und der Unterzeichner noch einmal um Bestätigung gebeten."},
    {"The earlier result of this name in the output or backup directory cannot be set aside first, so the "
     "document is not signed until that changes.",
     "Das frühere Ergebnis dieses Namens im Ausgangs- oder Sicherungsverzeichnis kann nicht zuerst beiseite "
     "gelegt werden, daher wird das Dokument nicht signiert, bis sich das ändert."},
    {"An earlier result that an interrupted run had set aside is back under its name.",
     "Ein früheres Ergebnis, das ein unterbrochener Lauf beiseite gelegt hatte, steht wieder unter seinem "
     "Namen."},
    {"An earlier result that an interrupted run had set aside stays as %s: a newer result holds its name.",
     "Ein früheres Ergebnis, das ein unterbrochener Lauf beiseite gelegt hatte, bleibt als %s erhalten: ein "
     "neueres Ergebnis trägt seinen Namen."},
    {"A newer document took the name of this document in the input directory after its placement failed; "
     "the document is not put back under that name but placed in the error directory.",
     "Ein neueres Dokument hat den Namen dieses Dokuments im Eingangsverzeichnis übernommen, nachdem seine "
     "Ablage fehlschlug; das Dokument wird nicht unter diesen Namen zurückgelegt, sondern in das "
     "Fehlerverzeichnis verschoben."},
    {"An earlier result set aside for this document stays as %s: its name is held by another file or cannot "
     "be reached; the next start puts it back where its name is free.",
     "Ein für dieses Dokument beiseite gelegtes früheres Ergebnis bleibt als %s erhalten: sein Name gehört "
     "einer anderen Datei oder ist nicht erreichbar; der nächste Start legt es zurück, wo sein Name frei ist."},
    {"The setting TOLLOMAR_SIGNING_WORKERS=%s is ignored: it takes a whole number from 1 to 64. The hot "
     "folder signs on as many threads as the machine has cores, at most eight (%d).",
     "Die Einstellung TOLLOMAR_SIGNING_WORKERS=%s wird ignoriert: sie nimmt eine ganze Zahl von 1 bis 64. Der "
     "Hotfolder signiert mit so vielen Threads, wie die Maschine Kerne hat, höchstens acht (%d)."},
    {"The signed result was placed, but its folder could not be synced to disk: the document is not taken "
     "as signed and stays in the input directory for the next pass.",
     "Das signierte Ergebnis wurde abgelegt, aber sein Verzeichnis konnte nicht auf den Datenträger "
     "geschrieben werden: das Dokument gilt nicht als signiert und bleibt für den nächsten Durchlauf im "
     "Eingangsverzeichnis."},
    {"The document was signed and moved beside its signature in the output directory, but that directory "
     "could not be synced to disk: should the system go down before it is, the document may be back in the "
     "input directory and is then signed again.",
     "Das Dokument wurde signiert und neben seine Signatur in das Ausgabeverzeichnis verschoben, aber dieses "
     "Verzeichnis konnte nicht auf den Datenträger geschrieben werden: fällt das System vorher aus, liegt das "
     "Dokument womöglich wieder im Eingangsverzeichnis und wird dann erneut signiert."},
};

}  // namespace

// The Id is used as an index without a range check, so it must be one of the enumerators and have
// its row; a new enumerator without a row would read past the end of the table. The language is
// chosen at each call, so a text fetched earlier does not follow a later change of language. For
// WAITING_OVERDUE, number 16, the result still contains %d, and the caller has to supply the
// minutes before the text is shown.
wxString Text(Id id) { return InCatalogueLanguage(kRows[id]); }

}  // namespace FilestoreMessages
