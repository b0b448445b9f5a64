/*
 * Defaulted constructor and destructor of a holder of two texts.
 */
#include "config/entities/RemoteConnUser.h"

namespace Tollomar {
namespace Configuration {

RemoteConnUser::RemoteConnUser() = default;
RemoteConnUser::~RemoteConnUser() = default;

}  // namespace Configuration
}  // namespace Tollomar
