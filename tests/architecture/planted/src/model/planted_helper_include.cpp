// A model source that includes a widget helper: the include check must name this file.
#include "widgets/planted_helper.h"
