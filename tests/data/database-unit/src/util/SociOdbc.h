// The database unit's own header: allowed.
#include <soci/session.h>
