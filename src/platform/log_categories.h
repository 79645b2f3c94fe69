#pragma once

#include <QLoggingCategory>

// Engine logs, one category per engine, under the application's identifier
// ("com.murmelot.<Engine>"). Enable with QT_LOGGING_RULES, e.g. "com.murmelot.*.debug=true".
Q_DECLARE_LOGGING_CATEGORY(lcWhisper)
Q_DECLARE_LOGGING_CATEGORY(lcSherpaOnnx)
Q_DECLARE_LOGGING_CATEGORY(lcFunASR)
Q_DECLARE_LOGGING_CATEGORY(lcSenseVoice)
Q_DECLARE_LOGGING_CATEGORY(lcQwen)
