// A view of an area whose views sit above app includes app's views and the views of an area
// its core does not use: not a violation.
#include "app/ui/planted_helper.h"
#include "recognition/ui/planted_view.h"
