#pragma once

#include <QList>
#include <QUuid>

#include "model/channel_manager.h"
#include "model/keyword_manager.h"
#include "model/message_list.h"
#include "platform/settings_store.h"
#include "settings_test_folder.h"

// The shared state a transcript window works on, against a fresh settings file: three
// channels A ("Stage Left [SL]"), B and C, with A active, and group G [B, C] with text
// input on. Test thread only.
struct TranscriptRig {
    static const QUuid kA;
    static const QUuid kB;
    static const QUuid kC;
    static const QUuid kG;

    explicit TranscriptRig(SettingsTestFolder& folder);

    static Channel channel(const QUuid& id, const QString& name);
    static Group group(const QUuid& id, const QString& name, const QList<QUuid>& channelIds);
    Message& add(const QString& text, std::optional<QUuid> channel,
                 std::optional<QUuid> group = std::nullopt);
    QStringList texts() const;

    SettingsStore store;
    ChannelManager channels;
    KeywordManager keywords;
    MessageList messages;
    int liveTextClears = 0;

private:
    Message m_last;
};
