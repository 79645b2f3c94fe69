// A model source that includes a view header: the include check must name this file.
#include "model/ui/planted_view.h"
