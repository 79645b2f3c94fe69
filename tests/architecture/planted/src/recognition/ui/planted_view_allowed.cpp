// A view that includes the shared widget helpers, its own area's views and the views of an
// area below it: not a violation.
#include "model/ui/planted_view.h"
#include "platform/ui/planted_helper.h"
#include "recognition/ui/planted_view.h"
