// The signature descriptors an engine prepares (PreparedDescriptors.h).
#include "engines/base/PreparedDescriptors.h"

#include <errno.h>
#include <string.h>

#include <string>
#include <utility>

#include "config/entities/CConfiguration.h"
#include "config/entities/CPDFSignatureAttributes.h"
#include "config/entities/CSignatureModeDescriptor.h"
#include "config/entities/CSignaturePosition.h"
#include "config/entities/LogoConfiguration.h"
#include "config/entities/SignatureMode.h"
#include "core/CMsg.h"
#include "core/CoreMessages.h"
#include "engines/base/EngineMessages.h"
#include "engines/base/entities/CTaskDescriptor.h"
#include "engines/base/entities/TaskDocumentDescriptor.h"
#include "logging/ILogTarget.h"
#include "ostrelapi/core/CSignatureFormField.h"
#include "ostrelapi/core/CSignatureFormFieldElement.h"
#include "util/FileIdentity.h"
#include "util/Limits.h"
#include "util/SmallFile.h"
#include "util/TrustedFile.h"

using ostrelapi::core::CSignatureDescriptor;
using Tollomar::Configuration::CConfiguration;
using Tollomar::Configuration::CSignaturePosition;

namespace {

// Properties of the document API's descriptor (see CSignatureDescriptor).
constexpr int kDetached = 0;
// The values are sums of bits: 1 marks a PDF signature, 2 the visible form and 4 a time stamp, so
// 7 is all three and 68 is TIFF (64) with a time stamp (4).
constexpr int kPdfInvisible = 1;
constexpr int kPdfVisible = 3;
constexpr int kTimestamp = 4;
constexpr int kPdfTimestamp = 5;
constexpr int kPdfVisibleTimestamp = 7;
constexpr int kEnveloping = 8;
constexpr int kTiff = 64;
constexpr int kTiffTimestamp = 68;
constexpr int kDigestPkcs1 = 128;

namespace Mode = Tollomar::Configuration::SignatureMode;

}  // namespace

PreparedDescriptors::PreparedDescriptors(EventSink event) : m_event(std::move(event)) {}

// Works in a fixed order: the PDF descriptor, then binary, images and XML, and the digest after
// binary, because its default mode copies what binary was given. A null configuration leaves every
// descriptor as constructed.
void PreparedDescriptors::Prepare(const CConfiguration* configuration) {
  if (configuration == nullptr) return;
  CSignatureModeDescriptor* modes = configuration->GetSignatureMode();
  CPDFSignatureAttributes* attributes = configuration->GetPDFSignatureAttributes();
  // One time stamp address, taken from the PDF attributes, serves the descriptors of all file
  // types. Without attributes it is an empty string.
  auto url = [attributes]() { return attributes != nullptr ? attributes->GetTimestampURL() : wxString(); };

  if (attributes != nullptr) {
    m_pdf.setReason(attributes->GetReason());
    m_pdf.setLocation(attributes->GetLocation());
    m_pdf.setLockAfterSign(attributes->IsLockAfterSign());
    m_pdf.setIgnorePNGTransparency(attributes->isIgnorePNGTransparency());
  }
  // The starting value for every PDF mode; PrepareVisibleSignature overwrites it once a position
  // and its appearance are loaded.
  m_pdf.setFormfieldPage(0, 0);
  const int pdfMode = modes != nullptr ? modes->GetPDFMode() : Mode::kIgnored;
  switch (pdfMode) {
    case Mode::kPdfSig:
      m_pdf.setProperties(kPdfInvisible);
      break;
    case Mode::kPdfVisibleSig:
      m_pdf.setProperties(kPdfVisible);
      // Must follow setProperties: when the appearance cannot be used, this call takes the visible
      // property away again, and a later setProperties would bring it back.
      PrepareVisibleSignature(*configuration);
      break;
    case Mode::kPdfTimestampSig:
      m_pdf.setProperties(kPdfTimestamp);
      m_pdf.setTimestampURL(url());
      break;
    case Mode::kPdfVisibleTimestampSig:
      m_pdf.setProperties(kPdfVisibleTimestamp);
      m_pdf.setTimestampURL(url());
      PrepareVisibleSignature(*configuration);
      break;
    // With the S/MIME modes a PDF is signed like any other file: the PDF descriptor gets
    // properties without the PDF bit.
    case Mode::kSmimeDetached:
      m_pdf.setProperties(kDetached);
      break;
    case Mode::kSmimeEmbedded:
      m_pdf.setProperties(kEnveloping);
      break;
    case Mode::kSmimeTimestamp:
      m_pdf.setProperties(kTimestamp);
      m_pdf.setTimestampURL(url());
      break;
    // Also reached when there is no mode record, since that counts as kIgnored; the descriptor
    // then keeps the properties it was constructed with.
    default:
      break;
  }

  const int binaryMode = modes != nullptr ? modes->GetBinaryMode() : Mode::kIgnored;
  if (binaryMode == Mode::kSmimeTimestamp) {
    m_smimeMode = Mode::kSmimeTimestamp;
    m_binary.setProperties(kTimestamp);
    m_binary.setTimestampURL(url());
  } else if (binaryMode == Mode::kSmimeDetached) {
    m_smimeMode = Mode::kSmimeDetached;
    m_binary.setProperties(kDetached);
  } else {
    // Anything but time stamp and detached ends here, kIgnored included, so m_smimeMode holds one
    // of three values after Prepare.
    m_smimeMode = Mode::kSmimeEmbedded;
    m_binary.setProperties(kEnveloping);
  }

  // Image, image2 and XML: time stamp, detached, or enveloping otherwise.
  auto plain = [&url](CSignatureDescriptor& descriptor, int mode) {
    if (mode == Mode::kSmimeTimestamp) {
      descriptor.setProperties(kTimestamp);
      descriptor.setTimestampURL(url());
    } else {
      descriptor.setProperties(mode == Mode::kSmimeDetached ? kDetached : kEnveloping);
    }
  };
  const int imageMode = modes != nullptr ? modes->GetImageMode() : Mode::kIgnored;
  // The TIFF modes apply to the first image descriptor alone; every other mode goes through plain.
  if (imageMode == Mode::kTiffEmbeddedTimestamp) {
    m_image.setProperties(kTiffTimestamp);
    m_image.setTimestampURL(url());
  } else if (imageMode == Mode::kTiffEmbedded) {
    m_image.setProperties(kTiff);
  } else {
    plain(m_image, imageMode);
  }
  // Shares the image mode but has no TIFF form: with kTiffEmbedded, m_image gets 64 while m_image2
  // falls through plain to enveloping, 8.
  plain(m_image2, imageMode);
  plain(m_xml, modes != nullptr ? modes->GetXMLMode() : Mode::kIgnored);

  // Without a mode record the digest follows the binary mode, unlike the other types, which fall
  // back to kIgnored.
  const int digestMode = modes != nullptr ? modes->GetDigestMode() : Mode::kBinaryMode;
  if (digestMode == Mode::kBinaryMode) {
    m_digest.setProperties(m_binary.getProperties());
    // Only the properties were copied from m_binary, so the time stamp address has to be set
    // separately. With binary mode kSmimeTimestamp the digest gets 4 and the address.
    if (m_smimeMode == Mode::kSmimeTimestamp) m_digest.setTimestampURL(url());
  } else if (digestMode == Mode::kDigestPkcs1) {
    m_digest.setProperties(kDigestPkcs1);
  } else {
    plain(m_digest, digestMode);
  }

  // Does not depend on the configuration. Choose hands this one out for tasks whose signature type
  // is already decided.
  m_other.setProperties(kDetached);
}

// Completes m_pdf for the two visible modes: place and size first, then the form field, then the
// bytes of its background image. Each failure to use the appearance or image ends in
// WithoutAppearance.
void PreparedDescriptors::PrepareVisibleSignature(const CConfiguration& configuration) {
  CSignaturePosition* position = configuration.GetDefaultSignaturePosition();
  if (position == nullptr) return;
  CLogoConfiguration appearance;
  if (!appearance.loadConfig(position->getDefinition())) {
    // A definition file refused by the trust check raises two events, the reason first and then
    // the general message; any other load failure raises only the general one.
    if (!appearance.getRefusal().empty())
      m_event(EVENT_ERROR, MODULE_CONFIGURATION, position->getDefinition(),
              CoreMessages::Text(CoreMessages::FILE_NOT_TRUSTED, position->getDefinition(),
                                 appearance.getRefusal()));
    m_event(EVENT_ERROR, MODULE_CONFIGURATION, "", CMsg(10209));
    WithoutAppearance(&m_pdf);
    return;
  }
  // The place comes from the configured position, the size from the appearance definition, so both
  // must be loaded by now.
  m_pdf.setFormfieldOrigin(position->getAnchor(), position->getXPosition(), position->getYPosition(),
                           appearance.getWidth(), appearance.getHeight());
  m_pdf.setFormfieldPage(position->getPagePosition(), position->getPage());
  ostrelapi::core::CSignatureFormField field;
  appearance.buildSignatureFormField(&field);
  // Has to come before the image is handled: TakeBackgroundImage and DropBackground change the
  // field stored in the descriptor, not this local one.
  m_pdf.setFormfields(&field);
  // The background image is the configuration's: read once through the
  // trusted-file check. One that cannot be used makes the signature
  // invisible; one that is not there leaves the appearance without it.
  const ostrelapi::core::CSignatureFormFieldElement* background = field.getBackground();
  if (background == nullptr) return;
  const wxString image = background->getContent();
  const Tollomar::TrustedFile opened = Tollomar::TrustedFile::Open(PathBytes(image));
  wxString why;
  switch (opened.status()) {
    // A missing image is no error: the signature stays visible, without background and without an
    // event.
    case Tollomar::TrustedFile::Status::Missing:
      DropBackground(&m_pdf);
      return;
    case Tollomar::TrustedFile::Status::Opened:
      // Reads from the descriptor already opened, not by name again. On failure `why` is filled
      // and control goes on to the event below.
      if (TakeBackgroundImage(&m_pdf, opened.fd(), &why)) return;
      break;
    case Tollomar::TrustedFile::Status::Refused:
      why = wxString::FromUTF8(
          ("users other than the service user may change it (" + opened.why() + ")").c_str());
      break;
    case Tollomar::TrustedFile::Status::Failed:
      why = wxString::FromUTF8(opened.why().c_str());
      break;
  }
  // Shared end of the refused, failed and unreadable cases: one event naming the image and the
  // cause, then the invisible fallback.
  m_event(EVENT_ERROR, MODULE_CONFIGURATION, image,
          wxString::Format(EngineMessages::Text(EngineMessages::IMAGE_NOT_USED), image, why));
  WithoutAppearance(&m_pdf);
}

void PreparedDescriptors::WithoutAppearance(CSignatureDescriptor* descriptor) {
  // Masks out one property instead of assigning kPdfInvisible, which would lose the time stamp bit
  // of a kPdfVisibleTimestamp signature.
  descriptor->setProperties(descriptor->getProperties() & ~CSignatureDescriptor::PROP_VISIBLE);
  descriptor->clearFormfields();
}

// Replaces what Prepare derived for digests, so it has to run after Prepare, which would set the
// properties again. The address is emptied because Prepare may have stored one.
void PreparedDescriptors::SetDigestPKCS1() {
  m_digest.setProperties(kDigestPkcs1);
  m_digest.setTimestampURL(wxString());
}

// Returns a shared descriptor, not a copy. A road passes it to RoadCopy and signs with the result,
// so parallel roads do not change each other's settings.
CSignatureDescriptor* PreparedDescriptors::Choose(CTaskDescriptor* task, bool remote) {
  // A decided signature type wins over the file type: even a PDF then gets m_other. Only an
  // undecided task needs a document descriptor here.
  if (task->getSignatureType() != CTaskDescriptor::SIGTYPE_UNDECIDED) return &m_other;
  switch (task->getDocumentDescriptor()->getFiletype()) {
    case TaskDocumentDescriptor::FILETYPE_PDF:
      return &m_pdf;
    case TaskDocumentDescriptor::FILETYPE_IMAGE:
      return &m_image;
    case 5:
      return remote ? &m_binary : &m_image2;
    case TaskDocumentDescriptor::FILETYPE_XML:
      return remote ? &m_binary : &m_xml;
    case TaskDocumentDescriptor::FILETYPE_DIGEST:
      return &m_digest;
    default:
      return &m_binary;
  }
}

std::unique_ptr<CSignatureDescriptor> PreparedDescriptors::RoadCopy(CSignatureDescriptor* prepared,
                                                                    int hashAlgorithm, int taskDigest,
                                                                    int* used) {
  // Held until the copy is built. Without it, a second road could set its own algorithm on the
  // shared descriptor between this road's setting and its copying.
  std::lock_guard<std::mutex> lock(m_mutex);
  prepared->setSignatureHashAlgo(hashAlgorithm);
  // The task's digest algorithm replaces the configured one only for digest signatures: with
  // hashAlgorithm 1 and taskDigest 2, a digest signature uses 2 and any other uses 1. With -1 both
  // use 1.
  if (prepared->isDigestSignature() && taskDigest != -1) prepared->setSignatureHashAlgo(taskDigest);
  *used = prepared->getSignatureHashAlgo();
  return std::unique_ptr<CSignatureDescriptor>(new CSignatureDescriptor(prepared));
}

// Builds a changed element and a changed field from the current ones and stores them only at the
// end, so a failure leaves the descriptor untouched.
bool PreparedDescriptors::TakeBackgroundImage(CSignatureDescriptor* descriptor, int fd, wxString* why) {
  const ostrelapi::core::CSignatureFormField* current = descriptor->getFormfields();
  if (current == nullptr || current->getBackground() == nullptr) {
    *why = "it cannot be placed";
    return false;
  }
  std::string bytes;
  switch (Tollomar::ReadSmallFd(fd, Tollomar::Limits::kMaxBackgroundImageBytes, &bytes)) {
    case Tollomar::SmallFileResult::Read:
      break;
    case Tollomar::SmallFileResult::TooLarge:
      *why = "it is larger than 64 MiB";
      return false;
    // Covers every result other than read and too large. errno is fetched at once, before another
    // call can overwrite it.
    default:
      *why = wxString(strerror(errno), wxConvLocal);
      return false;
  }
  ostrelapi::core::CSignatureFormFieldElement background(current->getBackground());
  // The bytes are moved into shared constant storage, which avoids a second copy of an image that
  // may be up to 64 MiB.
  background.setImage(std::make_shared<const std::string>(std::move(bytes)));
  ostrelapi::core::CSignatureFormField field(current);
  field.setBackground(&background);
  descriptor->setFormfields(&field);
  return true;
}

// Does nothing when there is no field or no background. Otherwise it swaps in a field without one,
// since the current field is only readable through its const pointer.
void PreparedDescriptors::DropBackground(CSignatureDescriptor* descriptor) {
  const ostrelapi::core::CSignatureFormField* current = descriptor->getFormfields();
  if (current == nullptr || current->getBackground() == nullptr) return;
  ostrelapi::core::CSignatureFormField field(current);
  field.setBackground(nullptr);
  descriptor->setFormfields(&field);
}
