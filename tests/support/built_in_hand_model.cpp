/*
 * Hands tests the model folder as a string fixed at compile time.
 */
#include "built_in_hand_model.h"

QString builtInHandModelFolder() {
    return QStringLiteral(MURMELOT_BUILT_IN_HAND_MODEL_DIR);
}
