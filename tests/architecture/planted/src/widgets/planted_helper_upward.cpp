// A widget helper that reaches above the model: the include check must name this file.
#include "recognition/speech_recognizer.h"
