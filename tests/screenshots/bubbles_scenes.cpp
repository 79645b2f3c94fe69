// The message list with every kind of row, at three text sizes, and the missed-keywords
// sheet. Everything the scenes add to the root is removed again before they return.
#include "bubbles_scenes.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>

#include "app/app_services.h"
#include "app/ui/view_services.h"
#include "model/channel_manager.h"
#include "model/keyword_manager.h"
#include "model/message_list.h"
#include "platform/interface_text.h"
#include "platform/settings_store.h"
#include "transcript/bubble_content.h"
#include "transcript/selection_message_model.h"
#include "transcript/ui/chat_messages_view.h"
#include "transcript/ui/missed_keywords_dialog.h"
#include "widgets/symbol_icons.h"

namespace {

// Keeps the event loop running for `ms` milliseconds. The scenes depend on it for work that the
// view does later, such as delayed or animated scrolling.
void runEvents(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Returns 0 for a written file and 1 for a failed one, so that callers can add the result straight
// to their count.
int grabTo(QWidget* widget, const QString& path) {
    runEvents(80);
    const bool ok = widget->grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    return ok ? 0 : 1;
}

// Only builds the value, with a new id on each call. The channel is unknown to the ChannelManager
// until the caller adds it.
Channel makeChannel(const QString& name, const QString& abbreviation, ChannelColor color,
                    const QString& icon) {
    Channel channel;
    channel.id = QUuid::createUuid();
    channel.name = name;
    channel.abbreviation = abbreviation;
    channel.color = color;
    channel.icon = icon;
    return channel;
}

}  // namespace

int renderBubbleScenes(AppServices& services, const QString& outDir, const QString& suffix) {
    const bool english = InterfaceText::isEnglish(services.settings());
    ChannelManager& channels = services.channelManager();
    KeywordManager& keywords = services.keywordManager();
    MessageList& messages = services.messages();
    // Read once, so all message times are offsets from the same instant and keep their order
    // however long the setup takes.
    const QDateTime now = QDateTime::currentDateTime();

    const Channel stage =
        makeChannel(english ? QStringLiteral("Stage Left") : QStringLiteral("舞台左"),
                    QStringLiteral("SL"), ChannelColor::red, QStringLiteral("sf:mic.fill"));
    const Channel foh =
        makeChannel(english ? QStringLiteral("Front of House") : QStringLiteral("调音台"),
                    QStringLiteral("FOH"), ChannelColor::teal, QStringLiteral("🎧"));
    // Deliberately not passed to addChannel(): the message that carries this id further down then
    // points to a channel the manager does not have.
    const Channel gone = makeChannel(QStringLiteral("Gone"), {}, ChannelColor::purple, {});
    channels.addChannel(stage);
    channels.addChannel(foh);
    Group show;
    show.id = QUuid::createUuid();
    show.name = QStringLiteral("Show");
    show.icon = QStringLiteral("sf:star.fill");
    // Holds the ids of the two channels added just above, so the group comes after them here and
    // is deleted before them at the end.
    show.channelIds = {stage.id, foh.id};
    channels.addGroup(show);
    channels.setActiveChannelId(stage.id);

    Keyword cue;
    cue.id = QUuid::createUuid();
    cue.text = english ? QStringLiteral("cue") : QStringLiteral("提示");
    cue.color = KeywordColor::orange;
    cue.colorHighlightEnabled = true;
    keywords.addKeyword(cue);

    // Appends one message and returns a copy of it. `adjust` runs before the append, so the list
    // receives the finished message; when it is empty the message stays plain. The calls below go
    // from 95 down to 10 seconds ago, which appends them oldest first.
    auto add = [&](const QString& text, std::optional<QUuid> channelId, int secondsAgo,
                   const std::function<void(Message&)>& adjust = {}) {
        Message m;
        m.text = text;
        m.channelId = channelId;
        m.timestamp = now.addSecs(-secondsAgo);
        if (adjust) {
            adjust(m);
        }
        messages.append(m);
        return m;
    };
    const Message first = add(english ? QStringLiteral("Standby for the cue, lights are ready.")
                                      : QStringLiteral("准备提示，灯光已就绪。"),
                              stage.id, 95);
    add(english ? QStringLiteral("Copy that, sound is ready too.")
                : QStringLiteral("收到，音响也就绪。"),
        foh.id, 80, [](Message& m) { m.isKeyboardInput = true; });
    add(QStringLiteral("thumbs up"), stage.id, 70, [](Message& m) { m.isGestureInput = true; });
    add(QStringLiteral("¿Dónde está el micrófono?"), foh.id, 60, [&](Message& m) {
        m.translatedText =
            english ? QStringLiteral("Where is the microphone?") : QStringLiteral("麦克风在哪里？");
    });
    add(english ? QStringLiteral("Go cue 12, house lights down.")
                : QStringLiteral("执行提示 12，场灯暗。"),
        stage.id, 45, [](Message& m) { m.triggeredAutomation = true; });
    // Has a group but no channel. Both the text and the display name contain tags, so the picture
    // shows whether a row draws them as plain characters or reads them as markup.
    add(QStringLiteral("<b>x</b> from the booth"), std::nullopt, 30, [&](Message& m) {
        m.groupId = show.id;
        m.isKeyboardInput = true;
        m.channelDisplayNameOverride = QStringLiteral("Booth <i>tablet</i>");
    });
    // Gives the profanity mask, switched on below before the view is built, words to act on.
    add(english ? QStringLiteral("Oh shit, the shit cable is loose.")
                : QStringLiteral("卧槽，线松了。"),
        foh.id, 20);
    add(english ? QStringLiteral("Old message from a removed channel.")
                : QStringLiteral("已删除频道的旧消息。"),
        gone.id, 10);
    // Records the misses directly, without running any detection. The two entries are what the
    // missed-keywords sheet lists at the end, and both quote messages appended above.
    keywords.recordMissedKeyword(cue.id, cue.text, first.text);
    keywords.recordMissedKeyword(cue.id, cue.text,
                                 english ? QStringLiteral("Go cue 12, house lights down.")
                                         : QStringLiteral("执行提示 12，场灯暗。"));

    SettingsStore& store = services.settings();
    BubbleContent::kMaskProfanity.write(store, true);

    int failures = 0;
    {
        // The block makes the sheet, the window with its view, and then the model go away before
        // the cleanup below empties the managers they were built on.
        SelectionMessageModel model(messages, channels);  // outlives the view
        QWidget window;
        window.setWindowTitle(QStringLiteral("Messages"));
        window.resize(560, 820);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        // Owned by `window` through its parent, so it needs no delete.
        auto* view = new ChatMessagesView(model, ViewServices::messageList(services), &window);
        layout->addWidget(view);
        view->liveRow().setRecognizerState(
            english ? QStringLiteral("and the follow spot is") : QStringLiteral("追光灯正在"),
            true);
        window.show();
        runEvents(300);  // the first scroll to the newest row
        view->scrollToBottom();
        failures += grabTo(&window, QDir(outDir).filePath(QStringLiteral("bubbles") + suffix));

        // A new text size changes the row heights, so the list is scrolled to the newest row again
        // before each picture.
        view->setFontSize(10);
        view->scrollToBottom();
        failures +=
            grabTo(&window, QDir(outDir).filePath(QStringLiteral("bubbles-size10") + suffix));
        view->setFontSize(40);
        view->scrollToBottom();
        failures +=
            grabTo(&window, QDir(outDir).filePath(QStringLiteral("bubbles-size40") + suffix));

        // A long transcript read from the top while auto-scroll is on: a new message takes the
        // list down to it.
        view->setFontSize(ChatMessagesView::kDefaultFontSize);
        // Starts from the messages already in the list, so the 400 lines are added after the rows
        // of the earlier pictures.
        QList<Message> transcript = messages.messageValues();
        for (int i = 0; i < 400; ++i) {
            Message m;
            m.text = english ? QStringLiteral("Line %1 of the running order, stand by.").arg(i)
                             : QStringLiteral(
                                   "第%1条：舞台左侧的灯光已经准备就绪，请音响部门确认"
                                   "无线话筒的电量并等待导演的下一个提示。")
                                   .arg(i);
            m.channelId = i % 2 ? stage.id : foh.id;
            // Runs from 400 seconds ago for i = 0 to 1 second ago for i = 399, so the message
            // added below with offset 0 is later than all of these.
            m.timestamp = now.addSecs(-400 + i);
            transcript << m;
        }
        messages.setMessages(transcript);
        // Gives the list time to take in the long transcript before it is scrolled; the shorter
        // wait after scrollToTop() lets the view settle there before the new message arrives.
        runEvents(600);
        view->scrollToTop();
        runEvents(50);
        add(english ? QStringLiteral("The newest message, reached from the top.")
                    : QStringLiteral("最新的消息，从顶部滚动到这里。"),
            stage.id, 0);
        // The scroll needs about 400 ms in all, so 900 ms leaves a margin for a slow machine. A
        // grab taken too early would catch the list still moving.
        runEvents(900);  // its scroll: 0.1 s later, animated for 0.3 s
        failures +=
            grabTo(&window, QDir(outDir).filePath(QStringLiteral("list-autoscroll") + suffix));

        // Read from the middle, then narrowed, widened and brought back: the same row stays
        // at the top.
        view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum() / 2);
        runEvents(100);
        // Goes from 560 to 380, then 900, then back to 560. Events run between the steps so that
        // each width is really laid out; the last one settles inside grabTo().
        window.resize(380, 820);
        runEvents(100);
        window.resize(900, 820);
        runEvents(100);
        window.resize(560, 820);
        failures += grabTo(&window, QDir(outDir).filePath(QStringLiteral("list-resized") + suffix));

        // Read with the keys: the row they brought to the top carries the focus mark.
        QApplication::setActiveWindow(&window);
        // Focus only takes effect in the active window, which is why the window is activated
        // first.
        view->setFocus(Qt::OtherFocusReason);
        for (const int key : {Qt::Key_PageDown, Qt::Key_Down, Qt::Key_Down}) {
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
            // sendEvent() delivers straight to the view and returns once the key is handled, so an
            // event on the stack is fine. postEvent() would need one allocated on the heap.
            QCoreApplication::sendEvent(view, &press);
        }
        runEvents(100);
        failures += grabTo(&window, QDir(outDir).filePath(QStringLiteral("list-focus") + suffix));
        view->clearFocus();

        MissedKeywordsDialog sheet(keywords, ViewServices::messageList(services).symbols, &window);
        // open() returns at once, where exec() would block here until the sheet was closed and the
        // grab could not follow.
        sheet.open();
        failures +=
            grabTo(&sheet, QDir(outDir).filePath(QStringLiteral("missed-keywords") + suffix));
        sheet.close();
    }

    // Undoes the write above by dropping the stored key, not by writing a value back.
    store.remove(BubbleContent::kMaskProfanity.key());
    keywords.clearMissedKeywords();
    keywords.deleteKeyword(cue.id);
    messages.clear();
    // The group goes first, so it never refers to deleted channels. `gone` needs no line here
    // because it was never added.
    channels.deleteGroup(show.id);
    channels.deleteChannel(stage.id);
    channels.deleteChannel(foh.id);
    return failures;
}
