#include "remoteconn/RemoteConnMessages.h"

#include "core/CMsg.h"

namespace RemoteConnMessages {

namespace {

struct Row {
  const char* english;
  const char* german;
};

const Row kRows[] = {
    {"A user of the network interface still has the factory-default password; it is accepted only from "
     "the local host. Please change it.",
     "Ein Benutzer der Netzwerkschnittstelle hat noch das werksseitige Kennwort; es wird nur vom lokalen "
     "Rechner angenommen. Bitte ändern Sie es."},
    {"The configuration file %s could not be read; the signature session is not started and the "
     "configuration in use stays.",
     "Die Konfigurationsdatei %s konnte nicht gelesen werden; die Signatursitzung wird nicht gestartet und "
     "die verwendete Konfiguration bleibt bestehen."},
    {"The network interface listens on address %s, port %d.",
     "Die Netzwerkschnittstelle wartet auf Adresse %s, Port %d."},
    {"Repeated failed log-ons from %s to the network interface: further log-on attempts from this address "
     "are delayed.",
     "Wiederholt fehlgeschlagene Anmeldungen von %s an der Netzwerkschnittstelle: weitere Anmeldeversuche "
     "von dieser Adresse werden verzögert."},
};

}  // namespace

wxString Text(Id id) {
  const Row& row = kRows[id];
  return wxString::FromUTF8(CMsg::m_iLanguage.load() == 0 ? row.english : row.german);
}

}  // namespace RemoteConnMessages
