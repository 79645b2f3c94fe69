// A view that includes the views of an area above its own: the include check must name
// this file.
#include "recognition/ui/planted_view.h"
