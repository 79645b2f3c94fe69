/*
 * Builds the application's services on a test rig and shows a message view over them. The
 * constructor prepares the rig, builds the services, then makes the model and the view on top. The
 * helpers change the transcript through the services' message list, not the model, so rows reach
 * the view as they do in the application. Messages take their time from the rig's clock.
 */
#include "message_list_fixture.h"

#include "app/app_services.h"
#include "app/ui/view_services.h"
#include "model/channel_manager.h"
#include "model/message_list.h"

MessageListFixture::MessageListFixture() {
    AppTestRig::resetStore();
    rig.hardware.sourceList = {
        FakeAudioHardware::makeSource(1, QStringLiteral("dev4"), QStringLiteral("Four"), 4)};
    rig.hardware.defaultUid = QStringLiteral("dev4");
    services = &rig.build();
    model =
        std::make_unique<SelectionMessageModel>(services->messages(), services->channelManager());
    view = std::make_unique<ChatMessagesView>(*model, ViewServices::messageList(*services));
    view->resize(480, 600);
    view->show();
}

MessageListFixture::~MessageListFixture() {
    // The view was built on a reference to the model, so it must go first.
    view.reset();
    model.reset();
}

Channel MessageListFixture::addChannel(const QString& name) {
    Channel channel;
    channel.id = QUuid::createUuid();
    channel.name = name;
    services->channelManager().addChannel(channel);
    return channel;
}

Message MessageListFixture::append(const QString& text, std::optional<QUuid> channelId,
                                   const std::function<void(Message&)>& adjust) {
    Message m;
    m.text = text;
    m.channelId = channelId;
    m.timestamp = rig.clock.now();
    // An empty std::function throws when called, hence the test. Running last, `adjust` can
    // override any field set above.
    if (adjust) {
        adjust(m);
    }
    services->messages().append(m);
    return m;
}

void MessageListFixture::fill(int count, const QUuid& channelId, const QString& text) {
    // With the default text, a count of 3 gives "earlier message 0" to "earlier message 2".
    fillWith(count, channelId, [&](int i) { return QStringLiteral("%1 %2").arg(text).arg(i); });
}

void MessageListFixture::fillWith(int count, const QUuid& channelId,
                                  const std::function<QString(int)>& textOf) {
    QList<Message> list;
    list.reserve(count);
    for (int i = 0; i < count; ++i) {
        Message m;
        m.text = textOf(i);
        m.channelId = channelId;
        m.timestamp = rig.clock.now();
        list << m;
    }
    services->messages().setMessages(list);
}

Channel MessageListFixture::fillStageAndFocus(int count) {
    const Channel stage = addChannel(QStringLiteral("Stage"));
    // Off before the fill, so that new rows do not call for a scroll to the newest.
    view->setAutoScrollEnabled(false);
    fill(count, stage.id);
    view->activateWindow();
    view->setFocus();
    return stage;
}
