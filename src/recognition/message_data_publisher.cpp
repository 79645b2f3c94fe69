/*
 * Keeps the latest record and announces each publication.
 */
#include "recognition/message_data_publisher.h"

MessageDataPublisher::MessageDataPublisher(QObject* parent) : QObject(parent) {}

void MessageDataPublisher::publish(const MessageData& record) {
    // Stored before the signals, so a directly connected change slot already reads the new record.
    m_finalized = record;
    emit finalizedMessageDataChanged();
    emit messageFinalized(record);
}

void MessageDataPublisher::clear() {
    // An already empty value announces no change.
    if (!m_finalized)
        return;
    m_finalized.reset();
    emit finalizedMessageDataChanged();
}
