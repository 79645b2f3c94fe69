// The core of an area whose views sit above app reaches up, as only its views may: the
// include check must name this file.
#include "recognition/speech_recognizer.h"
