// The message list as a screen reader sees it, offscreen, on the real composition root (the
// clock, the audio hardware and the speech service are the test doubles). Assistive
// technologies are switched on the way the desktop's bridge does it when a screen reader
// runs: the offscreen platform has no bridge of its own.
#include <QtGui/private/qguiapplication_p.h>
#include <QtGui/qpa/qplatformaccessibility.h>
#include <QtGui/qpa/qplatformintegration.h>

#include <QAccessible>
#include <QApplication>
#include <QScrollBar>
#include <QtTest>

#include "app/app_services.h"
#include "app/ui/view_services.h"
#include "app_test_rig.h"
#include "automation/automation_manager.h"
#include "message_list_fixture.h"
#include "model/channel_manager.h"
#include "model/message_list.h"
#include "platform/interface_text.h"
#include "platform/peer_text.h"
#include "recognition/speech_recognizer.h"
#include "transcript/auto_clear_policy.h"
#include "transcript/bubble_content.h"
#include "transcript/relative_timestamp_text.h"
#include "transcript/selection_message_model.h"
#include "transcript/transcript_scope.h"
#include "transcript/ui/chat_messages_accessible.h"
#include "transcript/ui/chat_messages_view.h"
#include "widgets/styled_text_layout.h"
#include "widgets/symbol_icons.h"

using namespace std::chrono_literals;

namespace {

constexpr int kDeadlineMs = 20000;

void setAssistiveTechnologyActive(bool active) {
    QGuiApplicationPrivate::platformIntegration()->accessibility()->setActive(active);
}

// The text of the row a test numbers `row`, in the order the rows were first shown.
QString cue(int row) {
    return QStringLiteral("cue M%1").arg(row, 6, 10, QLatin1Char('0'));
}

// What the list told assistive technologies, in order.
struct Announcement {
    QAccessible::Event type = QAccessible::InvalidEvent;
    QObject* object = nullptr;
    int child = -1;
    int change = -1;  // QAccessibleTableModelChangeEvent::ModelChangeType
    int firstRow = -1;
    int lastRow = -1;
    QString name;  // of what a focus event names, read when it was sent
};
QList<Announcement> g_announcements;

void record(QAccessibleEvent* event) {
    Announcement a;
    a.type = event->type();
    a.object = event->object();
    a.child = event->child();
    if (event->type() == QAccessible::TableModelChanged) {
        const auto* change = static_cast<QAccessibleTableModelChangeEvent*>(event);
        a.change = change->modelChangeType();
        a.firstRow = change->firstRow();
        a.lastRow = change->lastRow();
    }
    if (event->type() == QAccessible::Focus) {
        if (QAccessibleInterface* named = event->accessibleInterface())
            a.name = named->text(QAccessible::Name);
    }
    g_announcements << a;
}

// The shared list, with what it told assistive technologies while it was built forgotten.
struct ListFixture : MessageListFixture {
    ListFixture() { g_announcements.clear(); }

    QAccessibleInterface* list() const { return QAccessible::queryAccessibleInterface(view.get()); }
    // Draws what is shown and lets the rows measured on the way be placed.
    void settleFrames() {
        for (int frame = 0; frame < 3; ++frame) {
            view->viewport()->repaint();
            QCoreApplication::processEvents();
        }
    }
    // Gives the list the focus and makes `row` the key row: the newest with End, else with a
    // Down from the row above it at the top of the view, which leaves `row` there. The caller
    // returns when QTest::currentTestFailed().
    void keyRow(int row, bool newest) {
        view->activateWindow();
        view->setFocus();
        QTRY_VERIFY_WITH_TIMEOUT(view->hasFocus(), kDeadlineMs);
        QTRY_VERIFY_WITH_TIMEOUT(view->verticalScrollBar()->maximum() > 0, kDeadlineMs);
        if (newest) {
            QTest::keyClick(view.get(), Qt::Key_End);
        } else {
            view->scrollTo(view->model()->index(row - 1, 0), QAbstractItemView::PositionAtTop);
            settleFrames();
            QTest::keyClick(view.get(), Qt::Key_Down);
        }
        settleFrames();
    }
    QString rowName(int row) const {
        QAccessibleInterface* child = list()->child(row);
        return child ? child->text(QAccessible::Name) : QStringLiteral("<no row %1>").arg(row);
    }
    // The focus events the list sent.
    QList<Announcement> focusEvents() const {
        QList<Announcement> found;
        for (const Announcement& a : std::as_const(g_announcements))
            if (a.type == QAccessible::Focus && a.object == view.get())
                found << a;
        return found;
    }
    // The viewport in screen coordinates, where row interfaces give their rectangles.
    QRect viewportOnScreen() const {
        return QRect(view->viewport()->mapToGlobal(QPoint(0, 0)), view->viewport()->size());
    }
    // How many of the row's pixel lines the viewport shows.
    int shownHeight(QAccessibleInterface* row) const {
        return row ? row->rect().intersected(viewportOnScreen()).height() : 0;
    }
    // Whether the focus mark is drawn along the left edge of `row` (screen coordinates), as
    // the message list's view tests measure it: it stands out 3:1 from the row's fill.
    bool ringDrawnOn(const QRect& row) {
        const QImage image = view->viewport()->grab().toImage();
        const QRect local = row.translated(-viewportOnScreen().topLeft());
        const int y = std::clamp((local.top() + local.bottom()) / 2, 0, image.height() - 1);
        return contrastRatio(QColor(image.pixel(1, y)), QColor(image.pixel(6, y))) >= 3;
    }
    // The list's changes of rows (not of a row's data).
    QList<Announcement> rowChanges() const {
        QList<Announcement> found;
        for (const Announcement& a : std::as_const(g_announcements)) {
            if (a.type == QAccessible::TableModelChanged && a.object == view.get() &&
                a.change != QAccessibleTableModelChangeEvent::DataChanged)
                found << a;
        }
        return found;
    }
};

}  // namespace

class TestChatMessagesAccessible : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        SymbolIcons::installIconTheme();
        QAccessible::installUpdateHandler(record);
        setAssistiveTechnologyActive(true);
        QVERIFY(QAccessible::isActive());
    }
    void cleanupTestCase() {
        setAssistiveTechnologyActive(false);
        QAccessible::installUpdateHandler(nullptr);
    }

    // The list is a list whose children are its rows, messages and the live row, counted
    // right through appends, the live row's coming and going, removals and a reset.
    void theRowsAreTheListsChildren() {
        ListFixture f;
        QAccessibleInterface* list = f.list();
        QVERIFY(list);
        QCOMPARE(list->role(), QAccessible::List);
        QCOMPARE(list->text(QAccessible::Name), QStringLiteral("消息"));
        QCOMPARE(list->childCount(), 0);

        const Channel stage = f.addChannel(QStringLiteral("Stage"));
        for (int i = 0; i < 3; ++i)
            f.append(QStringLiteral("cue %1").arg(i), stage.id);
        QCOMPARE(list->childCount(), 3);
        QAccessibleTableInterface* table = list->tableInterface();
        QVERIFY(table);
        QCOMPARE(table->rowCount(), 3);
        QCOMPARE(table->columnCount(), 1);
        for (int row = 0; row < 3; ++row) {
            QAccessibleInterface* child = list->child(row);
            QVERIFY(child && child->isValid());
            QCOMPARE(child->role(), QAccessible::ListItem);
            QCOMPARE(child->parent(), list);
            QCOMPARE(list->indexOfChild(child), row);
            QCOMPARE(table->cellAt(row, 0), child);
            QCOMPARE(child->tableCellInterface()->rowIndex(), row);
            QVERIFY(child->text(QAccessible::Name).endsWith(QStringLiteral("cue %1").arg(row)));
        }
        QVERIFY(!list->child(3));
        QVERIFY(!list->child(-1));

        // The live row follows the messages while the recogniser hears the active channel.
        SpeechRecognizer& recognizer = f.services->speechRecognizer();
        recognizer.startListening();
        QTRY_VERIFY_WITH_TIMEOUT(recognizer.isListening(), kDeadlineMs);
        QTRY_COMPARE_WITH_TIMEOUT(f.rig.speech->liveTaskCount(), 1, kDeadlineMs);
        f.services->channelManager().setActiveChannelId(stage.id);
        f.rig.speech->deliverResult(0, QStringLiteral("still hearing"), false);
        QTRY_COMPARE_WITH_TIMEOUT(list->childCount(), 4, kDeadlineMs);
        QCOMPARE(f.rowName(3), QStringLiteral("Stage, 正在输入..., still hearing"));
        recognizer.stopListening();
        QTRY_VERIFY_WITH_TIMEOUT(!f.view->rowIndex(ScrollRequest::kLiveRowId).isValid(),
                                 kDeadlineMs);
        // Stopping finished the live text as a message of its own.
        QCOMPARE(list->childCount(), f.view->model()->rowCount());

        f.services->messages().removeIf([](const Message& m) { return m.text.startsWith("cue"); });
        QCOMPARE(list->childCount(), f.view->model()->rowCount());
        f.fill(250, stage.id);
        QCOMPARE(list->childCount(), 250);
        QVERIFY(f.rowName(249).endsWith(QStringLiteral("message 249")));
        f.services->messages().clear();
        QCOMPARE(list->childCount(), 0);
    }

    // A row is named with what a sighted user reads on it, in the order it is drawn and in
    // the interface language; a peer's text stays the characters it sent.
    void aRowReadsWhatItShows_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<bool>("relative");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("expected");  // %time: the clock time of the message

        QTest::newRow("clock time") << "zh" << false << "plain"
                                    << "Stage, %time, stand by";
        QTest::newRow("relative zh") << "zh" << true << "plain"
                                     << "Stage, 几秒钟前, stand by";
        QTest::newRow("relative en") << "en" << true << "plain"
                                     << "Stage, A Few Seconds Ago, stand by";
        QTest::newRow("translation en") << "en" << true << "translated"
                                        << "Stage, A Few Seconds Ago, Translated, stand by";
        QTest::newRow("translation zh") << "zh" << true << "translated"
                                        << "Stage, 几秒钟前, 已翻译, stand by";
        QTest::newRow("typed en") << "en" << true << "typed"
                                  << "Stage, A Few Seconds Ago, Keyboard input, stand by";
        QTest::newRow("gesture zh") << "zh" << true << "gesture"
                                    << "Stage, 几秒钟前, 手势输入, stand by";
        QTest::newRow("automation") << "zh" << true << "automation"
                                    << "Stage, 几秒钟前, stand by, AUTO";
        QTest::newRow("unknown channel") << "zh" << true << "no channel"
                                         << "未知频道, 几秒钟前, stand by";
        QTest::newRow("peer markup") << "en" << true << "peer"
                                     << "<i>booth</i>, A Few Seconds Ago, Keyboard input, "
                                        "<b>stand</b> &amp; by";
    }
    void aRowReadsWhatItShows() {
        QFETCH(QString, language);
        QFETCH(bool, relative);
        QFETCH(QString, kind);
        QFETCH(QString, expected);
        ListFixture f;
        InterfaceText::kLanguage.write(f.services->settings(), language);
        BubbleContent::kTimestampRelative.write(f.services->settings(), relative);
        const Channel stage = f.addChannel(QStringLiteral("Stage"));
        const Message m = f.append(
            kind == "peer" ? QStringLiteral("<b>stand</b> &amp; by") : QStringLiteral("stand by"),
            kind == "no channel" || kind == "peer" ? std::nullopt : std::optional(stage.id),
            [&](Message& made) {
                if (kind == "translated") {
                    made.text = QStringLiteral("prêt");
                    made.translatedText = QStringLiteral("stand by");
                }
                made.isKeyboardInput = kind == "typed" || kind == "peer";
                made.isGestureInput = kind == "gesture";
                made.triggeredAutomation = kind == "automation";
                if (kind == "peer")
                    made.channelDisplayNameOverride = QStringLiteral("<i>booth</i>");
            });
        expected.replace(QStringLiteral("%time"), clockTimeText(m.timestamp));
        QCOMPARE(f.rowName(0), expected);
    }

    // Masked words are read masked, as they are drawn.
    void maskedWordsAreReadMasked() {
        ListFixture f;
        const Channel stage = f.addChannel(QStringLiteral("Stage"));
        f.append(QStringLiteral("damn cue"), stage.id);
        QVERIFY(f.rowName(0).contains(QStringLiteral("damn")));
        BubbleContent::kMaskProfanity.write(f.services->settings(), true);
        QVERIFY(!f.rowName(0).contains(QStringLiteral("damn")));
        QVERIFY(f.rowName(0).endsWith(QStringLiteral(" cue")));
    }

    // The list and its rows speak the interface language as soon as it changes.
    void theLanguageChangesAtOnce() {
        ListFixture f;
        BubbleContent::kTimestampRelative.write(f.services->settings(), true);
        const Channel stage = f.addChannel(QStringLiteral("Stage"));
        f.append(QStringLiteral("hola"), stage.id,
                 [](Message& m) { m.translatedText = QStringLiteral("hello"); });
        QCOMPARE(f.list()->text(QAccessible::Name), QStringLiteral("消息"));
        QCOMPARE(f.rowName(0), QStringLiteral("Stage, 几秒钟前, 已翻译, hello"));
        InterfaceText::kLanguage.write(f.services->settings(), QStringLiteral("en"));
        QCOMPARE(f.list()->text(QAccessible::Name), QStringLiteral("Messages"));
        QCOMPARE(f.rowName(0), QStringLiteral("Stage, A Few Seconds Ago, Translated, hello"));
        InterfaceText::kLanguage.write(f.services->settings(), QStringLiteral("zh"));
        QCOMPARE(f.rowName(0), QStringLiteral("Stage, 几秒钟前, 已翻译, hello"));
    }

    // An arriving message is announced as a list announces new rows, and the screen reader
    // then finds it under the row the announcement names; removals and resets are announced
    // too, and the interfaces of rows that went are deleted with them.
    void arrivalsAndRemovalsAreAnnounced() {
        ListFixture f;
        const Channel stage = f.addChannel(QStringLiteral("Stage"));
        f.append(QStringLiteral("first"), stage.id);
        f.append(QStringLiteral("second"), stage.id);
        QAccessibleInterface* list = f.list();
        const QAccessible::Id firstId = QAccessible::uniqueId(list->child(0));
        const QAccessible::Id secondId = QAccessible::uniqueId(list->child(1));
        g_announcements.clear();

        f.append(QStringLiteral("third"), stage.id);
        QList<Announcement> changes = f.rowChanges();
        QCOMPARE(changes.size(), 1);
        QCOMPARE(changes[0].change, int(QAccessibleTableModelChangeEvent::RowsInserted));
        QCOMPARE(changes[0].firstRow, 2);
        QCOMPARE(changes[0].lastRow, 2);
        QVERIFY(f.rowName(2).endsWith(QStringLiteral("third")));
        QCOMPARE(list->child(0), QAccessible::accessibleInterface(firstId));

        g_announcements.clear();
        f.services->messages().removeIf([](const Message& m) { return m.text == "first"; });
        changes = f.rowChanges();
        QCOMPARE(changes.size(), 1);
        QCOMPARE(changes[0].change, int(QAccessibleTableModelChangeEvent::RowsRemoved));
        QCOMPARE(changes[0].firstRow, 0);
        QCOMPARE(changes[0].lastRow, 0);
        QVERIFY(!QAccessible::accessibleInterface(firstId));
        // The second message's row moved up and kept its interface.
        QCOMPARE(list->child(0), QAccessible::accessibleInterface(secondId));
        QVERIFY(f.rowName(0).endsWith(QStringLiteral("second")));

        g_announcements.clear();
        f.fill(5, stage.id);
        changes = f.rowChanges();
        QVERIFY(!changes.isEmpty());
        QVERIFY(std::any_of(changes.cbegin(), changes.cend(), [](const Announcement& a) {
            return a.change == int(QAccessibleTableModelChangeEvent::ModelReset) ||
                   a.change == int(QAccessibleTableModelChangeEvent::RowsRemoved);
        }));
        QVERIFY(!QAccessible::accessibleInterface(secondId));
        QCOMPARE(list->childCount(), 5);
        QVERIFY(f.rowName(4).endsWith(QStringLiteral("message 4")));
    }

    // Whether or not the removal reached the list as an event (none is sent while no
    // assistive technology listens), a row's interface reads the row it is asked for, a
    // message keeps its interface as its row moves, also through the reset a removal from many
    // places makes, and the interfaces of removed rows go.
    void rowsFollowTheirMessages_data() {
        QTest::addColumn<bool>("listening");
        QTest::addColumn<bool>("manyPlaces");
        QTest::newRow("screen reader on") << true << false;
        QTest::newRow("screen reader off") << false << false;
        QTest::newRow("screen reader on, rows from many places") << true << true;
        QTest::newRow("screen reader off, rows from many places") << false << true;
    }
    void rowsFollowTheirMessages() {
        QFETCH(bool, listening);
        QFETCH(bool, manyPlaces);
        // Two rows from the top, or every other row of the first twenty (a reset).
        const int count = manyPlaces ? 30 : 10;
        const auto goes = [&](int i) { return manyPlaces ? i < 20 && i % 2 != 0 : i < 2; };
        QList<int> stays;
        for (int i = 0; i < count; ++i)
            if (!goes(i))
                stays << i;
        ListFixture f;
        const Channel stage = f.addChannel(QStringLiteral("Stage"));
        f.fill(count, stage.id);
        QCOMPARE(f.list()->childCount(), count);
        QList<QAccessible::Id> ids;
        for (int row = 0; row < count; ++row)
            ids << QAccessible::uniqueId(f.list()->child(row));
        setAssistiveTechnologyActive(listening);
        f.services->messages().removeIf(
            [&](const Message& m) { return goes(m.text.section(QLatin1Char(' '), 2, 2).toInt()); });
        setAssistiveTechnologyActive(true);
        QCOMPARE(f.list()->childCount(), stays.size());
        for (int row = 0; row < stays.size(); ++row) {
            QAccessibleInterface* child = f.list()->child(row);
            QVERIFY(child && child->isValid());
            QCOMPARE(child, QAccessible::accessibleInterface(ids.at(stays.at(row))));
            QCOMPARE(f.list()->indexOfChild(child), row);
            QVERIFY2(child->text(QAccessible::Name)
                         .endsWith(QStringLiteral("message %1").arg(stays.at(row))),
                     qPrintable(child->text(QAccessible::Name)));
        }
        QTRY_VERIFY_WITH_TIMEOUT(std::none_of(ids.cbegin(), ids.cend(),
                                              [&](QAccessible::Id id) {
                                                  return QAccessible::accessibleInterface(id) &&
                                                         goes(int(ids.indexOf(id)));
                                              }),
                                 kDeadlineMs);
    }

    // A row is where the list draws it; rows scrolled away are off screen; the point under
    // the viewport's centre finds the row drawn there.
    void rowsArePlacedWhereTheyAreDrawn() {
        ListFixture f;
        const Channel stage = f.addChannel(QStringLiteral("Stage"));
        f.fill(200, stage.id);
        f.rig.clock.advance(1s);
        QScrollBar* bar = f.view->verticalScrollBar();
        QTRY_VERIFY_WITH_TIMEOUT(bar->maximum() > 0 && bar->value() == bar->maximum(), kDeadlineMs);
        QAccessibleInterface* list = f.list();
        const QRect viewport(f.view->viewport()->mapToGlobal(QPoint(0, 0)),
                             f.view->viewport()->size());

        QAccessibleInterface* last = list->child(199);
        const QModelIndex lastIndex = f.view->model()->index(199, 0);
        QCOMPARE(last->rect(), f.view->visualRect(lastIndex).translated(viewport.topLeft()));
        QVERIFY(viewport.intersects(last->rect()));
        QVERIFY(!last->state().invisible);
        QVERIFY(!last->state().offscreen);
        QAccessibleInterface* first = list->child(0);
        QVERIFY(!viewport.intersects(first->rect()));
        QVERIFY(first->state().invisible);
        QVERIFY(first->state().offscreen);

        QAccessibleInterface* under = list->childAt(viewport.center().x(), viewport.center().y());
        QVERIFY(under);
        QVERIFY(under->rect().contains(viewport.center()));
        QCOMPARE(list->indexOfChild(under),
                 f.view->indexAt(f.view->viewport()->rect().center()).row());
        QVERIFY(!list->childAt(viewport.left() - 50, viewport.top() - 50));
    }

    // While the list has the focus, a key that moves it makes the row it brings into view
    // (the first from the top whose larger part is shown; after End the newest) the
    // accessible focus: a focus event names it, the list's focus child is it, and it alone
    // says it is focused. The list still has no current row.
    void theKeysFocusTheRowTheyBringIntoView_data() {
        QTest::addColumn<QList<int>>("keys");
        QTest::addColumn<bool>("newest");  // else the row at the top
        using K = QList<int>;
        QTest::newRow("Home") << K{Qt::Key_Home} << false;
        QTest::newRow("Home, Down") << K{Qt::Key_Home, Qt::Key_Down} << false;
        QTest::newRow("Home, Down, Down, Up")
            << K{Qt::Key_Home, Qt::Key_Down, Qt::Key_Down, Qt::Key_Up} << false;
        QTest::newRow("Home, PageDown") << K{Qt::Key_Home, Qt::Key_PageDown} << false;
        QTest::newRow("End") << K{Qt::Key_End} << true;
        QTest::newRow("End, Up") << K{Qt::Key_End, Qt::Key_Up} << false;
        QTest::newRow("End, PageUp") << K{Qt::Key_End, Qt::Key_PageUp} << false;
        QTest::newRow("Home, End") << K{Qt::Key_Home, Qt::Key_End} << true;
    }
    void theKeysFocusTheRowTheyBringIntoView() {
        QFETCH(QList<int>, keys);
        QFETCH(bool, newest);
        ListFixture f;
        f.fillStageAndFocus(60);
        QTRY_VERIFY_WITH_TIMEOUT(f.view->hasFocus(), kDeadlineMs);
        QAccessibleInterface* list = f.list();
        QVERIFY(!list->focusChild());
        const auto firstMostlyShown = [&] {
            int row = f.view->indexAt(QPoint(1, 0)).row();
            while (2 * f.shownHeight(list->child(row)) <= list->child(row)->rect().height())
                ++row;
            return row;
        };
        for (const int key : std::as_const(keys)) {
            g_announcements.clear();
            QTest::keyClick(f.view.get(), Qt::Key(key));
            const int expected = key == Qt::Key_End ? 59 : firstMostlyShown();
            const QList<Announcement> focus = f.focusEvents();
            QCOMPARE(focus.size(), 1);
            QCOMPARE(focus.first().child, expected);
        }
        const int row = newest ? 59 : firstMostlyShown();
        QVERIFY(row >= 0);
        QAccessibleInterface* focused = list->child(row);
        QVERIFY(focused->text(QAccessible::Name).endsWith(QStringLiteral("message %1").arg(row)));
        QCOMPARE(list->focusChild(), focused);
        QCOMPARE(f.view->keyRow().row(), row);
        QVERIFY(!f.view->currentIndex().isValid());
        const QRect viewport(f.view->viewport()->mapToGlobal(QPoint(0, 0)),
                             f.view->viewport()->size());
        QVERIFY(viewport.intersects(focused->rect()));
        for (int other = 0; other < list->childCount(); ++other)
            QCOMPARE(list->child(other)->state().focused, other == row);
    }

    // Nothing speaks of a row that is not shown, and the screen reader hears where the focus
    // went: the key row scrolled out of view by hand leaves no row focused and one focus event
    // names the list itself (scrolled back, the row stays unfocused until a key moves the
    // list); pushed out of view by a lower window or a larger text, it hands the focus to the
    // row now at the bottom edge, named by one focus event; the list without the focus has no
    // focused row, and a key sent to it announces none. (A removed key row hands the focus on:
    // aRemovalKeepsTheFocusOrHandsItOn; the list's own scroll takes it along:
    // theListsOwnScrollTakesTheFocusAlong.)
    void noRowOutOfSightHasTheFocus_data() {
        QTest::addColumn<QString>("away");
        QTest::newRow("scrolled away") << "scrolled away";
        QTest::newRow("focus lost") << "focus lost";
        QTest::newRow("view lowered") << "view lowered";
        QTest::newRow("text made larger") << "text made larger";
    }
    void noRowOutOfSightHasTheFocus() {
        QFETCH(QString, away);
        ListFixture f;
        f.fillStageAndFocus(60);
        QTRY_VERIFY_WITH_TIMEOUT(f.view->hasFocus(), kDeadlineMs);
        const bool pushed =
            away == QLatin1String("view lowered") || away == QLatin1String("text made larger");
        // The newest row at the bottom edge, or the second at the top.
        const int keyRow = pushed ? 59 : 1;
        if (pushed) {
            QTest::keyClick(f.view.get(), Qt::Key_End);
        } else {
            QTest::keyClick(f.view.get(), Qt::Key_Home);
            QTest::keyClick(f.view.get(), Qt::Key_Down);
        }
        f.settleFrames();
        QAccessibleInterface* list = f.list();
        QCOMPARE(list->focusChild(), list->child(keyRow));
        QScrollBar* bar = f.view->verticalScrollBar();
        g_announcements.clear();
        if (away == QLatin1String("view lowered")) {
            // The window takes height: the rows keep the top, and the newest goes below.
            const int value = bar->value();
            f.view->resize(f.view->width(), f.view->height() / 2);
            QCOMPARE(bar->value(), value);
        } else if (away == QLatin1String("text made larger")) {
            f.view->setFontSize(ChatMessagesView::kDefaultFontSize * 2);
            f.settleFrames();
        } else if (away == QLatin1String("scrolled away")) {
            bar->setValue(bar->maximum());
        } else {
            f.view->clearFocus();
            QVERIFY(!f.view->hasFocus());
        }
        const QList<Announcement> focus = f.focusEvents();
        if (pushed) {
            QVERIFY(f.view->visualRect(f.view->model()->index(keyRow, 0)).top() >=
                    f.view->viewport()->height());
            const int bottom = f.view->indexAt(QPoint(1, f.view->viewport()->height() - 1)).row();
            QVERIFY(bottom >= 0 && bottom < keyRow);
            QCOMPARE(focus.size(), 1);
            QCOMPARE(focus.first().child, bottom);
            QCOMPARE(list->focusChild(), list->child(bottom));
            QCOMPARE(f.view->keyRow().row(), bottom);
            for (int row = 0; row < list->childCount(); ++row)
                QCOMPARE(list->child(row)->state().focused, row == bottom);
            return;
        }
        if (away == QLatin1String("scrolled away")) {
            QCOMPARE(focus.size(), 1);
            QCOMPARE(focus.first().child, -1);
            QCOMPARE(focus.first().name, list->text(QAccessible::Name));
        }
        QVERIFY(!list->focusChild());
        QVERIFY(!f.view->keyRow().isValid());
        for (int row = 0; row < list->childCount(); ++row)
            QVERIFY(!list->child(row)->state().focused);
        if (away == QLatin1String("scrolled away")) {
            bar->setValue(0);
            QVERIFY(!list->focusChild());
            QVERIFY(!list->child(1)->state().focused);
            QCOMPARE(f.focusEvents().size(), 1);
        }
        if (away == QLatin1String("focus lost")) {
            g_announcements.clear();
            QTest::keyClick(f.view.get(), Qt::Key_Down);
            QVERIFY(
                std::none_of(g_announcements.cbegin(), g_announcements.cend(),
                             [](const Announcement& a) { return a.type == QAccessible::Focus; }));
            QVERIFY(!list->focusChild());
        }
    }

    // A removal keeps the screen reader's place. While the list has the focus, rows that go
    // around the key row (from one place, from a few, or from a thousand, which resets the
    // list) leave it the accessible focus where it was on screen, with its focus mark and the
    // interface the screen reader has for it, and announce nothing. When it goes
    // itself, the first row after it that stayed takes its place on screen, named by one focus
    // event; with every row after it gone, the newest row that stayed, at the list's end; with
    // none left, the list itself, as when the list shows other rows altogether. The key row is
    // at the top of the view, in its middle or at its bottom, near the list's end, or the
    // newest row; the rows go by auto-clear, by their channel's deletion from the shown group
    // or by clearing all. Another window on the same messages, without the focus, announces
    // nothing.
    void aRemovalKeepsTheFocusOrHandsItOn_data() {
        QTest::addColumn<int>("rows");
        QTest::addColumn<QString>("place");  // of the key row; a Down's at the top, or End's
        QTest::addColumn<QString>("removal");
        QTest::addColumn<QString>("road");
        const auto add = [](int rows, const char* place, const char* removal, const char* road) {
            QTest::addRow("%d rows, %s, %s, %s", rows, place, removal, road)
                << rows << QString::fromLatin1(place) << QString::fromLatin1(removal)
                << QString::fromLatin1(road);
        };
        for (const char* removal :
             {"a block before it", "a thousand places around it", "it alone", "a block from it",
              "a block into it", "a block around it", "it and a block on either side",
              "it and a thousand places around it", "it and every row after it",
              "it and every row after it, from many places", "every row"})
            add(2000, "top", removal, "auto-clear");
        for (const char* place : {"middle", "bottom"}) {
            for (const char* removal :
                 {"a block before it", "it alone", "a block into it", "a block around it",
                  "it and a block on either side", "it and a thousand places around it"})
                add(2000, place, removal, "auto-clear");
        }
        for (const char* removal : {"a block before it", "it alone", "a thousand places around it"})
            add(2000, "top near the end", removal, "auto-clear");
        for (const char* removal : {"a block before it", "a thousand places around it", "it alone"})
            add(2000, "newest", removal, "auto-clear");
        for (const char* removal :
             {"a thousand places around it", "it alone", "it and a thousand places around it"})
            add(2000, "top", removal, "channel deleted");
        add(2000, "top", "every row", "clear all");
        add(2000, "top", "none", "another selection");
        for (const char* removal :
             {"a thousand places around it", "it alone", "a block around it",
              "it and a block on either side", "it and a thousand places around it"})
            add(100000, "top", removal, "auto-clear");
        add(100000, "newest", "a thousand places around it", "auto-clear");
    }
    void aRemovalKeepsTheFocusOrHandsItOn() {
        QFETCH(int, rows);
        QFETCH(QString, place);
        QFETCH(QString, removal);
        QFETCH(QString, road);
        const bool newest = place == QLatin1String("newest");
        const int key =
            newest ? rows - 1 : (place == QLatin1String("top near the end") ? rows - 20 : rows / 2);
        const auto goes = [&](int row) {
            const int offset = row - key;
            const bool around = offset >= -1000 && offset < 1000 && offset % 2 != 0;
            if (removal == QLatin1String("a block before it"))
                return offset >= -1100 && offset < -100;
            if (removal == QLatin1String("a thousand places around it"))
                return around;
            if (removal == QLatin1String("it alone"))
                return offset == 0;
            if (removal == QLatin1String("a block from it"))
                return offset >= 0 && offset < 3;
            if (removal == QLatin1String("a block into it"))
                return offset >= -3 && offset <= 0;
            if (removal == QLatin1String("a block around it"))
                return offset >= -rows / 20 && offset < rows / 20;
            if (removal == QLatin1String("it and a block on either side"))
                return offset == 0 || (offset >= -300 && offset < -200) ||
                       (offset >= 2 && offset < 40);
            if (removal == QLatin1String("it and a thousand places around it"))
                return around || (offset >= 0 && offset < 3);
            if (removal == QLatin1String("it and every row after it"))
                return offset >= 0;
            if (removal == QLatin1String("it and every row after it, from many places"))
                return offset >= 0 || (offset > -100 && offset % 2 != 0);
            return removal == QLatin1String("every row");
        };
        const auto text = [](int row) { return cue(row); };
        // The row that keeps the focus or takes its place; -1: the list itself.
        int expected = key;
        while (expected < rows && goes(expected))
            ++expected;
        if (expected == rows) {
            expected = key;
            while (expected >= 0 && goes(expected))
                --expected;
        }
        const bool otherRows = road == QLatin1String("another selection");
        if (otherRows)
            expected = -1;

        ListFixture f;
        const Channel stage = f.addChannel(QStringLiteral("Stage"));
        const Channel cleared = f.addChannel(QStringLiteral("Booth"));
        ChannelManager& channels = f.services->channelManager();
        Group both;
        both.id = QUuid::createUuid();
        both.name = QStringLiteral("Both");
        both.channelIds = {stage.id, cleared.id};
        channels.addGroup(both);
        f.view->setAutoScrollEnabled(false);
        const QDateTime now = f.rig.clock.now();
        QList<Message> messages;
        messages.reserve(rows);
        for (int row = 0; row < rows; ++row) {
            Message m;
            m.text = text(row);
            m.channelId = goes(row) ? cleared.id : stage.id;
            m.timestamp = now.addSecs(goes(row) ? -60 : 0);
            messages << m;
        }
        MessageList& list = f.services->messages();
        list.setMessages(messages);
        TranscriptScope scope(list, channels, [] {});
        f.model->setSelection(both.id, std::nullopt);
        // Another window on the same messages, which a key moved while it had no focus.
        SelectionMessageModel otherModel(list, channels);
        otherModel.setSelection(both.id, std::nullopt);
        ChatMessagesView other(otherModel, ViewServices::messageList(*f.services));
        other.resize(480, 600);
        other.show();
        QTest::keyClick(&other, Qt::Key_End);

        f.keyRow(key, newest);
        if (QTest::currentTestFailed())
            return;
        if (!newest) {
            // The view moved by hand, the key row still in it.
            const int height = f.view->visualRect(f.view->model()->index(key, 0)).height();
            const int page = f.view->viewport()->height();
            QScrollBar* bar = f.view->verticalScrollBar();
            if (place == QLatin1String("middle"))
                bar->setValue(bar->value() - (page - height) / 2);
            else if (place == QLatin1String("bottom"))
                bar->setValue(bar->value() - (page - height));
        }
        f.settleFrames();
        QAccessibleInterface* accessible = f.list();
        QAccessibleInterface* keyed = accessible->focusChild();
        QVERIFY(keyed);
        QVERIFY2(keyed->text(QAccessible::Name).endsWith(text(key)),
                 qPrintable(keyed->text(QAccessible::Name)));
        QVERIFY(f.ringDrawnOn(keyed->rect()));
        const QAccessible::Id keyedId = QAccessible::uniqueId(keyed);
        // The screen reader's place: where the key row is on screen.
        const QRect keyRect = keyed->rect();
        if (place == QLatin1String("bottom"))
            QCOMPARE(keyRect.bottom(), f.viewportOnScreen().bottom());

        g_announcements.clear();
        if (road == QLatin1String("auto-clear"))
            QVERIFY(AutoClearPolicy::removeExpired(list, scope.unreadManager(), now, 30, false) >
                    0);
        else if (road == QLatin1String("channel deleted"))
            channels.deleteChannel(cleared.id);
        else if (road == QLatin1String("clear all"))
            list.clear();
        else
            f.model->setSelection(std::nullopt, stage.id);
        QVERIFY(std::none_of(g_announcements.cbegin(), g_announcements.cend(),
                             [&](const Announcement& a) {
                                 return a.type == QAccessible::Focus && a.object == &other;
                             }));

        const QList<Announcement> focus = f.focusEvents();
        if (expected < 0) {
            QCOMPARE(focus.size(), 1);
            QCOMPARE(focus.first().child, -1);
            QCOMPARE(focus.first().name, accessible->text(QAccessible::Name));
            QVERIFY(!accessible->focusChild());
            QVERIFY(!f.view->keyRow().isValid());
            return;
        }
        const bool stayed = expected == key;
        QCOMPARE(focus.size(), stayed ? 0 : 1);
        if (stayed)
            QCOMPARE(accessible->focusChild(), QAccessible::accessibleInterface(keyedId));
        for (const Announcement& a : focus)
            QVERIFY2(a.name.endsWith(text(expected)), qPrintable(a.name));
        // The row in the key row's place, before anything is drawn and after.
        for (int pass = 0; pass < 2; ++pass) {
            QAccessibleInterface* focused = accessible->focusChild();
            QVERIFY(focused);
            QVERIFY2(focused->text(QAccessible::Name).endsWith(text(expected)),
                     qPrintable(focused->text(QAccessible::Name)));
            QVERIFY(focused->state().focused);
            const int row = accessible->indexOfChild(focused);
            QCOMPARE(f.view->keyRow().row(), row);
            QCOMPARE(focused->rect(), f.view->visualRect(f.view->model()->index(row, 0))
                                          .translated(f.viewportOnScreen().topLeft()));
            for (const int next : {row - 1, row + 1})
                if (next >= 0 && next < accessible->childCount())
                    QVERIFY(!accessible->child(next)->state().focused);
            // Shown, with its mark, where the key row was; when the rows from it to the end are
            // too few to reach the bottom edge from there, the list shows its end.
            QVERIFY(f.viewportOnScreen().intersects(focused->rect()));
            const QRect newest = f.list()->child(accessible->childCount() - 1)->rect();
            if (newest.bottom() - focused->rect().top() <
                f.viewportOnScreen().bottom() - keyRect.top())
                QCOMPARE(newest.bottom(), f.viewportOnScreen().bottom());
            else
                QCOMPARE(focused->rect().top(), keyRect.top());
            f.settleFrames();
            QVERIFY(f.ringDrawnOn(focused->rect()));
        }
        QCOMPARE(f.focusEvents().size(), focus.size());
    }

    // The list's own scroll takes the focus along, and one change of the list is one
    // announcement, of the row that ends with the focus, shown. While the list has the focus, a
    // scroll the list makes by itself that takes the key row out of view (auto-scroll to the
    // newest row after an auto-clear, of rows from one place or from many around the key row,
    // or of a block that takes it, or after a new message; an automation step with auto-scroll
    // off) gives the focus to the row it scrolled to where it lands: shown, marked and named by
    // one focus event, and nothing is announced before it lands (neither the key row kept
    // through a reset nor the row handed the focus while it leaves the view). A scroll that
    // leaves the key row in view announces nothing; one that leaves the row handed the focus
    // in view announces that row once. A later removal of the row that has the focus hands it
    // on, named by one focus event. Another window on the same messages, without the focus,
    // announces nothing.
    void theListsOwnScrollTakesTheFocusAlong_data() {
        QTest::addColumn<QString>("move");
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("key");    // the key row, at the top; -1: End's, the newest
        QTest::addColumn<int>("lands");  // the row the focus is on where the scroll lands;
                                         // negative: counted back from the newest (-1)
        QTest::newRow("auto-scroll after an auto-clear from one place")
            << "auto-clear, one place" << 2000 << 1000 << -1;
        QTest::newRow("auto-scroll after an auto-clear from many places")
            << "auto-clear, many places" << 2000 << 1000 << -1;
        QTest::newRow("auto-scroll after an auto-clear that takes it")
            << "auto-clear taking it" << 2000 << 1000 << -1;
        QTest::newRow("auto-scroll after an auto-clear of a block around it")
            << "auto-clear, a block around it" << 2000 << 1000 << -1;
        QTest::newRow("auto-scroll after an auto-clear from one place, the newest keyed")
            << "auto-clear, one place" << 2000 << -1 << -1;
        QTest::newRow("auto-scroll after an auto-clear that takes the newest keyed")
            << "auto-clear taking it" << 2000 << -1 << -2;
        QTest::newRow("auto-scroll after a new message") << "new message" << 2000 << 1000 << 2000;
        QTest::newRow("auto-scroll after a new message, the newest keyed")
            << "new message" << 2000 << -1 << -1;
        QTest::newRow("automation step up") << "scrollMessagesUp" << 2000 << 1000 << 1996;
        QTest::newRow("automation step up, the newest keyed")
            << "scrollMessagesUp" << 2000 << -1 << -1;
        QTest::newRow("100,000 rows, auto-scroll after an auto-clear from a thousand places above")
            << "auto-clear, a thousand places above it" << 100000 << 49911 << -1;
        QTest::newRow("100,000 rows, auto-scroll after an auto-clear of a block around it")
            << "auto-clear, a block around it" << 100000 << 49911 << -1;
    }
    void theListsOwnScrollTakesTheFocusAlong() {
        QFETCH(QString, move);
        QFETCH(int, rows);
        QFETCH(int, key);
        QFETCH(int, lands);
        const bool fromNewest = key < 0;
        if (fromNewest)
            key = rows - 1;
        if (lands < 0)
            lands += rows;
        const bool autoScroll = move != QLatin1String("scrollMessagesUp");
        const auto goes = [&](int row) {
            const int offset = row - key;
            if (move == QLatin1String("auto-clear, one place"))
                return row >= 100 && row < 200;
            if (move == QLatin1String("auto-clear, many places"))
                return row >= 100 && row < 300 && row % 2 != 0;
            if (move == QLatin1String("auto-clear, a thousand places above it"))
                return offset >= -2000 && offset < 0 && offset % 2 != 0;
            if (move == QLatin1String("auto-clear, a block around it"))  // 3,334 of 100,000
                return offset >= -(rows / 60 + 1) && offset < rows / 60 + 1;
            return move == QLatin1String("auto-clear taking it") && row == key;
        };
        ListFixture f;
        const Channel stage = f.addChannel(QStringLiteral("Stage"));
        ChannelManager& channels = f.services->channelManager();
        f.view->setAutoScrollEnabled(autoScroll);
        const QDateTime now = f.rig.clock.now();
        QList<Message> messages;
        messages.reserve(rows);
        for (int row = 0; row < rows; ++row) {
            Message m;
            m.text = cue(row);
            m.channelId = stage.id;
            m.timestamp = now.addSecs(goes(row) ? -60 : 0);
            messages << m;
        }
        MessageList& list = f.services->messages();
        list.setMessages(messages);
        TranscriptScope scope(list, channels, [] {});
        SelectionMessageModel otherModel(list, channels);
        ChatMessagesView other(otherModel, ViewServices::messageList(*f.services));
        other.resize(480, 600);
        other.show();
        QTest::keyClick(&other, Qt::Key_End);
        // The scrolls the filling asked for are done.
        f.rig.clock.advance(1s);
        for (ChatMessagesView* view : {f.view.get(), &other}) {
            QScrollBar* bar = view->verticalScrollBar();
            QTRY_VERIFY_WITH_TIMEOUT(
                bar->maximum() > 0 &&
                    (!view->autoScrollEnabled() || bar->value() == bar->maximum()) &&
                    !view->isScrollAnimating(),
                kDeadlineMs);
        }

        f.keyRow(key, fromNewest);
        if (QTest::currentTestFailed())
            return;
        QAccessibleInterface* accessible = f.list();
        QVERIFY(accessible->focusChild());
        QVERIFY(accessible->focusChild()->text(QAccessible::Name).endsWith(cue(key)));

        g_announcements.clear();
        quint64 applied = f.view->scrollsApplied();
        if (move.startsWith(QLatin1String("auto-clear")))
            QVERIFY(AutoClearPolicy::removeExpired(list, scope.unreadManager(), now, 30, false) >
                    0);
        else if (move == QLatin1String("new message"))
            f.append(cue(rows), stage.id);
        else
            f.rig.center.post(QString::fromLatin1(AutomationManager::kUIActionNotification), {},
                              {{QStringLiteral("action"), move}});
        // The list's own scroll is yet to land: nothing is announced.
        f.settleFrames();
        QCOMPARE(f.focusEvents().size(), 0);
        f.rig.clock.advance(ScrollController::kNewMessageDelay);
        QTRY_VERIFY_WITH_TIMEOUT(f.view->scrollsApplied() > applied && !f.view->isScrollAnimating(),
                                 kDeadlineMs);
        f.settleFrames();

        const QList<Announcement> focus = f.focusEvents();
        QAccessibleInterface* focused = accessible->focusChild();
        QVERIFY(focused);
        QVERIFY2(focused->text(QAccessible::Name).endsWith(cue(lands)),
                 qPrintable(focused->text(QAccessible::Name)));
        // The screen reader last heard of the key row.
        const bool followed = lands != key;
        QCOMPARE(focus.size(), followed ? 1 : 0);
        int row = accessible->indexOfChild(focused);
        if (followed) {
            QCOMPARE(focus.first().child, row);
            QVERIFY(focus.first().name.endsWith(cue(lands)));
        }
        QVERIFY(focused->state().focused);
        QCOMPARE(f.view->keyRow().row(), row);
        QVERIFY(f.viewportOnScreen().intersects(focused->rect()));
        QVERIFY(f.ringDrawnOn(focused->rect()));

        // The row with the focus goes: the row after it, or the newest before it, takes it.
        const QModelIndex going = f.view->model()->index(row, 0);
        const QUuid goneId = going.data(SelectionMessageModel::IdRole).toUuid();
        const int heir = row + 1 < f.view->model()->rowCount() ? row + 1 : row - 1;
        const QString heirText =
            f.view->model()->index(heir, 0).data(SelectionMessageModel::TextRole).toString();
        g_announcements.clear();
        applied = f.view->scrollsApplied();
        list.removeIf([&](const Message& m) { return m.id == goneId; });
        if (autoScroll) {
            f.rig.clock.advance(ScrollController::kNewMessageDelay);
            QTRY_VERIFY_WITH_TIMEOUT(
                f.view->scrollsApplied() > applied && !f.view->isScrollAnimating(), kDeadlineMs);
        }
        f.settleFrames();
        const QList<Announcement> handedOn = f.focusEvents();
        QCOMPARE(handedOn.size(), 1);
        QVERIFY2(handedOn.first().name.endsWith(heirText), qPrintable(handedOn.first().name));
        focused = accessible->focusChild();
        QVERIFY(focused);
        QVERIFY(focused->text(QAccessible::Name).endsWith(heirText));
        QVERIFY(f.viewportOnScreen().intersects(focused->rect()));
        QVERIFY(std::none_of(g_announcements.cbegin(), g_announcements.cend(),
                             [&](const Announcement& a) {
                                 return a.type == QAccessible::Focus && a.object == &other;
                             }));
    }

    // A tick that leaves the row with the focus as it was announces nothing. With auto-scroll
    // on (the default) and the newest row focused, an auto-clear tick that takes rows from
    // elsewhere, from one place or from many (which resets the list), or that takes none, and
    // the relative times refreshed as the clock goes on: once the list's own scroll has run,
    // no focus event was sent, and the screen reader's interface for the row is the one it
    // had, focused, shown and marked.
    void aTickThatLeavesTheFocusedRowAnnouncesNothing_data() {
        QTest::addColumn<QString>("tick");
        QTest::newRow("auto-clear from one place") << "auto-clear, one place";
        QTest::newRow("auto-clear from many places") << "auto-clear, many places";
        QTest::newRow("auto-clear with nothing expired") << "auto-clear, none";
        QTest::newRow("relative times refreshed") << "relative times";
    }
    void aTickThatLeavesTheFocusedRowAnnouncesNothing() {
        QFETCH(QString, tick);
        constexpr int kRows = 2000;
        const auto goes = [&](int row) {
            if (tick == QLatin1String("auto-clear, one place"))
                return row >= 100 && row < 200;
            if (tick == QLatin1String("auto-clear, many places"))
                return row >= 100 && row < 300 && row % 2 != 0;
            return false;
        };
        ListFixture f;
        const Channel stage = f.addChannel(QStringLiteral("Stage"));
        BubbleContent::kTimestampRelative.write(f.services->settings(), true);
        QVERIFY(f.view->autoScrollEnabled());
        const QDateTime now = f.rig.clock.now();
        QList<Message> messages;
        for (int row = 0; row < kRows; ++row) {
            Message m;
            m.text = cue(row);
            m.channelId = stage.id;
            m.timestamp = now.addSecs(goes(row) ? -60 : 0);
            messages << m;
        }
        MessageList& list = f.services->messages();
        list.setMessages(messages);
        TranscriptScope scope(list, f.services->channelManager(), [] {});
        f.rig.clock.advance(1s);
        QScrollBar* bar = f.view->verticalScrollBar();
        QTRY_VERIFY_WITH_TIMEOUT(
            bar->maximum() > 0 && bar->value() == bar->maximum() && !f.view->isScrollAnimating(),
            kDeadlineMs);
        f.keyRow(kRows - 1, true);
        if (QTest::currentTestFailed())
            return;
        QAccessibleInterface* accessible = f.list();
        QAccessibleInterface* keyed = accessible->focusChild();
        QVERIFY(keyed);
        QVERIFY(keyed->text(QAccessible::Name).endsWith(cue(kRows - 1)));
        const QAccessible::Id keyedId = QAccessible::uniqueId(keyed);

        g_announcements.clear();
        const quint64 applied = f.view->scrollsApplied();
        int removed = 0;
        if (tick.startsWith(QLatin1String("auto-clear"))) {
            removed = AutoClearPolicy::removeExpired(list, scope.unreadManager(), now, 30, false);
            QCOMPARE(removed > 0, tick != QLatin1String("auto-clear, none"));
        } else {
            for (int step = 0; step < 7; ++step) {
                f.rig.clock.advance(10s);
                f.settleFrames();
            }
        }
        // Whatever the tick asked of the list's own scroll has run.
        f.rig.clock.advance(ScrollController::kNewMessageDelay);
        if (removed > 0)
            QTRY_VERIFY_WITH_TIMEOUT(
                f.view->scrollsApplied() > applied && !f.view->isScrollAnimating(), kDeadlineMs);
        f.settleFrames();

        QCOMPARE(f.focusEvents().size(), 0);
        QCOMPARE(accessible->focusChild(), QAccessible::accessibleInterface(keyedId));
        QVERIFY(keyed->text(QAccessible::Name).endsWith(cue(kRows - 1)));
        QVERIFY(keyed->state().focused);
        QVERIFY(f.viewportOnScreen().intersects(keyed->rect()));
        QVERIFY(f.ringDrawnOn(keyed->rect()));
    }

    // Where a row's edge falls exactly on an edge of the view, the rule on each side of it
    // holds to the pixel. A row the top edge cuts in exact halves does not take the key focus
    // (its larger part is not shown), one with a pixel more does. The key row pushed below a
    // view whose bottom edge is a row's bottom edge hands the focus to that row, not to the
    // row starting just below the view. When the top row goes (no key row), the first row
    // after it that stayed starting exactly at the bottom edge was out of view and takes the
    // top row's place, while one a pixel higher was shown and stays where it is; the rows go
    // from one place or from many.
    void rowEdgesOnTheViewsEdges_data() {
        QTest::addColumn<QString>("edge");
        QTest::addColumn<int>("past");  // pixels the view's edge reaches past the row's edge
        for (const char* edge :
             {"a row cut in half by the top edge", "the key row pushed below the bottom edge",
              "the next row at the bottom edge, one place",
              "the next row at the bottom edge, many places"}) {
            for (const int past : {0, 1})
                QTest::addRow("%s, %d px past", edge, past) << QString::fromLatin1(edge) << past;
        }
    }
    void rowEdgesOnTheViewsEdges() {
        QFETCH(QString, edge);
        QFETCH(int, past);
        constexpr int kRows = 600;
        constexpr int kAt = 500;  // where the rows looked at start
        ListFixture f;
        const Channel stage = f.addChannel(QStringLiteral("Stage"));
        f.view->setAutoScrollEnabled(false);
        // Rows of one to four lines.
        f.fillWith(kRows, stage.id, [](int i) {
            return cue(i) + QStringLiteral(" stand by for the next cue").repeated(i % 4 * 3);
        });
        QScrollBar* bar = f.view->verticalScrollBar();
        QTRY_VERIFY_WITH_TIMEOUT(bar->maximum() > 0, kDeadlineMs);
        const auto index = [&](int row) { return f.view->model()->index(row, 0); };
        // Every row looked at measured, so nothing moves below.
        for (int row = kAt - 20; row < kRows; row += 4) {
            f.view->scrollTo(index(row), QAbstractItemView::PositionAtTop);
            f.settleFrames();
        }
        const auto setPage = [&](int page) {
            f.view->resize(f.view->width(), f.view->height() + page - f.view->viewport()->height());
            QTRY_COMPARE_WITH_TIMEOUT(f.view->viewport()->height(), page, kDeadlineMs);
        };
        QAccessibleInterface* list = f.list();

        if (edge == QLatin1String("a row cut in half by the top edge")) {
            f.view->activateWindow();
            f.view->setFocus();
            QTRY_VERIFY_WITH_TIMEOUT(f.view->hasFocus(), kDeadlineMs);
            int cut = kAt;
            while (cut < kAt + 40 && f.view->visualRect(index(cut)).height() % 2 != 0)
                ++cut;
            const QRect rect = f.view->visualRect(index(cut));
            QVERIFY2(rect.height() % 2 == 0, "no row of an even height");
            // PageDown lands with the top edge through the row, half of it (and `past` px more)
            // shown.
            const int landing = rect.top() + bar->value() + rect.height() / 2 - past;
            bar->setValue(landing - f.view->viewport()->height());
            f.settleFrames();
            g_announcements.clear();
            QTest::keyClick(f.view.get(), Qt::Key_PageDown);
            QCOMPARE(bar->value(), landing);
            const int focused = past > 0 ? cut : cut + 1;
            const QList<Announcement> focus = f.focusEvents();
            QCOMPARE(focus.size(), 1);
            QCOMPARE(focus.first().child, focused);
            QCOMPARE(list->focusChild(), list->child(focused));
            return;
        }

        if (edge == QLatin1String("the key row pushed below the bottom edge")) {
            f.view->activateWindow();
            f.view->setFocus();
            QTRY_VERIFY_WITH_TIMEOUT(f.view->hasFocus(), kDeadlineMs);
            QTest::keyClick(f.view.get(), Qt::Key_End);
            f.settleFrames();
            QCOMPARE(list->focusChild(), list->child(kRows - 1));
            // The view lowered to the top of a row in its middle, and a row far above goes.
            const int below = f.view->indexAt(QPoint(1, f.view->viewport()->height() / 2)).row();
            g_announcements.clear();
            setPage(f.view->visualRect(index(below)).top() + past);
            f.services->messages().removeIf([](const Message& m) { return m.text == cue(0); });
            f.settleFrames();
            // The row the bottom edge ends, or the one it reaches a pixel into.
            const QString expected = cue(past > 0 ? below : below - 1);
            const auto names = [&](const QString& name) {
                return (name + QLatin1Char(' ')).contains(expected + QLatin1Char(' '));
            };
            const QList<Announcement> focus = f.focusEvents();
            QCOMPARE(focus.size(), 1);
            QVERIFY2(names(focus.first().name), qPrintable(focus.first().name));
            QAccessibleInterface* focused = list->focusChild();
            QVERIFY(focused);
            QVERIFY2(names(focused->text(QAccessible::Name)),
                     qPrintable(focused->text(QAccessible::Name)));
            QVERIFY(f.viewportOnScreen().intersects(focused->rect()));
            return;
        }

        // The top row goes with the two after it; the next row starts at the bottom edge. No
        // key was pressed: the reader's row is the top row.
        QVERIFY(!f.view->keyRow().isValid());
        const bool many = edge.endsWith(QLatin1String("many places"));
        f.view->scrollTo(index(kAt), QAbstractItemView::PositionAtTop);
        f.settleFrames();
        QCOMPARE(f.view->visualRect(index(kAt)).top(), 0);
        const int next = kAt + 3;
        setPage(f.view->visualRect(index(next)).top() + past);
        f.settleFrames();
        QCOMPARE(f.view->indexAt(QPoint(1, 0)).row(), kAt);
        const QRect before = f.view->visualRect(index(next));
        const QUuid nextId = index(next).data(SelectionMessageModel::IdRole).toUuid();
        f.services->messages().removeIf([&](const Message& m) {
            const int i = m.text.section(QLatin1Char(' '), 1, 1).mid(1).toInt();
            return (i >= kAt && i < next) || (many && i >= 100 && i < 300 && i % 2 != 0);
        });
        for (int pass = 0; pass < 2; ++pass) {
            const QRect after =
                f.view->visualRect(f.view->rowIndex(nextId.toString(QUuid::WithoutBraces)));
            if (past > 0)
                QCOMPARE(after, before);
            else
                QCOMPARE(after, QRect(0, 0, before.width(), before.height()));
            f.settleFrames();
        }
    }

    // The live row that has the focus hands it on when it goes (the recogniser stopped and
    // its text became a message): one focus event names the newest row, which has the mark.
    void theLiveRowThatGoesHandsTheFocusOn() {
        ListFixture f;
        const Channel stage = f.addChannel(QStringLiteral("Stage"));
        f.view->setAutoScrollEnabled(false);
        f.fill(30, stage.id);
        SpeechRecognizer& recognizer = f.services->speechRecognizer();
        recognizer.startListening();
        QTRY_VERIFY_WITH_TIMEOUT(recognizer.isListening(), kDeadlineMs);
        QTRY_COMPARE_WITH_TIMEOUT(f.rig.speech->liveTaskCount(), 1, kDeadlineMs);
        f.services->channelManager().setActiveChannelId(stage.id);
        f.rig.speech->deliverResult(0, QStringLiteral("still hearing"), false);
        QAccessibleInterface* list = f.list();
        QTRY_COMPARE_WITH_TIMEOUT(list->childCount(), 31, kDeadlineMs);
        f.view->activateWindow();
        f.view->setFocus();
        QTRY_VERIFY_WITH_TIMEOUT(f.view->hasFocus(), kDeadlineMs);
        QTest::keyClick(f.view.get(), Qt::Key_End);
        f.settleFrames();
        QCOMPARE(list->focusChild(), list->child(30));
        QVERIFY(list->child(30)->text(QAccessible::Name).endsWith(QStringLiteral("still hearing")));

        g_announcements.clear();
        recognizer.stopListening();
        QTRY_VERIFY_WITH_TIMEOUT(!f.view->rowIndex(ScrollRequest::kLiveRowId).isValid(),
                                 kDeadlineMs);
        f.settleFrames();
        const QList<Announcement> focus = f.focusEvents();
        QCOMPARE(focus.size(), 1);
        QAccessibleInterface* focused = list->focusChild();
        QVERIFY(focused);
        QCOMPARE(list->indexOfChild(focused), focus.first().child);
        QVERIFY(focused->state().focused);
        QVERIFY(f.viewportOnScreen().intersects(focused->rect()));
        QVERIFY(f.ringDrawnOn(focused->rect()));
        QCOMPARE(list->childCount(), 31);
        QCOMPARE(focus.first().child, 30);
        QVERIFY(focus.first().name.endsWith(QStringLiteral("still hearing")));
    }

    // A key gives the focus to a row whose larger part is shown: PageDown and PageUp, which
    // move the view by a page, pass a row cut by the top edge that shows less than half of
    // itself for the row after it, and Down then moves the focus one row on. A row taller than
    // the view has the focus while it fills the view.
    void aKeyFocusesARowWhoseLargerPartIsShown_data() {
        QTest::addColumn<QList<int>>("keys");
        QTest::addColumn<int>("cutShows");  // px of the row the top edge cuts after one page
        QTest::addColumn<int>("rowsOn");    // from the cut row to the focused one at the end
        using K = QList<int>;
        QTest::newRow("PageDown, 11 px of the cut row shown") << K{Qt::Key_PageDown} << 11 << 1;
        QTest::newRow("PageDown, all but 11 px of the cut row shown")
            << K{Qt::Key_PageDown} << -11 << 0;
        QTest::newRow("PageDown, Down, 11 px of the cut row shown")
            << K{Qt::Key_PageDown, Qt::Key_Down} << 11 << 0;
        QTest::newRow("PageDown, PageDown, PageUp, 11 px of the cut row shown")
            << K{Qt::Key_PageDown, Qt::Key_PageDown, Qt::Key_PageUp} << 11 << 1;
        QTest::newRow("a row taller than the view") << K{Qt::Key_PageDown} << 0 << 0;
    }
    void aKeyFocusesARowWhoseLargerPartIsShown() {
        QFETCH(QList<int>, keys);
        QFETCH(int, cutShows);
        QFETCH(int, rowsOn);
        const bool tall = cutShows == 0;
        constexpr int kTall = 3;
        ListFixture f;
        const Channel stage = f.addChannel(QStringLiteral("Stage"));
        f.view->setAutoScrollEnabled(false);
        f.fillWith(60, stage.id, [&](int i) {
            return tall && i == kTall
                       ? QStringLiteral("long words ").repeated(PeerText::kMaxMessageLength / 11)
                       : cue(i);
        });
        f.view->activateWindow();
        f.view->setFocus();
        QTRY_VERIFY_WITH_TIMEOUT(f.view->hasFocus(), kDeadlineMs);
        QTRY_VERIFY_WITH_TIMEOUT(f.view->verticalScrollBar()->maximum() > 0, kDeadlineMs);
        // Every row measured, so a page is a page of rows of one height.
        for (int row = 0; row < 60; row += 5) {
            f.view->scrollTo(f.view->model()->index(row, 0), QAbstractItemView::PositionAtTop);
            f.settleFrames();
        }
        QTest::keyClick(f.view.get(), Qt::Key_Home);
        f.settleFrames();
        QAccessibleInterface* list = f.list();
        const int height = list->child(0)->rect().height();
        QVERIFY(height > 22);
        if (!tall) {
            // A page of eight rows and a part of the ninth: after it the cut row shows
            // `cutShows` px (counted from its bottom when negative).
            const int shows = cutShows > 0 ? cutShows : height + cutShows;
            const int page = 9 * height - shows;
            f.view->resize(f.view->width(), f.view->height() + page - f.view->viewport()->height());
            QTRY_COMPARE_WITH_TIMEOUT(f.view->viewport()->height(), page, kDeadlineMs);
            f.settleFrames();
            QTest::keyClick(f.view.get(), Qt::Key_Home);
        } else {
            QVERIFY(list->child(kTall)->rect().height() > 2 * f.view->viewport()->height());
        }
        int focusedRow = 0;
        for (const int key : std::as_const(keys)) {
            g_announcements.clear();
            QTest::keyClick(f.view.get(), Qt::Key(key));
            const QList<Announcement> focus = f.focusEvents();
            QCOMPARE(focus.size(), 1);
            if (key == Qt::Key_Down)
                QCOMPARE(focus.first().child, focusedRow + 1);
            focusedRow = focus.first().child;
            QAccessibleInterface* row = list->child(focusedRow);
            QVERIFY(row);
            const int shown = f.shownHeight(row);
            QVERIFY2(2 * shown > row->rect().height() || shown == f.view->viewport()->height(),
                     qPrintable(QStringLiteral("row %1 shows %2 of %3 px")
                                    .arg(focusedRow)
                                    .arg(shown)
                                    .arg(row->rect().height())));
            QCOMPARE(list->focusChild(), row);
        }
        const int cut = f.view->indexAt(QPoint(1, 0)).row();
        if (tall)
            QCOMPARE(focusedRow, kTall);
        else if (keys.last() != Qt::Key_Down)
            QCOMPARE(focusedRow, cut + rowsOn);
    }

    // However many rows a screen reader walks through, only a bounded number of their
    // interfaces stays alive; the latest it asked for are kept.
    void rowInterfacesStayBounded() {
        constexpr int kRows = ChatMessagesAccessible::kMaxRowInterfaces * 3;
        ListFixture f;
        const Channel stage = f.addChannel(QStringLiteral("Stage"));
        f.fill(kRows, stage.id);
        auto* list = dynamic_cast<ChatMessagesAccessible*>(f.list());
        QVERIFY(list);
        QCOMPARE(list->childCount(), kRows);
        QList<QAccessible::Id> ids;
        for (int row = 0; row < kRows; ++row)
            ids << QAccessible::uniqueId(list->child(row));
        // Every interface handed out in one turn stays valid until the turn ends.
        QVERIFY(QAccessible::accessibleInterface(ids.first()));
        QTRY_VERIFY_WITH_TIMEOUT(
            list->rowInterfaceCount() <= ChatMessagesAccessible::kMaxRowInterfaces, kDeadlineMs);
        QCOMPARE(list->rowInterfaceCount(), ChatMessagesAccessible::kMaxRowInterfaces);
        QVERIFY(!QAccessible::accessibleInterface(ids.first()));
        QCOMPARE(QAccessible::accessibleInterface(ids.last()), list->child(kRows - 1));
        QVERIFY(list->child(0)->text(QAccessible::Name).endsWith(QStringLiteral("message 0")));
    }

    // The cache keeps the rows a screen reader uses: one it comes back to outlives rows it
    // asked for after it, however early it was first made.
    void theRowReturnedToIsKept() {
        constexpr int kMax = ChatMessagesAccessible::kMaxRowInterfaces;
        ListFixture f;
        const Channel stage = f.addChannel(QStringLiteral("Stage"));
        f.fill(kMax + 10, stage.id);
        auto* list = dynamic_cast<ChatMessagesAccessible*>(f.list());
        QVERIFY(list);
        const QAccessible::Id returnedTo = QAccessible::uniqueId(list->child(0));
        QList<QAccessible::Id> later;
        for (int row = 1; row <= kMax; ++row) {
            later << QAccessible::uniqueId(list->child(row));
            if (row % 100 == 0)
                QCOMPARE(QAccessible::uniqueId(list->child(0)), returnedTo);
        }
        QCOMPARE(QAccessible::uniqueId(list->child(0)), returnedTo);
        QTRY_COMPARE_WITH_TIMEOUT(list->rowInterfaceCount(), kMax, kDeadlineMs);
        QVERIFY(QAccessible::accessibleInterface(returnedTo));
        QVERIFY(!QAccessible::accessibleInterface(later.first()));
        QCOMPARE(QAccessible::accessibleInterface(later.last()), list->child(kMax));
    }

    // A row any part of which is shown is visible: cut by either edge, or taller than the
    // view (a peer's longest message alone on screen); only a row wholly out of the view is
    // invisible and off screen.
    void aRowShownInPartIsVisible_data() {
        QTest::addColumn<QString>("place");
        QTest::addColumn<bool>("shown");
        QTest::newRow("wholly shown") << "wholly shown" << true;
        QTest::newRow("cut by the top edge") << "cut by the top edge" << true;
        QTest::newRow("cut by the bottom edge") << "cut by the bottom edge" << true;
        QTest::newRow("last pixel at the top") << "last pixel at the top" << true;
        QTest::newRow("first pixel at the bottom") << "first pixel at the bottom" << true;
        QTest::newRow("taller than the view") << "taller than the view" << true;
        QTest::newRow("just above") << "just above" << false;
        QTest::newRow("just below") << "just below" << false;
    }
    void aRowShownInPartIsVisible() {
        QFETCH(QString, place);
        QFETCH(bool, shown);
        constexpr int kShort = 15;
        constexpr int kLong = 25;
        ListFixture f;
        const Channel stage = f.addChannel(QStringLiteral("Stage"));
        f.view->setAutoScrollEnabled(false);
        f.fillWith(40, stage.id, [](int i) {
            return i == kLong
                       ? QStringLiteral("long words ").repeated(PeerText::kMaxMessageLength / 11)
                       : QStringLiteral("cue %1 stand by").arg(i);
        });
        QScrollBar* bar = f.view->verticalScrollBar();
        QTRY_VERIFY_WITH_TIMEOUT(bar->maximum() > 0, kDeadlineMs);
        // Every row up to the long one measured, so nothing moves below.
        for (int row = 0; row <= kLong; row += 5) {
            f.view->scrollTo(f.view->model()->index(row, 0), QAbstractItemView::PositionAtTop);
            f.settleFrames();
        }
        const bool tall = place == QLatin1String("taller than the view");
        const QModelIndex index = f.view->model()->index(tall ? kLong : kShort, 0);
        const int page = f.view->viewport()->height();
        const auto contentTop = [&] { return f.view->visualRect(index).top() + bar->value(); };
        const int top = contentTop();
        const int height = f.view->visualRect(index).height();
        QVERIFY(height > 0);
        if (tall)
            QVERIFY2(height > 2 * page, qPrintable(QString::number(height)));
        int value = top;
        if (place == QLatin1String("wholly shown"))
            value = top - 10;
        else if (place == QLatin1String("cut by the top edge"))
            value = top + height / 2;
        else if (place == QLatin1String("cut by the bottom edge"))
            value = top + height / 2 - page;
        else if (place == QLatin1String("last pixel at the top"))
            value = top + height - 1;
        else if (place == QLatin1String("first pixel at the bottom"))
            value = top - page + 1;
        else if (tall)
            value = top + page / 2;
        else if (place == QLatin1String("just above"))
            value = top + height;
        else
            value = top - page;
        bar->setValue(value);
        f.settleFrames();
        QCOMPARE(bar->value(), value);
        QCOMPARE(contentTop(), top);
        QAccessibleInterface* row = f.list()->child(index.row());
        QVERIFY(row);
        QCOMPARE(!row->state().invisible, shown);
        QCOMPARE(!row->state().offscreen, shown);
        const QRect viewport(f.view->viewport()->mapToGlobal(QPoint(0, 0)),
                             f.view->viewport()->size());
        QCOMPARE(viewport.intersects(row->rect()), shown);
    }

    // A point finds the row drawn under it, also within a few pixels of a row's edge and of
    // the viewport's edges; a point in the list's margins, outside the viewport, finds none.
    void childAtFindsTheRowDrawnThere() {
        ListFixture f;
        const Channel stage = f.addChannel(QStringLiteral("Stage"));
        f.fill(200, stage.id);
        f.rig.clock.advance(1s);
        QScrollBar* bar = f.view->verticalScrollBar();
        QTRY_VERIFY_WITH_TIMEOUT(bar->maximum() > 0 && bar->value() == bar->maximum(), kDeadlineMs);
        // Rows cut by both edges.
        bar->setValue(bar->maximum() / 2 + 17);
        f.settleFrames();
        QAccessibleInterface* list = f.list();
        QWidget* viewport = f.view->viewport();
        QList<int> edges{0, viewport->height()};
        for (int y = 0; y < viewport->height(); ++y) {
            const QModelIndex at = f.view->indexAt(QPoint(1, y));
            const QRect rect = f.view->visualRect(at);
            if (rect.top() == y && y > 0)
                edges << y;
        }
        QVERIFY(edges.size() >= 4);
        int probed = 0;
        for (const int edge : std::as_const(edges)) {
            for (int dy = -6; dy <= 6; ++dy) {
                for (const int x : {-3, 0, 3, viewport->width() / 2, viewport->width() - 3,
                                    viewport->width() - 1, viewport->width() + 2}) {
                    const QPoint local(x, edge + dy);
                    const QPoint global = viewport->mapToGlobal(local);
                    QAccessibleInterface* found = list->childAt(global.x(), global.y());
                    const bool inside = viewport->rect().contains(local);
                    const int expected = inside ? f.view->indexAt(local).row() : -1;
                    const int row = found ? list->indexOfChild(found) : -1;
                    QVERIFY2(row == expected,
                             qPrintable(QStringLiteral("at %1,%2: row %3, drawn there %4")
                                            .arg(local.x())
                                            .arg(local.y())
                                            .arg(row)
                                            .arg(expected)));
                    if (found)
                        QVERIFY(found->rect().contains(global));
                    ++probed;
                }
            }
        }
        QVERIFY(probed > 0);
    }
};

QTEST_MAIN(TestChatMessagesAccessible)
#include "tst_chat_messages_accessible.moc"
