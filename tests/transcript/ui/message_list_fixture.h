#pragma once

#include <QList>
#include <QString>
#include <QUuid>
#include <functional>
#include <memory>
#include <optional>

#include "app_test_rig.h"
#include "model/channel.h"
#include "model/message.h"
#include "transcript/selection_message_model.h"
#include "transcript/ui/chat_messages_view.h"

// A shown message list over the whole transcript of a freshly built root (one four-channel
// source). Tests add their own helpers by deriving from it; the view and its model go before
// the root they read.
struct MessageListFixture {
    MessageListFixture();
    ~MessageListFixture();

    Channel addChannel(const QString& name);
    // Appends a message stamped now; `adjust` may change it before it goes in.
    Message append(const QString& text, std::optional<QUuid> channelId,
                   const std::function<void(Message&)>& adjust = {});
    // Replaces the transcript with `count` messages of `channelId` ("<text> <i>"), as a
    // restore would.
    void fill(int count, const QUuid& channelId,
              const QString& text = QStringLiteral("earlier message"));
    // Replaces the transcript with `count` messages of `channelId` whose texts `textOf` gives.
    void fillWith(int count, const QUuid& channelId, const std::function<QString(int)>& textOf);
    // Adds a "Stage" channel, turns auto-scroll off, fills the transcript with `count` of its
    // messages and gives the view the focus; the caller waits for the focus to arrive.
    Channel fillStageAndFocus(int count);

    AppTestRig rig;
    AppServices* services = nullptr;
    std::unique_ptr<SelectionMessageModel> model;
    std::unique_ptr<ChatMessagesView> view;
};
