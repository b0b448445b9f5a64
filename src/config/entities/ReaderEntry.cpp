#include "config/entities/ReaderEntry.h"

namespace Tollomar {
namespace Configuration {

ReaderEntry::ReaderEntry() = default;
ReaderEntry::~ReaderEntry() = default;

}  // namespace Configuration
}  // namespace Tollomar
