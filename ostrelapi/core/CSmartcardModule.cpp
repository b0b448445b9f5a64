/*
 * Answers queries about the card in a reader and keeps the log and language settings for the
 * process. Queries that depend on the card ask CardReaders for the slot again through Present, so
 * nothing about a card is cached here. The numeric settings are atomics; the log file name is a
 * string and needs g_mutex.
 */
#include "ostrelapi/core/CSmartcardModule.h"

#include <atomic>
#include <mutex>

#include "ostrelapi/core/CardReaders.h"
#include "ostrelapi/core/OpenSslUtil.h"

namespace ostrelapi {
namespace core {

namespace {

std::atomic<int> g_logLevel{0};
std::atomic<int> g_language{CSmartcardModule::LANGUAGE_GERMAN};
std::mutex g_mutex;
wxString g_logFile;

bool Present(int reader, Pkcs11Module::Slot* slot) {
  return CardReaders::Reader(reader, slot) && slot->tokenPresent;
}

}  // namespace

void CSmartcardModule::SetLogLevel(int level) { g_logLevel = level; }

// The lock guards the file name and keeps it paired with the level of the same call when two
// threads call at once.
void CSmartcardModule::InitLogging(const wxString& logFile, int logDetail) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_logFile = logFile;
  g_logLevel = logDetail;
}

void CSmartcardModule::SetLanguage(int language) { g_language = language; }

int CSmartcardModule::GetLanguage() { return g_language; }

bool CSmartcardModule::IsSmartCardPresent(int reader) {
  Pkcs11Module::Slot slot;
  return Present(reader, &slot);
}

bool CSmartcardModule::IsSmartCardMultiSign(int reader) { return IsSmartCardPresent(reader); }

wxString CSmartcardModule::getSmartCardName(int reader) {
  Pkcs11Module::Slot slot;
  return Present(reader, &slot) ? ossl::FromUtf8(slot.label) : wxString();
}

int CSmartcardModule::GetCardType(int) { return CARD_TYPE_GENERIC; }

bool CSmartcardModule::CheckTCOSIFDPubkey(int) { return true; }

}  // namespace core
}  // namespace ostrelapi
