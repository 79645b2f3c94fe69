// A view outside src/app that includes the composition root: the include check must name
// this file.
#include "app/app_services.h"
