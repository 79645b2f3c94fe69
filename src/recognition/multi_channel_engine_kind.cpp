/*
 * Converts engines to stored raw values and log titles, and raw values back to engines. Parsing
 * has no table of its own: it walks the full list and compares each entry's raw value, so list and
 * switch must both know an engine.
 */
#include "recognition/multi_channel_engine_kind.h"

QString multiChannelEngineRawValue(MultiChannelEngineKind kind) {
    switch (kind) {
        case MultiChannelEngineKind::whisper:
            return QStringLiteral("whisper");
        case MultiChannelEngineKind::funasr:
            return QStringLiteral("funasr");
        case MultiChannelEngineKind::senseVoice:
            return QStringLiteral("senseVoice");
        case MultiChannelEngineKind::qwen:
            return QStringLiteral("qwen");
        case MultiChannelEngineKind::appleSystem:
            return QStringLiteral("appleSystem");
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer.
    return QStringLiteral("whisper");
}

std::optional<MultiChannelEngineKind> multiChannelEngineFromRawValue(QStringView raw) {
    // "qwen" matches on the fourth pass; "Qwen" runs through all five and gives none. An engine
    // missing from the list could be written but not read back.
    for (MultiChannelEngineKind kind : allMultiChannelEngineKinds()) {
        if (raw == multiChannelEngineRawValue(kind))
            return kind;
    }
    return std::nullopt;
}

QList<MultiChannelEngineKind> allMultiChannelEngineKinds() {
    return {MultiChannelEngineKind::whisper, MultiChannelEngineKind::funasr,
            MultiChannelEngineKind::senseVoice, MultiChannelEngineKind::qwen,
            MultiChannelEngineKind::appleSystem};
}

QString multiChannelEngineTitle(MultiChannelEngineKind kind) {
    switch (kind) {
        case MultiChannelEngineKind::whisper:
            return QStringLiteral("Whisper");
        case MultiChannelEngineKind::funasr:
            return QStringLiteral("FunASR");
        case MultiChannelEngineKind::senseVoice:
            return QStringLiteral("SenseVoice");
        case MultiChannelEngineKind::qwen:
            return QStringLiteral("Qwen");
        case MultiChannelEngineKind::appleSystem:
            return QStringLiteral("Apple");
    }
    return QStringLiteral("Whisper");
}

bool isOfflineEngine(MultiChannelEngineKind kind) {
    // Defined by exclusion: a newly added engine counts as offline unless it is excluded here too.
    return kind != MultiChannelEngineKind::appleSystem;
}
