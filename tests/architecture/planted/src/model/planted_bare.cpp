// A model source that includes one of ours without its folder: the check must name it.
#include "channel.h"
