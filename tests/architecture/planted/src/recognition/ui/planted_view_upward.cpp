// A view below app that borrows a helper of the windows: the include check must name this
// file.
#include "app/ui/planted_helper.h"
