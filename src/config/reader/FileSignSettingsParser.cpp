/*
 * Turns the element events of one XML walk into setter calls on the sign settings. startElement
 * tracks the place in the file with m_section and m_group and looks leaf names up in kLeaves to
 * choose m_text, which characters() uses to pick the setter. Core and document values go straight
 * to the target, while Swisscom values gather in a separate object that endElement hands over when
 * the section closes.
 */
#include "config/reader/FileSignSettingsParser.h"

#include "config/entities/FileSignSettings.h"
#include "config/entities/SwisscomSignSettings.h"
#include "util/Logging.h"

namespace Tollomar {
namespace Configuration {

namespace {

constexpr int kCore = 1;
constexpr int kDocument = 2;
constexpr int kSwisscom = 3;
// A value of m_group, unlike the three above, which are values of m_section. Inside "phone" both
// are set: section 3 and group 10.
constexpr int kPhone = 10;

// The ranges carry meaning: characters() sends values from kHashAlgo up to but not including
// kSurename to the target, and later ones to the pending Swisscom object. So kIgnorePng (203)
// reaches m_target and kSurename (300) reaches m_swisscom; a new value must be numbered on the
// right side of 300.
enum Text {
  kNone = 0,
  kHashAlgo = 100,
  kReason = 200,
  kLocation = 201,
  kLock = 202,
  kIgnorePng = 203,
  kSurename = 300,
  kGivenname = 301,
  kCommonname = 302,
  kCountry = 303,
  kEvidenceId = 304,
  kDistinguishedname = 305,
  kClaimedidentity = 306,
  kMsisdn = 307,
  kMessage = 308,
  kLanguage = 309,
  kSerialnumber = 310
};

// One accepted value element, tied to the section it must stand in. phoneOnly demands the phone
// group, but false does not forbid it: "country" inside "phone" still sets the signer's country.
struct Leaf {
  const char* name;
  int section;
  bool phoneOnly;
  int text;
};

// In the order they are tried; the first match wins.
const Leaf kLeaves[] = {
    {"signhashalgo", kCore, false, kHashAlgo},
    {"reason", kDocument, false, kReason},
    {"location", kDocument, false, kLocation},
    {"lockaftersigning", kDocument, false, kLock},
    {"ignorepngtransparency", kDocument, false, kIgnorePng},
    {"msisdn", kSwisscom, true, kMsisdn},
    {"message", kSwisscom, true, kMessage},
    {"language", kSwisscom, true, kLanguage},
    {"serialnumber", kSwisscom, true, kSerialnumber},
    {"surename", kSwisscom, false, kSurename},
    {"givenname", kSwisscom, false, kGivenname},
    {"commonname", kSwisscom, false, kCommonname},
    {"country", kSwisscom, false, kCountry},
    {"evidenceId", kSwisscom, false, kEvidenceId},
    {"distinguishedname", kSwisscom, false, kDistinguishedname},
    {"claimedidentity", kSwisscom, false, kClaimedidentity},
};

}  // namespace

log4cxx::LoggerPtr CFileSignSettingsParser::logger = GetClassLogger("CFileSignSettingsParser");

CFileSignSettingsParser::CFileSignSettingsParser(int fd, CFileSignSettings* target) : m_target(target) {
  LOG4CXX_DEBUG(logger, "entering CFileSignSettingsParser::CFileSignSettingsParser()");
  m_success = parseXmlFrom(fd);
}

CFileSignSettingsParser::~CFileSignSettingsParser() {
  LOG4CXX_DEBUG(logger, "entering CFileSignSettingsParser::~CFileSignSettingsParser()");
  // Not null only when the walk ended before the section's end tag; the half-read settings are
  // then dropped and never reach the target.
  delete m_swisscom;
}

bool CFileSignSettingsParser::DecodeBool(wxString text) const {
  LOG4CXX_DEBUG(logger, "entering CFileSignSettingsParser::::DecodeBool( val = " << ToLog(text) << " )");
  return text.CmpNoCase("true") == 0;
}

void CFileSignSettingsParser::startDocument() {
  LOG4CXX_DEBUG(logger, "entering CFileSignSettingsParser::startDocument()");
  m_text = kNone;
  m_section = 0;
  m_group = 0;
}

void CFileSignSettingsParser::startElement(wxString name, wxXmlNode*) {
  LOG4CXX_DEBUG(logger, "entering CFileSignSettingsParser::startElement(elem=" << ToLog(name) << ")");
  // Cleared before the name is looked at, so text inside an unknown element is ignored and not
  // credited to the element around it.
  m_text = kNone;
  if (name.CmpNoCase("coresettings") == 0) {
    m_section = kCore;
    return;
  }
  if (name.CmpNoCase("documentsettings") == 0) {
    m_section = kDocument;
    return;
  }
  if (name.CmpNoCase("swisscomsettings") == 0) {
    // A second section starts afresh: what the first gave is dropped.
    delete m_swisscom;
    m_swisscom = new CSwisscomSignSettings();
    m_section = kSwisscom;
    return;
  }
  if (name.CmpNoCase("phone") == 0) {
    // "phone" counts only within the Swisscom section; elsewhere the group stays as it is.
    if (m_section == kSwisscom) m_group = kPhone;
    return;
  }
  for (const Leaf& leaf : kLeaves) {
    if (name.CmpNoCase(leaf.name) != 0) continue;
    // A matching name is not enough. "reason" inside "coresettings" finds its row, but section 2
    // is not the current 1, so the search runs out and m_text stays kNone.
    if (leaf.section != m_section) continue;
    if (leaf.phoneOnly && m_group != kPhone) continue;
    m_text = leaf.text;
    return;
  }
}

void CFileSignSettingsParser::characters(wxString text) {
  LOG4CXX_DEBUG(logger, "entering CFileSignSettingsParser::characters");
  if (m_text >= kHashAlgo && m_text < kSurename) {
    if (m_target == nullptr) return;
    switch (m_text) {
      case kHashAlgo:
        m_target->setSignHashAlgo(text);
        break;
      case kReason:
        m_target->setReason(text);
        break;
      case kLocation:
        m_target->setLocation(text);
        break;
      case kLock:
        // The setter gets the raw text, here and for the PNG option below; DecodeBool is not
        // applied.
        m_target->setLockAfterSign(text);
        break;
      case kIgnorePng:
        m_target->setIgnorePNGTransparency(text);
        break;
      default:
        break;
    }
    return;
  }
  // The pending object exists only between the section's start and end tags. Text outside any
  // value element also gets this far, with kNone, and falls to the default case.
  if (m_swisscom == nullptr) return;
  switch (m_text) {
    case kSurename:
      m_swisscom->setSurename(text);
      break;
    case kGivenname:
      m_swisscom->setGivenname(text);
      break;
    case kCommonname:
      m_swisscom->setCommonname(text);
      break;
    case kCountry:
      m_swisscom->setCountry(text);
      break;
    case kEvidenceId:
      m_swisscom->setEvidenceId(text);
      break;
    case kDistinguishedname:
      m_swisscom->setDistinguishedname(text);
      break;
    case kClaimedidentity:
      m_swisscom->setClaimedidentity(text);
      break;
    case kMsisdn:
      m_swisscom->setPhoneMsisdn(text);
      break;
    case kMessage:
      m_swisscom->setPhoneMessage(text);
      break;
    case kLanguage:
      m_swisscom->setPhoneLanguage(text);
      break;
    case kSerialnumber:
      m_swisscom->setPhoneSerialnumber(text);
      break;
    default:
      break;
  }
}

void CFileSignSettingsParser::endElement(wxString name) {
  LOG4CXX_DEBUG(logger, "entering endElement(elem=" << ToLog(name) << ")");
  m_text = kNone;
  // Sections are not stacked: closing one of these leaves no section at all, even if it stood
  // inside "swisscomsettings". Swisscom values after it would then be skipped, though those read
  // before it are still handed over at the outer end tag.
  if (name.CmpNoCase("coresettings") == 0 || name.CmpNoCase("documentsettings") == 0) {
    m_section = 0;
    m_group = 0;
  } else if (name.CmpNoCase("phone") == 0) {
    if (m_section == kSwisscom) m_group = 0;
  } else if (name.CmpNoCase("swisscomsettings") == 0) {
    if (m_swisscom != nullptr) {
      // The pending object is deleted on the next line, so the setter must take over the values
      // and not keep the pointer. Waiting for the end tag means that a section cut short leaves
      // the target's Swisscom settings alone.
      if (m_target != nullptr) m_target->setSwisscomSettings(m_swisscom);
      delete m_swisscom;
      m_swisscom = nullptr;
    }
    m_section = 0;
    m_group = 0;
  }
}

wxString CFileSignSettingsParser::getRootName() {
  LOG4CXX_DEBUG(logger, "entering CFileSignSettingsParser::getRootName()");
  return "signaturesettings";
}

wxString CFileSignSettingsParser::getEncoding() {
  LOG4CXX_DEBUG(logger, "entering CFileSignSettingsParser::getEncoding");
  return "UTF-8";
}

}  // namespace Configuration
}  // namespace Tollomar
