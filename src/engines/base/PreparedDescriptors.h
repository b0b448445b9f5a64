// The seven signature descriptors an engine prepares from its
// configuration (PDF, binary, image, second image, XML, digest, other
// documents) with the S/MIME mode, the choice of one for a task, and the
// copy of one that a road signs with.
//
// Ownership: the engine (CBaseEngine) holds one; the descriptors are its
// own, lent to the roads as pointers that live as long as it. The
// configuration is borrowed for Prepare only.
//
// Errors: nothing throws. A visible signature whose appearance definition
// or background image cannot be used is prepared invisible, with an ERROR
// event (through the sink) that names the cause.
//
// Threads: Prepare and SetDigestPKCS1 run on the controlling thread before
// any road (the engine's Initialize). The roads then choose and copy, on
// several threads at once when the engine allows parallel roads: a shared
// descriptor's hash algorithm is set and the copy taken in one step under
// the object's lock (RoadCopy).
#ifndef TOL_ENGINES_PREPAREDDESCRIPTORS_H
#define TOL_ENGINES_PREPAREDDESCRIPTORS_H

#include <wx/string.h>

#include <functional>
#include <memory>
#include <mutex>

#include "ostrelapi/core/CSignatureDescriptor.h"

class CTaskDescriptor;

namespace Tollomar {
namespace Configuration {
class CConfiguration;
}  // namespace Configuration
}  // namespace Tollomar

class PreparedDescriptors {
 public:
  // Raises an event as the engine does.
  using EventSink =
      std::function<void(int severity, int module, const wxString& file, const wxString& message)>;

  explicit PreparedDescriptors(EventSink event);
  PreparedDescriptors(const PreparedDescriptors&) = delete;
  PreparedDescriptors& operator=(const PreparedDescriptors&) = delete;

  // Fills the seven descriptors and the S/MIME mode from `configuration`;
  // nothing when it is null.
  void Prepare(const Tollomar::Configuration::CConfiguration* configuration);
  // Digest descriptor: raw PKCS#1 signature, no time stamp.
  void SetDigestPKCS1();
  // The prepared descriptor for the task: by the file type when the task
  // decides no signature type, else the one for other documents. The
  // remote road signs second images and XML as binary documents.
  // REQUIRES: task not null.
  ostrelapi::core::CSignatureDescriptor* Choose(CTaskDescriptor* task, bool remote);
  // A road's own copy of `prepared` (one of these, or the caller's) after
  // setting its hash algorithm to `hashAlgorithm`, or to `taskDigest` for a
  // digest signature when that is not -1; `*used` gets the algorithm set.
  std::unique_ptr<ostrelapi::core::CSignatureDescriptor> RoadCopy(
      ostrelapi::core::CSignatureDescriptor* prepared, int hashAlgorithm, int taskDigest, int* used);
  // The fallback for a visible signature whose appearance cannot be used:
  // an invisible one, with every other property asked for kept (time
  // stamp, and with it the validation data; lock).
  static void WithoutAppearance(ostrelapi::core::CSignatureDescriptor* descriptor);
  // Gives the background element of the descriptor's form field the bytes
  // of the open image `fd`; false (`why`) when there is no such element or
  // the image cannot be read whole.
  static bool TakeBackgroundImage(ostrelapi::core::CSignatureDescriptor* descriptor, int fd, wxString* why);
  // The descriptor's form field without a background.
  static void DropBackground(ostrelapi::core::CSignatureDescriptor* descriptor);

  int SmimeMode() const { return m_smimeMode; }
  ostrelapi::core::CSignatureDescriptor* Pdf() { return &m_pdf; }
  ostrelapi::core::CSignatureDescriptor* Binary() { return &m_binary; }
  ostrelapi::core::CSignatureDescriptor* Image() { return &m_image; }
  ostrelapi::core::CSignatureDescriptor* Image2() { return &m_image2; }
  ostrelapi::core::CSignatureDescriptor* Xml() { return &m_xml; }
  ostrelapi::core::CSignatureDescriptor* Digest() { return &m_digest; }
  ostrelapi::core::CSignatureDescriptor* Other() { return &m_other; }

 private:
  void PrepareVisibleSignature(const Tollomar::Configuration::CConfiguration& configuration);

  EventSink m_event;
  ostrelapi::core::CSignatureDescriptor m_pdf;
  ostrelapi::core::CSignatureDescriptor m_binary;
  ostrelapi::core::CSignatureDescriptor m_image;
  ostrelapi::core::CSignatureDescriptor m_image2;
  ostrelapi::core::CSignatureDescriptor m_xml;
  ostrelapi::core::CSignatureDescriptor m_digest;
  ostrelapi::core::CSignatureDescriptor m_other;
  int m_smimeMode = 10;
  // The shared descriptors' hash algorithm is set and copied under it.
  std::mutex m_mutex;
};

#endif
