// A model source that reaches up into recognition: the include check must name this file.
#include <QString>

#include "platform/console.h"
#include "recognition/speech_recognizer.h"
