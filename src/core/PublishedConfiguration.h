// The configuration a service instance runs with, published as an
// immutable snapshot, and why the last load refused its file or could not
// use it.
//
// Publication: Publish makes a configuration the current one. The one it
// replaces is retired, not freed: it stays for callers of Current() until
// the next publication, and lives on while anything holds a snapshot of
// it. A published configuration is never changed.
//
// Ownership: the core (TollomarCore) holds one and shares each
// configuration with every holder of a snapshot.
//
// Threads: every member from any thread. m_mutex guards the current and
// retired configurations and the two load texts, and nothing else; no
// outside code is called under it, and a configuration let go of by
// Publish or Clear is freed after it is released.
#ifndef TOL_CORE_PUBLISHEDCONFIGURATION_H
#define TOL_CORE_PUBLISHEDCONFIGURATION_H

#include <wx/string.h>

#include <memory>
#include <mutex>

namespace Tollomar {
namespace Configuration {
class CConfiguration;
}
}  // namespace Tollomar

class PublishedConfiguration {
 public:
  PublishedConfiguration() = default;
  PublishedConfiguration(const PublishedConfiguration&) = delete;
  PublishedConfiguration& operator=(const PublishedConfiguration&) = delete;

  // The current configuration, null before the first publication.
  std::shared_ptr<Tollomar::Configuration::CConfiguration> Snapshot() const;
  // The same without a share: valid at least until the second publication
  // after the call.
  Tollomar::Configuration::CConfiguration* Current() const;
  // Makes `configuration` the current one; the previous one is retired.
  void Publish(std::shared_ptr<Tollomar::Configuration::CConfiguration> configuration);
  // Lets go of the current and the retired configuration (the core's end).
  void Clear();

  // What the last load said of its file (CConfiguration::GetRefusal,
  // GetLoadFailure); each empty when it said nothing.
  void SetLoadOutcome(const wxString& refusal, const wxString& failure);
  wxString Refusal() const;
  wxString Failure() const;

 private:
  mutable std::mutex m_mutex;
  std::shared_ptr<Tollomar::Configuration::CConfiguration> m_current;
  std::shared_ptr<Tollomar::Configuration::CConfiguration> m_retired;
  wxString m_refusal;
  wxString m_failure;
};

#endif
