#pragma once

#include <QObject>
#include <optional>

#include "recognition/message_data.h"

// Where finished records are published: the last record as an observable value, and
// one signal per record. The signal is what consumers follow: two records published in
// one turn of the event loop (even equal ones) are two deliveries, while the value only
// shows the latest. The speech recogniser owns one as its finalized-record outlet.
//
// Thread rules: main thread only.
class MessageDataPublisher : public QObject {
    Q_OBJECT
    Q_PROPERTY(std::optional<MessageData> finalizedMessageData READ finalizedMessageData NOTIFY
                   finalizedMessageDataChanged)

public:
    explicit MessageDataPublisher(QObject* parent = nullptr);

    const std::optional<MessageData>& finalizedMessageData() const { return m_finalized; }

    // Makes `record` the current value and delivers it once through messageFinalized.
    void publish(const MessageData& record);
    // Sets the value back to none, as a consumer does after taking a record. Delivers
    // nothing.
    void clear();

signals:
    // Exactly once per published record, in publishing order.
    void messageFinalized(const MessageData& record);
    void finalizedMessageDataChanged();

private:
    std::optional<MessageData> m_finalized;
};
