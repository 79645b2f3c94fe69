/*
 * Defines the engines' logging categories; QtInfoMsg leaves debug messages off until a logging
 * rule enables them.
 */
#include "platform/log_categories.h"

Q_LOGGING_CATEGORY(lcWhisper, "com.murmelot.Whisper", QtInfoMsg)
Q_LOGGING_CATEGORY(lcSherpaOnnx, "com.murmelot.SherpaOnnx", QtInfoMsg)
Q_LOGGING_CATEGORY(lcFunASR, "com.murmelot.FunASR", QtInfoMsg)
Q_LOGGING_CATEGORY(lcSenseVoice, "com.murmelot.SenseVoice", QtInfoMsg)
Q_LOGGING_CATEGORY(lcQwen, "com.murmelot.Qwen", QtInfoMsg)
