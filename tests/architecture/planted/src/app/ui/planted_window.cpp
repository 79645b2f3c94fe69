// The windows in src/app build the views from the composition root: not a violation.
#include "app/app_services.h"

void buildWindows(AppServices& services);
