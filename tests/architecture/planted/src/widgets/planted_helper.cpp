// A widget helper that includes the model, the platform and another helper: not a
// violation.
#include "widgets/planted_helper.h"

#include "model/channel.h"
#include "platform/console.h"
