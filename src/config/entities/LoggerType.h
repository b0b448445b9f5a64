// Numbers of the event log targets (CConfiguration::GetLoggerTypeId). One
// numbering for the configuration reader's words, the writer's and the log
// target factory (logging/ILogTarget.h takes its LoggerType from here);
// stored configuration files rely on the numbers.
#ifndef TOL_CONFIG_ENTITIES_LOGGERTYPE_H
#define TOL_CONFIG_ENTITIES_LOGGERTYPE_H

namespace Tollomar {
namespace Configuration {
namespace LoggerType {

constexpr int kRollingFile = 1;  // "ROLLINGFILE"; also what an unknown word reads as
constexpr int kEmail = 2;        // "EMAIL"
constexpr int kDatabase = 3;     // "DATABASE"
constexpr int kEventLog = 4;     // "EVENTLOG"

}  // namespace LoggerType
}  // namespace Configuration
}  // namespace Tollomar

#endif
