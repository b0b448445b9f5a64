/*
 * Supplies the event and reason texts of the capture engines, in English and German, from one
 * constant table whose row numbers are the Id values. Text() indexes the table with an Id and
 * hands the pair to InCatalogueLanguage, so the wording follows the catalogue's language at the
 * time of the call. Rows with %s or %d come back unfilled, and the caller completes them with
 * wxString::Format. The reason rows are fragments rather than events: a caller fetches one, fills
 * in its values if it has placeholders, and passes it to IndexNotTaken, which sets it into the
 * INDEX_NOT_TAKEN sentence. Nothing here changes at run time.
 */
#include "engines/Capture/CaptureMessages.h"

#include "core/TextPair.h"

namespace CaptureMessages {

namespace {

// Row n belongs to the Id of value n, English first, then German: DOCUMENT_OUTSIDE is 0 and takes
// the first row, INDEX_NOT_TAKEN is 18 and takes the nineteenth. The array length follows from the
// rows, so the compiler reports neither a missing nor a misplaced one; a row added, removed or
// moved needs the same change in the enum, or the Ids after it give wrong texts. Both languages
// need the same placeholders in the same order, because one argument list serves either:
// REASON_BATCH_SIZE takes %s, %d, %d. Adjacent literals join without a space, so each piece brings
// its own.
const TextPair kRows[] = {
    {"The document does not lie in the document input directory; it is not processed.",
     "Das Dokument liegt nicht im Eingangsverzeichnis der Dokumente; es wird nicht verarbeitet."},
    {"The processing record of the batch could not be written; the batch stays in the input directory.",
     "Der Verarbeitungsnachweis des Stapels konnte nicht geschrieben werden; der Stapel bleibt im "
     "Eingangsverzeichnis."},
    {"A file at the name of the processing record of a batch is not the service's own record; it is kept "
     "as %s.",
     "Eine Datei unter dem Namen des Verarbeitungsnachweises eines Stapels ist kein eigener Nachweis des "
     "Dienstes; sie wird als %s aufbewahrt."},
    {"The processing of the batch %s was interrupted; it is completed now.",
     "Die Verarbeitung des Stapels %s wurde unterbrochen; sie wird jetzt abgeschlossen."},
    {"The document was changed while its batch was processed; it is left where it is.",
     "Das Dokument wurde während der Verarbeitung seines Stapels geändert; es bleibt, wo es ist."},
    {"The PDF made from the image would replace a file that exists; the image is not signed.",
     "Die aus dem Bild erzeugte PDF-Datei würde eine vorhandene Datei ersetzen; das Bild wird nicht "
     "signiert."},
    {"The directory for incorrectly signed documents must not be the input directory of the documents.",
     "Das Ablageverzeichnis für fehlerhaft signierte Dokumente darf nicht das Eingangsverzeichnis der "
     "Dokumente sein."},
    {"The backup directory must not be the input directory of the documents.",
     "Das Verzeichnis für Sicherheitskopien darf nicht das Eingangsverzeichnis der Dokumente sein."},
    {"The directory for successfully processed index files must not be the input directory of the index "
     "files.",
     "Das Ablageverzeichnis für erfolgreich verarbeitete Indexdateien darf nicht das Eingangsverzeichnis "
     "der Indexdateien sein."},
    {"The directory for incorrectly processed index files must not be the input directory of the index "
     "files.",
     "Das Ablageverzeichnis für fehlerhaft verarbeitete Indexdateien darf nicht das Eingangsverzeichnis "
     "der Indexdateien sein."},
    {"The document or its directory is no longer the one the batch found (replaced, moved or a link); it is "
     "not signed.",
     "Das Dokument oder sein Verzeichnis ist nicht mehr das, welches der Stapel vorfand (ersetzt, verschoben "
     "oder eine Verknüpfung); es wird nicht signiert."},
    {"The document was signed and stored, but it was changed or moved in the input directory while its batch "
     "was processed; what stands there now is left in place as well.",
     "Das Dokument wurde signiert und abgelegt, aber im Eingangsverzeichnis geändert oder verschoben, "
     "während "
     "sein Stapel verarbeitet wurde; was dort jetzt steht, bleibt ebenfalls liegen."},
    {"An earlier result of the same name is kept as %s.",
     "Ein früheres Ergebnis gleichen Namens wird als %s aufbewahrt."},
    {"An earlier result of the same name cannot be set aside; the document is not processed.",
     "Ein früheres Ergebnis gleichen Namens kann nicht beiseitegelegt werden; das Dokument wird nicht "
     "verarbeitet."},
    {"The document was stored by an earlier pass of this index file; it is not signed again.",
     "Das Dokument wurde bei einem früheren Durchlauf dieser Indexdatei abgelegt; es wird nicht erneut "
     "signiert."},
    {"The index file was changed while its batch was processed; the batch is undone and the index file is "
     "read again in the next pass.",
     "Die Indexdatei wurde geändert, während ihr Stapel verarbeitet wurde; der Stapel wird rückgängig "
     "gemacht "
     "und die Indexdatei im nächsten Durchlauf neu gelesen."},
    {"The index file was changed while its batch was stored; it stays for the next pass, which does not sign "
     "the stored documents again.",
     "Die Indexdatei wurde geändert, während ihr Stapel abgelegt wurde; sie bleibt für den nächsten "
     "Durchlauf, "
     "der die abgelegten Dokumente nicht erneut signiert."},
    {"The batch could not be placed; it is not processed again until its index file, its documents or the "
     "target directories change.",
     "Der Stapel konnte nicht abgelegt werden; er wird erst wieder verarbeitet, wenn sich seine Indexdatei, "
     "seine Dokumente oder die Zielverzeichnisse ändern."},
    {"The index file is not processed: %s. It is left as it is until it changes.",
     "Die Indexdatei wird nicht verarbeitet: %s. Sie bleibt unverändert liegen, bis sie sich ändert."},
    {"it is no regular file (a link, for instance)",
     "sie ist keine gewöhnliche Datei (etwa eine Verknüpfung)"},
    {"it cannot be read", "sie kann nicht gelesen werden"},
    {"it names no document (an incomplete or foreign file)",
     "sie nennt kein Dokument (eine unvollständige oder fremde Datei)"},
    {"its text encoding cannot be told (UTF-16 needs a byte-order mark)",
     "ihre Zeichenkodierung ist nicht erkennbar (UTF-16 braucht eine Byte-Order-Markierung)"},
    {"it is larger than %d MiB", "sie ist größer als %d MiB"},
    {"a line is longer than %d MiB", "eine Zeile ist länger als %d MiB"},
    {"it holds no record", "sie enthält keinen Datensatz"},
    {"batch %s can never be complete (size %d, %d records)",
     "Stapel %s kann nie vollständig werden (Größe %d, %d Datensätze)"},
    {"An earlier result of the same name cannot go back under its name, which another file holds or which "
     "cannot be reached; it stays as %s.",
     "Ein früheres Ergebnis des gleichen Namens kann nicht unter seinen Namen zurück, den eine andere Datei "
     "trägt oder der nicht erreichbar ist; es bleibt als %s erhalten."},
    {"A newer document took the name of this document in the input directory after its placement failed; "
     "the document is not put back under that name but placed in the error directory.",
     "Ein neueres Dokument hat den Namen dieses Dokuments im Eingangsverzeichnis übernommen, nachdem seine "
     "Ablage fehlschlug; das Dokument wird nicht unter diesen Namen zurückgelegt, sondern in das "
     "Fehlerverzeichnis verschoben."},
    {"The service stopped while the batch was being ended; the next start completes it.",
     "Der Dienst wurde angehalten, während der Stapel abgeschlossen wurde; der nächste Start schließt ihn "
     "ab."},
    {"The folder %s (setting %s) lies in the document input folder %s (setting documents/in) or holds it: "
     "the engine's index, spool and record files there could be named as documents. The engine does not "
     "start.",
     "Der Ordner %s (Einstellung %s) liegt im Dokument-Eingangsverzeichnis %s (Einstellung documents/in) "
     "oder enthält es: Index-, Spool- und Protokolldateien der Engine dort könnten als Dokumente benannt "
     "werden. Die Engine startet nicht."},
    {"The index folder is not open through this instance's claim on it; its index files are not read "
     "until it is.",
     "Der Indexordner ist nicht über den Anspruch dieser Instanz geöffnet; seine Indexdateien werden erst "
     "gelesen, wenn er es wieder ist."},
    {"The processing record of the interrupted batch of the index file %s cannot be read; it is kept as %s. "
     "The batch is not processed again while that record is there, so that no document is signed twice: its "
     "documents and the results it left stay where they are. Remove the record once the batch is settled.",
     "Der Verarbeitungsnachweis des unterbrochenen Stapels der Indexdatei %s ist nicht lesbar; er wird als "
     "%s aufbewahrt. Der Stapel wird nicht erneut verarbeitet, solange dieser Nachweis dort liegt, damit "
     "kein Dokument zweimal signiert wird: seine Dokumente und die Ergebnisse, die er hinterließ, bleiben, "
     "wo sie sind. Entfernen Sie den Nachweis, sobald der Stapel bereinigt ist."},
    {"The processing record of an interrupted batch cannot be read and does not tell which batch it was; it "
     "is kept as %s. No batch is processed while that record is there, so that no document is signed "
     "twice. Remove the record once the batch is settled.",
     "Der Verarbeitungsnachweis eines unterbrochenen Stapels ist nicht lesbar und nennt seinen Stapel "
     "nicht; er wird als %s aufbewahrt. Kein Stapel wird verarbeitet, solange dieser Nachweis dort liegt, "
     "damit kein Dokument zweimal signiert wird. Entfernen Sie den Nachweis, sobald der Stapel bereinigt "
     "ist."},
    {"The end of the batch %s could not be written to disk (a directory could not be synced); its processing "
     "record stays, a later pass completes the batch, and no other batch is processed before.",
     "Der Abschluss des Stapels %s konnte nicht auf den Datenträger geschrieben werden (ein Verzeichnis "
     "konnte nicht synchronisiert werden); sein Verarbeitungsnachweis bleibt, ein späterer Durchlauf schließt "
     "den Stapel ab, und bis dahin wird kein anderer Stapel verarbeitet."},
};

}  // namespace

// The Id is used as the index with no range check, so it must be an enumerator that has a row; a
// number cast to Id from elsewhere could read past the table. The language is chosen anew on each
// call, which means that a text kept by a caller stays in the language it was fetched in. For a
// row with placeholders the result is still a format: EARLIER_KEPT gives "An earlier result of the
// same name is kept as %s." and the caller must pass exactly the arguments that the enum names for
// it, in that order and of those types.
wxString Text(Id id) { return InCatalogueLanguage(kRows[id]); }

// The reason goes in as an argument, not as part of the format, so a percent sign in it, from a
// batch name for instance, is printed as it stands. For the same cause its own placeholders must
// be filled before the call, since they would otherwise appear literally. REASON_TOO_LARGE filled
// with 16 becomes "it is larger than 16 MiB", and the result reads "The index file is not
// processed: it is larger than 16 MiB. It is left as it is until it changes." The sentence
// supplies the full stop, so a reason ends without one.
wxString IndexNotTaken(const wxString& reason) { return wxString::Format(Text(INDEX_NOT_TAKEN), reason); }

}  // namespace CaptureMessages
