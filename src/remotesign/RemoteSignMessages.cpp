/*
 * Supplies the event texts of remote signing from one table of English and German pairs. Text
 * takes the row at the position of the id, and InCatalogueLanguage picks one text of the pair.
 * Callers fill in the placeholders afterwards with wxString::Format.
 */
#include "remotesign/RemoteSignMessages.h"

#include "core/TextPair.h"

namespace RemoteSignMessages {

namespace {

// The rows stand in the order of enum Id: NO_SETTINGS is 2 and so takes the third row. An id
// inserted in the middle needs its row at the same place. Both texts of a row must keep the same
// placeholders, because callers pass the same arguments for either language.
const TextPair kRows[] = {
    {"The exchange with the signing gateway was ended because the service is stopping.",
     "Der Austausch mit dem Signatur-Gateway wurde beendet, weil der Dienst angehalten wird."},
    {"Remote signing is switched on, but there is no connector for the configured gateway type %d; no "
     "document can be signed remotely.",
     "Die Fernsignatur ist eingeschaltet, aber für den konfigurierten Gateway-Typ %d gibt es keinen "
     "Connector; kein Dokument kann fernsigniert werden."},
    {"Remote signing is switched on, but the configuration holds no remote-signing settings; no document "
     "can be signed remotely.",
     "Die Fernsignatur ist eingeschaltet, aber die Konfiguration enthält keine Einstellungen dafür; kein "
     "Dokument kann fernsigniert werden."},
    {"The signing gateway %s is reached over an unencrypted connection; it should run on this machine.",
     "Das Signatur-Gateway %s wird über eine unverschlüsselte Verbindung erreicht; es sollte auf diesem "
     "Rechner laufen."},
    {"Only PDF documents with an embedded signature can be signed remotely; the document was not sent to "
     "the trust service.",
     "Nur PDF-Dokumente mit eingebetteter Signatur können fernsigniert werden; das Dokument wurde nicht an "
     "den Vertrauensdienst gesendet."},
    {"The trust service cancelled the signature process.",
     "Der Vertrauensdienst hat den Signaturprozess abgebrochen."},
    {"The trust service reported the signature process as finished but delivered no signature.",
     "Der Vertrauensdienst meldete den Signaturprozess als beendet, lieferte aber keine Signatur."},
    {"Unknown step %d of a remote signature.", "Unbekannter Schritt %d einer Fernsignatur."},
    {"Validation data from the trust service was not included in the PDF document: %s",
     "Verifikationsinformationen des Vertrauensdienstes wurden nicht in das PDF-Dokument übernommen: %s"},
};

}  // namespace

// The id is used as the index without a range check, so each new Id needs a row of its own.
wxString Text(Id id) { return InCatalogueLanguage(kRows[id]); }

}  // namespace RemoteSignMessages
