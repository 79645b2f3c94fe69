#pragma once

#include <QObject>
#include <QString>
#include <atomic>

#include "platform/setting_key.h"
#include "recognition/multi_channel_engine_kind.h"

class SettingsStore;

// The recognition settings: the engine for every channel, kept under
// "Murmelot.multiChannelEngine" as its raw value. A missing or unknown stored value reads
// as `whisper`. Every assignment writes the raw value at once, also when it is unchanged.
//
// Thread rules: a main-thread object; multiChannelEngine() may also be read from any
// thread (the speech recogniser binds it on its audio queue and the plug-in link's).
class RecognitionSettings : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString multiChannelEngine READ multiChannelEngineRawValue WRITE
                   setMultiChannelEngineRawValue NOTIFY multiChannelEngineChanged)

public:
    // The engine's raw value; missing or unknown reads as whisper.
    static inline const SettingKey<QString> kEngine{"Murmelot.multiChannelEngine",
                                                    QStringLiteral("whisper")};

    explicit RecognitionSettings(SettingsStore& store, QObject* parent = nullptr);

    MultiChannelEngineKind multiChannelEngine() const;
    void setMultiChannelEngine(MultiChannelEngineKind kind);

    QString multiChannelEngineRawValue() const;
    // An unknown raw value is ignored (nothing is written).
    void setMultiChannelEngineRawValue(const QString& raw);

signals:
    void multiChannelEngineChanged();

private:
    SettingsStore& m_store;
    std::atomic<MultiChannelEngineKind> m_engine{MultiChannelEngineKind::whisper};
};
