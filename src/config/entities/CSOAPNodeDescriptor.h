// How the web-service task-queue engine (operation modes SOAP and SMTP)
// reaches its task database (OdbcSource) and which engine row it is.
//
// Setters store unchanged except SetPriority (clamped to 1..60). No lock.
#ifndef TOL_CONFIG_ENTITIES_CSOAPNODEDESCRIPTOR_H
#define TOL_CONFIG_ENTITIES_CSOAPNODEDESCRIPTOR_H

#include <wx/string.h>

#include "config/entities/OdbcSource.h"
#include "util/Limits.h"

class CSOAPNodeDescriptor : public OdbcSource {
 public:
  CSOAPNodeDescriptor();
  // A copy of *source; null gives the defaults.
  explicit CSOAPNodeDescriptor(const CSOAPNodeDescriptor* source);
  ~CSOAPNodeDescriptor() override;

  int GetEngineId() const { return m_engineId; }
  void SetEngineId(int id) { m_engineId = id; }
  // Seconds between two searches of the task table, always 1 to
  // Limits::kMaxPollSeconds.
  int GetPriority() const { return m_priority; }
  void SetPriority(int seconds);
  bool HasValidPriority() const { return isValidPriority(m_priority); }

  static bool isValidPriority(int seconds) {
    return seconds >= 1 && seconds <= Tollomar::Limits::kMaxPollSeconds;
  }
  static int DefaultPriorirty() { return 2; }

 private:
  int m_engineId = -1;
  int m_priority = 2;
};

#endif
