// A view that includes the shared widget helpers, its own area's views and the views of an
// area below it: not a violation.
#include "model/ui/planted_view.h"
#include "recognition/ui/planted_view.h"
#include "widgets/planted_helper.h"
