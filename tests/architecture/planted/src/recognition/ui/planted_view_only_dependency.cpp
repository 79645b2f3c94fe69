// Only a view of recognition includes the platform, so recognition's core does not use its
// dependency on it: the dependency check must name that dependency.
#include "platform/console.h"
