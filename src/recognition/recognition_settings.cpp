/*
 * Holds the chosen engine in an atomic that is filled from the store once, at construction, so
 * later reads do not go to the store.
 */
#include "recognition/recognition_settings.h"

#include "platform/settings_store.h"

RecognitionSettings::RecognitionSettings(SettingsStore& store, QObject* parent)
    : QObject(parent), m_store(store) {
    if (const auto kind = multiChannelEngineFromRawValue(kEngine.read(m_store)))
        m_engine.store(*kind);
}

MultiChannelEngineKind RecognitionSettings::multiChannelEngine() const {
    return m_engine.load();
}

void RecognitionSettings::setMultiChannelEngine(MultiChannelEngineKind kind) {
    // The exchange returns the old value in the same step, so the signal is emitted for a real
    // change alone, after the store has been written.
    const MultiChannelEngineKind previous = m_engine.exchange(kind);
    kEngine.write(m_store, ::multiChannelEngineRawValue(kind));
    if (previous != kind)
        emit multiChannelEngineChanged();
}

QString RecognitionSettings::multiChannelEngineRawValue() const {
    return ::multiChannelEngineRawValue(multiChannelEngine());
}

void RecognitionSettings::setMultiChannelEngineRawValue(const QString& raw) {
    if (const auto kind = multiChannelEngineFromRawValue(raw))
        setMultiChannelEngine(*kind);
}
