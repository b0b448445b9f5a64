/*
 * Holds the event texts of the command interface as pairs of English and German and hands out the
 * one for the catalogue's current language. A caller passes an Id to Text, which uses it directly
 * as the index into a constant table, so the table and the enum in the header have to keep the
 * same order. Texts with placeholders come back unfilled, and the caller formats them.
 */
#include "remoteconn/RemoteConnMessages.h"

#include "core/TextPair.h"

namespace RemoteConnMessages {

namespace {

// Row n belongs to the Id with value n: LISTENING is 3 and finds the fourth row. A row added,
// removed or moved here without the same change in the enum shifts the texts of the Ids behind it.
// Both languages of a row need the same placeholders in the same order, because the caller formats
// either with the same arguments.
const TextPair kRows[] = {
    {"A user of the network interface still has the password once built into the program; it is refused, "
     "so this user cannot log on. Give the user a password of your own in the configuration file.",
     "Ein Benutzer der Netzwerkschnittstelle hat noch das früher im Programm eingebaute Kennwort; es wird "
     "abgewiesen, dieser Benutzer kann sich also nicht anmelden. Geben Sie ihm in der Konfigurationsdatei "
     "ein eigenes Kennwort."},
    {"The password of the user %s of the network interface is refused: %s. This user cannot log on; give the "
     "user another password in the configuration file.",
     "Das Kennwort des Benutzers %s der Netzwerkschnittstelle wird abgewiesen: %s. Dieser Benutzer kann sich "
     "nicht anmelden; geben Sie ihm in der Konfigurationsdatei ein anderes Kennwort."},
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
    {"Repeated failed log-ons for the user %s at the network interface: further log-on attempts for this "
     "user are delayed, except from this host and from addresses a user has logged on from.",
     "Wiederholt fehlgeschlagene Anmeldungen für den Benutzer %s an der Netzwerkschnittstelle: weitere "
     "Anmeldeversuche für diesen Benutzer werden verzögert, außer von diesem Rechner und von Adressen, "
     "von denen sich ein Benutzer angemeldet hat."},
    {"The network interface cannot listen on address %s, port %d: %s. The service ends.",
     "Die Netzwerkschnittstelle kann nicht auf Adresse %s, Port %d warten: %s. Der Dienst wird beendet."},
    {"the port is in use by another program", "der Port wird von einem anderen Programm belegt"},
    {"the service is not permitted to use the port (ports below 1024 need the capability "
     "CAP_NET_BIND_SERVICE)",
     "der Dienst darf den Port nicht verwenden (Ports unter 1024 brauchen die Berechtigung "
     "CAP_NET_BIND_SERVICE)"},
    {"the address is not one of this host's", "die Adresse gehört nicht zu diesem Rechner"},
    {"the port is not between 1 and 65535", "der Port liegt nicht zwischen 1 und 65535"},
    {"TOLLOMAR_COMMAND_BIND is not an IPv4 address", "TOLLOMAR_COMMAND_BIND ist keine IPv4-Adresse"},
};

}  // namespace

// REQUIRES: an Id of the enum, as the index is not checked. The language is chosen at the call, so
// a text kept by the caller does not follow a later change.
wxString Text(Id id) { return InCatalogueLanguage(kRows[id]); }

}  // namespace RemoteConnMessages
