// The core of an area whose views sit above app uses the model it depends on: not a
// violation.
#include "model/channel.h"
