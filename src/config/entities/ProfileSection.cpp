/*
 * Builds, deep-copies and frees a named list of profiles. The list holds bare pointers, so the
 * destructor deletes what AddConfig and the copying constructor put in.
 */
#include "config/entities/ProfileSection.h"

#include "config/entities/ProfileConfig.h"
#include "util/Logging.h"

namespace Tollomar {
namespace Configuration {

log4cxx::LoggerPtr ProfileSection::logger = GetClassLogger("ProfileSection");

ProfileSection::ProfileSection() : m_configs(new wxList()) { LOG4CXX_DEBUG(logger, "entering ctor"); }

ProfileSection::ProfileSection(const ProfileSection* other) : wxObject(), m_configs(new wxList()) {
  LOG4CXX_DEBUG(logger, "entering ctor");
  if (other == nullptr) return;
  m_name = other->m_name;
  for (wxList::compatibility_iterator node = other->m_configs->GetFirst(); node; node = node->GetNext()) {
    auto* profile = static_cast<ProfileConfig*>(node->GetData());
    // A new object per item lets each section delete its own profiles; shared pointers would be
    // freed twice.
    if (profile != nullptr) m_configs->Append(new ProfileConfig(profile));
  }
}

ProfileSection::~ProfileSection() {
  LOG4CXX_DEBUG(logger, "entering dtor");
  // The wxList here does not delete its items, so they go before the list.
  for (wxList::compatibility_iterator node = m_configs->GetFirst(); node; node = node->GetNext())
    delete static_cast<ProfileConfig*>(node->GetData());
  delete m_configs;
}

void ProfileSection::AddConfig(ProfileConfig* config) { m_configs->Append(config); }

}  // namespace Configuration
}  // namespace Tollomar
