// A widget helper that includes an area's view: the include check must name this file.
#include "recognition/ui/planted_view.h"
