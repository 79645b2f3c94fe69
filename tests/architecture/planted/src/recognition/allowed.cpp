// Recognition may include the model: not a violation.
#include "model/channel.h"
