// The published configuration snapshot and the outcome of the last load.
#include "core/PublishedConfiguration.h"

#include "config/entities/CConfiguration.h"

using Tollomar::Configuration::CConfiguration;

std::shared_ptr<CConfiguration> PublishedConfiguration::Snapshot() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_current;
}

CConfiguration* PublishedConfiguration::Current() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_current.get();
}

void PublishedConfiguration::Publish(std::shared_ptr<CConfiguration> configuration) {
  std::shared_ptr<CConfiguration> released;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The previous configuration stays for callers of Current() until the
    // next publication; holders of a snapshot keep theirs as long as they
    // need.
    released = std::move(m_retired);
    m_retired = std::move(m_current);
    m_current = std::move(configuration);
  }
  // `released` is freed here, outside the lock, when nobody holds it.
}

void PublishedConfiguration::Clear() {
  std::shared_ptr<CConfiguration> current;
  std::shared_ptr<CConfiguration> retired;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    current.swap(m_current);
    retired.swap(m_retired);
  }
}

void PublishedConfiguration::SetLoadOutcome(const wxString& refusal, const wxString& failure) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_refusal = refusal;
  m_failure = failure;
}

wxString PublishedConfiguration::Refusal() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_refusal;
}

wxString PublishedConfiguration::Failure() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_failure;
}
