// The message list and the missed-keywords sheet offscreen, on the real composition root
// (the clock, the audio hardware and the speech service are the test doubles).
#include <QApplication>
#include <QClipboard>
#include <QListView>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QtTest>

#include "app/app_services.h"
#include "app/ui/view_services.h"
#include "app_test_rig.h"
#include "automation/automation_manager.h"
#include "message_list_fixture.h"
#include "model/channel_manager.h"
#include "model/keyword_manager.h"
#include "model/message_list.h"
#include "pixel_probe.h"
#include "platform/peer_text.h"
#include "recognition/speech_recognizer.h"
#include "transcript/bubble_content.h"
#include "transcript/selection_message_model.h"
#include "transcript/ui/chat_messages_view.h"
#include "transcript/ui/icon_glyph_painter.h"
#include "transcript/ui/message_bubble_delegate.h"
#include "transcript/ui/missed_keyword_row_delegate.h"
#include "transcript/ui/missed_keywords_dialog.h"
#include "widgets/appearance_palette.h"
#include "widgets/styled_text_layout.h"
#include "widgets/symbol_icons.h"

using namespace std::chrono_literals;

namespace {

constexpr int kDeadlineMs = 20000;

// The shared list, with ways to let it settle and to find its rows on screen.
struct ListFixture : MessageListFixture {
    // Draws what is shown and lets the rows measured on the way be placed.
    void settleFrames() {
        for (int frame = 0; frame < 3; ++frame) {
            view->viewport()->repaint();
            QCoreApplication::processEvents();
        }
    }
    // The message at the top of the view and how far it reaches above it.
    std::pair<QUuid, int> topRow() const {
        const QModelIndex index = view->indexAt(QPoint(1, 0));
        return {index.data(SelectionMessageModel::IdRole).toUuid(), -view->visualRect(index).top()};
    }
    // Lets the list's own scroll to the newest row run and waits until it is there.
    void settleAtTheNewest() {
        rig.clock.advance(1s);
        QScrollBar* bar = view->verticalScrollBar();
        QTRY_VERIFY_WITH_TIMEOUT(bar->maximum() > 0 && bar->value() == bar->maximum(), kDeadlineMs);
    }
    QRect rowRect(const QUuid& id) const {
        return view->visualRect(view->rowIndex(id.toString(QUuid::WithoutBraces)));
    }
    void postAction(const QString& action) {
        rig.center.post(QString::fromLatin1(AutomationManager::kUIActionNotification), {},
                        {{QStringLiteral("action"), action}});
    }
};

// The row heights the list asks its delegate for while `appends` messages arrive one at a time
// after `rows` others, each followed by its auto-scroll.
void heightsAskedWhileAppending(int rows, int appends, quint64& asked) {
    ListFixture f;
    const Channel stage = f.addChannel(QStringLiteral("Stage"));
    f.fill(rows, stage.id);
    f.settleAtTheNewest();
    if (QTest::currentTestFailed())
        return;
    const MessageBubbleDelegate& delegate = f.view->bubbleDelegate();
    const quint64 before = delegate.sizeHintsGiven();
    Message last;
    for (int i = 0; i < appends; ++i) {
        last = f.append(QStringLiteral("cue %1 stand by").arg(i), stage.id);
        QTRY_VERIFY_WITH_TIMEOUT(f.rowRect(last.id).height() > 0, kDeadlineMs);
        f.rig.clock.advance(ScrollController::kNewMessageDelay);
    }
    QScrollBar* bar = f.view->verticalScrollBar();
    QTRY_VERIFY_WITH_TIMEOUT(bar->value() == bar->maximum() &&
                                 f.view->viewport()->rect().contains(f.rowRect(last.id).center()),
                             kDeadlineMs);
    asked = delegate.sizeHintsGiven() - before;
    qInfo("%d rows: %llu heights asked for %d appends", rows, asked, appends);
}

// Texts of the scripts the list is scrolled through: short Latin rows; Chinese rows of about
// three lines at the fixture's width (their glyphs are wider than the estimate's average
// letter); and the two mixed with a peer's longest message now and then.
QString scriptText(const QString& script, int i) {
    const QString latin = QStringLiteral("cue %1 stand by").arg(i);
    const QString chinese = QStringLiteral(
                                "第%1条：舞台左侧的灯光已经准备就绪，请音响部门确认"
                                "无线话筒的电量并等待导演的下一个提示。")
                                .arg(i);
    if (script == QLatin1String("latin"))
        return latin;
    if (script == QLatin1String("chinese"))
        return chinese;
    if (i % 97 == 13)
        return QStringLiteral("long words ").repeated(PeerText::kMaxMessageLength / 11);
    return i % 2 ? chinese : latin;
}

// The heights asked for when what sizes every row changes once after `rows` rows.
quint64 heightsAskedBySizingChange(int rows, const QString& change) {
    ListFixture f;
    const Channel stage = f.addChannel(QStringLiteral("Stage"));
    f.fill(rows, stage.id, QStringLiteral("a line that is long enough to wrap once it is narrow"));
    f.settleAtTheNewest();
    f.settleFrames();
    const MessageBubbleDelegate& delegate = f.view->bubbleDelegate();
    const quint64 before = delegate.sizeHintsGiven();
    if (change == QLatin1String("width")) {
        f.view->resize(300, 600);
    } else if (change == QLatin1String("font size")) {
        f.view->setFontSize(20);
    } else if (change == QLatin1String("keywords")) {
        Keyword keyword;
        keyword.id = QUuid::createUuid();
        keyword.text = QStringLiteral("wrap");
        keyword.replacement = QStringLiteral("wrap and wrap again and again");
        f.services->keywordManager().addKeyword(keyword);
    } else {
        f.services->channelManager().deleteChannel(stage.id);
    }
    f.settleFrames();
    return delegate.sizeHintsGiven() - before;
}

// The missed-keywords sheet of the fixture's keywords, opened over a window of its own.
struct OpenMissedKeywords {
    explicit OpenMissedKeywords(ListFixture& f)
        : sheet(f.services->keywordManager(), ViewServices::messageList(*f.services).symbols,
                &window) {
        window.show();
        sheet.open();
    }
    QWidget window;
    MissedKeywordsDialog sheet;
};

// Adds the keyword "cue" to `keywords` and returns it.
Keyword addCue(KeywordManager& keywords) {
    Keyword cue;
    cue.id = QUuid::createUuid();
    cue.text = QStringLiteral("cue");
    keywords.addKeyword(cue);
    return cue;
}

}  // namespace

class TestChatMessagesView : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { SymbolIcons::installIconTheme(); }

    // A symbol the catalogue does not know draws the view's fallback symbol, not nothing.
    void unknownSymbolsDrawTheFallback() {
        auto opaquePixels = [](const IconGlyph& glyph) {
            QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            QPainter painter(&image);
            IconGlyphPainter::paint(painter, QRectF(0, 0, 40, 40), glyph, Qt::red,
                                    [](const QString& name, const QColor& tint) {
                                        return SymbolIcons::symbol(name, tint);
                                    });
            painter.end();
            int count = 0;
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    count += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
                }
            }
            return count;
        };
        const QString fallback = QStringLiteral("person.fill");
        QVERIFY(opaquePixels(IconGlyph::resolve(QStringLiteral("sf:mic.fill"), fallback, 24)) > 0);
        QVERIFY(opaquePixels(
                    IconGlyph::resolve(QStringLiteral("sf:no.such.symbol"), fallback, 24)) > 0);
        QCOMPARE(opaquePixels(IconGlyph::resolve(QStringLiteral("sf:no.such.symbol"), {}, 24)), 0);
        QVERIFY(opaquePixels(IconGlyph::resolve(QStringLiteral("AB"), fallback, 24)) > 0);
    }

    // Each element of a bubble, drawn by the list's delegate into a small picture of its
    // own, is found where it belongs and in its colour family; without its cause it is
    // absent.
    void bubbleElementsArePaintedWhereTheyBelong() {
        using namespace PixelProbe;
        ListFixture f;
        const QColor purple = QColor::fromRgbF(0.6f, 0.2f, 0.85f);
        Channel stage;
        stage.id = QUuid::createUuid();
        stage.name = QStringLiteral("Stage");
        stage.customColorRed = purple.redF();
        stage.customColorGreen = purple.greenF();
        stage.customColorBlue = purple.blueF();
        f.services->channelManager().addChannel(stage);
        const Message plain = f.append(QStringLiteral("plain"), stage.id);
        const Message automated = f.append(QStringLiteral("plain"), stage.id,
                                           [](Message& m) { m.triggeredAutomation = true; });
        const Message typed = f.append(QStringLiteral("plain"), stage.id,
                                       [](Message& m) { m.isKeyboardInput = true; });
        QTRY_VERIFY_WITH_TIMEOUT(f.rowRect(typed.id).height() > 0, kDeadlineMs);

        MessageBubbleDelegate& delegate = f.view->bubbleDelegate();
        constexpr int kWidth = 400;
        auto draw = [&](const Message& message) {
            const QModelIndex index = f.view->rowIndex(message.id.toString(QUuid::WithoutBraces));
            delegate.measure(index, kWidth);
            QStyleOptionViewItem option;
            option.palette = lightPalette();
            option.rect = QRect(0, 0, kWidth, kWidth);
            option.rect.setHeight(delegate.sizeHint(option, index).height());
            QImage image(option.rect.size(), QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::white);
            QPainter painter(&image);
            delegate.paint(&painter, option, index);
            return image;
        };
        auto accent = [&](QRgb pixel) { return hasHueOf(pixel, purple); };
        const std::optional<BubbleContent> content =
            delegate.contentAt(f.view->rowIndex(plain.id.toString(QUuid::WithoutBraces)));
        QVERIFY(content);
        const double diameter = content->metrics.avatarDiameter;
        const QPointF centre(10 + diameter / 2, 7 + diameter / 2);  // the chrome's padding
        const double radius = diameter / 2;

        const QImage bare = draw(plain);
        // Ring: the avatar's ring in the sender's colour, all the way round.
        QVERIFY(countInRing(bare, centre, radius - 2, radius, accent) >= 3 * radius);
        // Icon: the avatar's glyph inside the ring, in the sender's colour.
        QVERIFY(countInRing(bare, centre, 0, radius - 3, accent) >= 10);

        // Badge: "AUTO" at the top-trailing corner only on a message that fired a rule.
        const QRect corner(kWidth - 70, 2, 66, 20);
        QCOMPARE(countWhere(bare, corner, isInk), 0);
        QVERIFY(countWhere(draw(automated), corner, isInk) >= 10);

        // Badge symbols: typed input adds its symbol to the header line, after the time.
        const QRect header(int(std::ceil(10 + diameter)), 7, kWidth - 90 - int(diameter), 18);
        QVERIFY(countWhere(draw(typed), header, isInk) >= countWhere(bare, header, isInk) + 10);
    }

    void paintsEveryKindOfRowWithPeerTextAsPlainText() {
        ListFixture f;
        const Channel stage = f.addChannel(QStringLiteral("Stage"));
        f.append(QStringLiteral("typed"), stage.id, [](Message& m) { m.isKeyboardInput = true; });
        f.append(QStringLiteral("wave"), stage.id, [](Message& m) { m.isGestureInput = true; });
        f.append(QStringLiteral("hola"), stage.id,
                 [](Message& m) { m.translatedText = QStringLiteral("hello"); });
        f.append(QStringLiteral("go"), stage.id, [](Message& m) { m.triggeredAutomation = true; });
        // From a LAN client: markup in the text and the sender name must stay characters.
        const QString tags = QStringLiteral("<b>x</b> ").repeated(40);
        const QString letters = QStringLiteral("x ").repeated(40);
        auto lan = [](Message& m) {
            m.isKeyboardInput = true;
            m.channelDisplayNameOverride = QStringLiteral("<i>booth</i>");
        };
        const Message tagged = f.append(tags, std::nullopt, lan);
        const Message plain = f.append(letters, std::nullopt, lan);

        QTRY_VERIFY_WITH_TIMEOUT(f.rowRect(plain.id).height() > 0, kDeadlineMs);
        QCOMPARE(f.view->model()->rowCount(), 6);
        for (int row = 0; row < 6; ++row) {
            QVERIFY(f.view->visualRect(f.view->model()->index(row, 0)).height() > 0);
        }
        const QImage image = f.view->grab().toImage();
        QVERIFY(!image.isNull());
        // Read as markup, both texts would be forty x's; as text, the tags take lines.
        QVERIFY2(f.rowRect(tagged.id).height() > f.rowRect(plain.id).height(),
                 "the tags of a peer's text were read as markup");
        const std::optional<BubbleContent> content = f.view->bubbleDelegate().contentAt(
            f.view->rowIndex(tagged.id.toString(QUuid::WithoutBraces)));
        QCOMPARE(content->senderName, QStringLiteral("<i>booth</i>"));
        QCOMPARE(content->shownText, tags);
    }

    void liveRowComesAndGoesWithListening() {
        ListFixture f;
        SpeechRecognizer& recognizer = f.services->speechRecognizer();
        recognizer.startListening();
        QTRY_VERIFY_WITH_TIMEOUT(recognizer.isListening(), kDeadlineMs);
        QTRY_COMPARE_WITH_TIMEOUT(f.rig.speech->liveTaskCount(), 1, kDeadlineMs);

        const Channel stage = f.addChannel(QStringLiteral("Stage"));
        f.services->channelManager().setActiveChannelId(stage.id);
        f.rig.speech->deliverResult(0, QStringLiteral("hello there"), false);
        QTRY_COMPARE_WITH_TIMEOUT(recognizer.recognizedText(), QStringLiteral("hello there"),
                                  kDeadlineMs);
        QTRY_COMPARE_WITH_TIMEOUT(f.view->model()->rowCount(), 1, kDeadlineMs);
        const QModelIndex live = f.view->rowIndex(ScrollRequest::kLiveRowId);
        QVERIFY(live.isValid());
        QTRY_VERIFY_WITH_TIMEOUT(f.view->visualRect(live).height() > 0, kDeadlineMs);

        recognizer.stopListening();
        QTRY_VERIFY_WITH_TIMEOUT(!recognizer.isListening(), kDeadlineMs);
        // Stopping finalises the live text as a message; the live row itself goes.
        QTRY_VERIFY_WITH_TIMEOUT(!f.view->rowIndex(ScrollRequest::kLiveRowId).isValid(),
                                 kDeadlineMs);
    }

    // Painting reuses each row's text layout: repeated frames lay out nothing, even with a
    // peer's unbroken text at its full length on screen; a change of width or of what
    // styles the text lays the shown rows out once more, and then again nothing.
    void paintingLaysOutEachShownRowOnce() {
        ListFixture f;
        const Channel stage = f.addChannel(QStringLiteral("Stage"));
        f.append(QStringLiteral("first"), stage.id);
        const Message longest =
            f.append(QString(PeerText::kMaxMessageLength, QLatin1Char('B')), stage.id);
        Message last;
        for (int i = 0; i < 5; ++i)
            last = f.append(QStringLiteral("cue %1 stand by").arg(i), stage.id);
        f.view->scrollTo(f.view->rowIndex(longest.id.toString(QUuid::WithoutBraces)),
                         QAbstractItemView::PositionAtTop);
        QTRY_VERIFY_WITH_TIMEOUT(f.rowRect(longest.id).height() > 0, kDeadlineMs);
        MessageBubbleDelegate& delegate = f.view->bubbleDelegate();

        const auto settledFrames = [&] {
            // The first frame after a change may measure and place rows again.
            f.view->viewport()->repaint();
            QCoreApplication::processEvents();
            f.view->viewport()->repaint();
            const quint64 before = delegate.textLayoutsMade();
            for (int frame = 0; frame < 10; ++frame)
                f.view->viewport()->repaint();
            return delegate.textLayoutsMade() - before;
        };
        QCOMPARE(settledFrames(), quint64(0));

        const quint64 beforeResize = delegate.textLayoutsMade();
        f.view->resize(400, 600);
        QCOMPARE(settledFrames(), quint64(0));
        QVERIFY(delegate.textLayoutsMade() > beforeResize);

        const quint64 beforeKeyword = delegate.textLayoutsMade();
        Keyword keyword;
        keyword.id = QUuid::createUuid();
        keyword.text = QStringLiteral("stand");
        keyword.colorHighlightEnabled = true;
        f.services->keywordManager().addKeyword(keyword);
        QCOMPARE(settledFrames(), quint64(0));
        QVERIFY(delegate.textLayoutsMade() > beforeKeyword);
    }

    void fontSizeChangeLaysOutTheVisibleRows() {
        ListFixture f;
        const Channel stage = f.addChannel(QStringLiteral("Stage"));
        const Message m = f.append(QStringLiteral("a line that is long enough to wrap once the "
                                                  "text is set in a large size"),
                                   stage.id);
        QTRY_VERIFY_WITH_TIMEOUT(f.rowRect(m.id).height() > 0, kDeadlineMs);
        const int small = f.rowRect(m.id).height();

        f.view->setFontSize(40);
        QTRY_VERIFY_WITH_TIMEOUT(f.rowRect(m.id).height() > small * 2, kDeadlineMs);

        // The channel's own size wins over the window's.
        Channel sized = stage;
        sized.fontSize = 10;
        f.services->channelManager().updateChannel(sized);
        QTRY_VERIFY_WITH_TIMEOUT(f.rowRect(m.id).height() < small * 2, kDeadlineMs);
    }

    void automationStepsScrollTheList() {
        ListFixture f;
        const Channel stage = f.addChannel(QStringLiteral("Stage"));
        f.view->setAutoScrollEnabled(false);
        QList<QUuid> ids;
        for (int i = 0; i < 40; ++i) {
            ids << f.append(QStringLiteral("message %1").arg(i), stage.id).id;
        }
        QScrollBar* bar = f.view->verticalScrollBar();
        QTRY_VERIFY_WITH_TIMEOUT(bar->maximum() > 0, kDeadlineMs);
        f.rig.clock.advance(1s);
        QCOMPARE(bar->value(), 0);  // auto-scroll is off

        f.postAction(QStringLiteral("scrollToCurrentMessage"));
        QTRY_COMPARE_WITH_TIMEOUT(bar->value(), bar->maximum(), kDeadlineMs);

        f.postAction(QStringLiteral("scrollMessagesUp"));
        QCOMPARE(f.view->scrolling().anchorMessageId(), ids.at(36));
        QTRY_VERIFY_WITH_TIMEOUT(
            f.view->viewport()->rect().contains(f.rowRect(ids.at(36)).center()), kDeadlineMs);

        // Scrolling by hand leaves the anchor where the list put it.
        bar->setValue(0);
        f.postAction(QStringLiteral("scrollMessagesUp"));
        QCOMPARE(f.view->scrolling().anchorMessageId(), ids.at(33));
        QTRY_VERIFY_WITH_TIMEOUT(
            f.view->viewport()->rect().contains(f.rowRect(ids.at(33)).center()), kDeadlineMs);
    }

    // An appended message places its own row, not every row again: the heights asked for
    // per appended message do not grow with the rows already in the list.
    void appendingPlacesOnlyTheNewRows() {
        constexpr int kAppends = 20;
        quint64 few = 0;
        heightsAskedWhileAppending(1000, kAppends, few);
        if (QTest::currentTestFailed())
            return;
        quint64 many = 0;
        heightsAskedWhileAppending(50000, kAppends, many);
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(many <= few + kAppends,
                 qPrintable(QStringLiteral("%1 appends asked for %2 heights after 1,000 rows, %3 "
                                           "after 50,000")
                                .arg(kAppends)
                                .arg(few)
                                .arg(many)));
    }

    // A channel edit that leaves every row's size as it was (its colour, name, icon: what a
    // LAN host may change in every snapshot) repaints the list and places no row again; a
    // change of its text size or font measures the rows in view anew (and only them).
    void channelEditsLayOutOnlyWhenTheySize_data() {
        QTest::addColumn<QString>("edit");
        QTest::addColumn<bool>("laysOut");
        QTest::newRow("colour") << "colour" << false;
        QTest::newRow("custom colour") << "custom colour" << false;
        QTest::newRow("name") << "name" << false;
        QTest::newRow("icon") << "icon" << false;
        QTest::newRow("text size") << "text size" << true;
        QTest::newRow("font") << "font" << true;
    }
    void channelEditsLayOutOnlyWhenTheySize() {
        QFETCH(QString, edit);
        QFETCH(bool, laysOut);
        constexpr int kRows = 20000;
        ListFixture f;
        const Channel stage = f.addChannel(QStringLiteral("Stage"));
        f.fill(kRows, stage.id);
        f.settleAtTheNewest();
        const MessageBubbleDelegate& delegate = f.view->bubbleDelegate();
        const quint64 before = delegate.sizeHintsGiven();
        for (int i = 0; i < 10; ++i) {
            Channel changed = f.services->channelManager().channel(stage.id).value();
            if (edit == "colour")
                changed.color = i % 2 ? ChannelColor::red : ChannelColor::green;
            else if (edit == "custom colour")
                changed.customColorRed = changed.customColorGreen = changed.customColorBlue =
                    i / 10.0;
            else if (edit == "name")
                changed.name = QStringLiteral("Stage %1").arg(i);
            else if (edit == "icon")
                changed.icon = i % 2 ? QStringLiteral("star.fill") : QStringLiteral("mic.fill");
            else if (edit == "text size")
                changed.fontSize = 12 + i;
            else
                changed.fontName = QStringLiteral("Font %1").arg(i);
            f.services->channelManager().updateChannel(changed);
            f.view->viewport()->repaint();
            QCoreApplication::processEvents();
        }
        const quint64 asked = delegate.sizeHintsGiven() - before;
        if (laysOut)
            QVERIFY2(asked > 0 && asked < 1000, qPrintable(QString::number(asked)));
        else
            QVERIFY2(asked < 1000, qPrintable(QString::number(asked)));
    }

    // Rows far from the end are placed by estimates; drawing them measures them, and each
    // measured row moves the rows after it without the list asking for every row again.
    void drawingEstimatedRowsPlacesOnlyThem() {
        ListFixture f;
        const Channel stage = f.addChannel(QStringLiteral("Stage"));
        // Wide letters: more lines than the estimate from the average letter gives.
        f.fill(50000, stage.id, QStringLiteral("WWWWWWWW ").repeated(8));
        QScrollBar* bar = f.view->verticalScrollBar();
        QTRY_VERIFY_WITH_TIMEOUT(bar->maximum() > 0, kDeadlineMs);
        const MessageBubbleDelegate& delegate = f.view->bubbleDelegate();
        const quint64 before = delegate.sizeHintsGiven();
        bar->setValue(bar->maximum() / 2);
        for (int frame = 0; frame < 5; ++frame) {
            f.view->viewport()->repaint();
            QCoreApplication::processEvents();
        }
        const QModelIndex shown = f.view->indexAt(QPoint(10, 10));
        QVERIFY(shown.isValid());
        QVERIFY(shown.row() > 1000 && shown.row() < 49000);
        QVERIFY2(
            delegate.sizeHintsGiven() - before < 1000,
            qPrintable(
                QStringLiteral("%1 heights asked for").arg(delegate.sizeHintsGiven() - before)));
    }

    // The scrolls of a burst fall due together: the list carries out only the last of them,
    // once, and ends at the newest message.
    void aBurstsScrollsAreAppliedOnce() {
        ListFixture f;
        const Channel stage = f.addChannel(QStringLiteral("Stage"));
        f.fill(200, stage.id);
        f.settleAtTheNewest();
        QSignalSpy requested(&f.view->scrolling(), &ScrollController::scrollRequested);
        const quint64 applied = f.view->scrollsApplied();
        constexpr int kBurst = 50;
        Message last;
        for (int i = 0; i < kBurst; ++i)
            last = f.append(QStringLiteral("burst %1").arg(i), stage.id);
        f.rig.clock.advance(ScrollController::kNewMessageDelay);
        QCOMPARE(requested.count(), kBurst);
        QScrollBar* bar = f.view->verticalScrollBar();
        QTRY_VERIFY_WITH_TIMEOUT(
            f.view->scrollsApplied() > applied && bar->value() == bar->maximum() &&
                f.view->viewport()->rect().contains(f.rowRect(last.id).center()),
            kDeadlineMs);
        QCoreApplication::processEvents();
        QCOMPARE(f.view->scrollsApplied(), applied + 1);
    }

    // The keys scroll the list; the wheel scrolls by pixels.
    void keysAndTheWheelScrollTheList() {
        ListFixture f;
        const Channel stage = f.addChannel(QStringLiteral("Stage"));
        f.view->setAutoScrollEnabled(false);
        f.fill(200, stage.id);
        QScrollBar* bar = f.view->verticalScrollBar();
        QTRY_VERIFY_WITH_TIMEOUT(bar->maximum() > 0, kDeadlineMs);
        QCOMPARE(bar->value(), 0);
        f.view->setFocus();

        QTest::keyClick(f.view.get(), Qt::Key_End);
        QCOMPARE(bar->value(), bar->maximum());
        QVERIFY(!f.view->currentIndex().isValid());
        QTest::keyClick(f.view.get(), Qt::Key_Home);
        QCOMPARE(bar->value(), 0);
        QTest::keyClick(f.view.get(), Qt::Key_PageDown);
        const int page = bar->value();
        QVERIFY(page > 0);
        QVERIFY(page <= f.view->viewport()->height());
        QTest::keyClick(f.view.get(), Qt::Key_Down);
        QVERIFY(bar->value() >= page);

        bar->setValue(0);
        const QPoint inside = f.view->viewport()->rect().center();
        QWheelEvent wheel(inside, f.view->viewport()->mapToGlobal(inside), QPoint(),
                          QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(f.view->viewport(), &wheel);
        QCOMPARE(bar->value(), QApplication::wheelScrollLines() * bar->singleStep());
    }

    // Every scroll the list makes lands its target at its anchor, exactly, whatever rows lie
    // between (estimated, measured on the way, taller than their estimate) and whatever
    // script they hold: the newest message at the bottom edge after it arrives, after
    // auto-scroll is turned on and on "scrollToCurrentMessage" (nothing selected), and the
    // message three steps up three times, centred.
    void scrollsLandTheirTargetAtTheAnchor_data() {
        QTest::addColumn<int>("rows");
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("scroll");
        for (const int rows : {300, 5000}) {
            for (const char* script : {"latin", "chinese", "mixed"}) {
                for (const char* start : {"top", "middle"}) {
                    for (const char* scroll :
                         {"new message", "auto-scroll on", "current message", "messages up"}) {
                        QTest::addRow("%d %s from the %s: %s", rows, script, start, scroll)
                            << rows << QString::fromLatin1(script) << QString::fromLatin1(start)
                            << QString::fromLatin1(scroll);
                    }
                }
            }
        }
    }
    void scrollsLandTheirTargetAtTheAnchor() {
        QFETCH(int, rows);
        QFETCH(QString, script);
        QFETCH(QString, start);
        QFETCH(QString, scroll);
        ListFixture f;
        const Channel stage = f.addChannel(QStringLiteral("Stage"));
        QScrollBar* bar = f.view->verticalScrollBar();
        f.fillWith(rows, stage.id, [&](int i) { return scriptText(script, i); });
        f.settleAtTheNewest();
        if (scroll == QLatin1String("auto-scroll on"))
            f.view->setAutoScrollEnabled(false);
        f.view->setFocus();
        if (start == QLatin1String("top"))
            QTest::keyClick(f.view.get(), Qt::Key_Home);
        else
            bar->setValue(bar->maximum() / 2);
        f.settleFrames();
        QVERIFY(bar->value() < bar->maximum());

        const quint64 applied = f.view->scrollsApplied();
        QUuid target;
        bool centred = false;
        if (scroll == QLatin1String("new message")) {
            target = f.append(scriptText(script, rows), stage.id).id;
            f.rig.clock.advance(ScrollController::kNewMessageDelay);
        } else if (scroll == QLatin1String("auto-scroll on")) {
            target = f.services->messages().messages().last().id;
            f.view->setAutoScrollEnabled(true);
            f.rig.clock.advance(ScrollController::kSettingDelay);
        } else if (scroll == QLatin1String("current message")) {
            target = f.services->messages().messages().last().id;
            f.postAction(QStringLiteral("scrollToCurrentMessage"));
        } else {
            for (int step = 0; step < 3; ++step)
                f.postAction(QStringLiteral("scrollMessagesUp"));
            target = f.services->messages().messages().at(rows - 10).id;
            QCOMPARE(f.view->scrolling().anchorMessageId(), target);
            centred = true;
        }
        QTRY_VERIFY_WITH_TIMEOUT(f.view->scrollsApplied() > applied && !f.view->isScrollAnimating(),
                                 kDeadlineMs);
        // Drawing the landing view moves nothing any more.
        f.settleFrames();
        const QRect rect = f.rowRect(target);
        const int page = f.view->viewport()->height();
        if (centred) {
            QVERIFY(bar->value() > 0 && bar->value() < bar->maximum());
            const double centre = rect.top() + rect.height() / 2.0;
            QVERIFY2(std::abs(centre - page / 2.0) <= 1,
                     qPrintable(QStringLiteral("centre at %1 of %2").arg(centre).arg(page)));
        } else {
            const int bottom = rect.top() + rect.height();
            QVERIFY2(std::abs(bottom - page) <= 1,
                     qPrintable(QStringLiteral("bottom at %1 of %2").arg(bottom).arg(page)));
        }
    }

    // An animated scroll lands its target at its anchor whatever changes while it runs: rows
    // removed between the view and the target, and the view made shorter, move the target
    // without aiming the scroll anew (it is aimed again when it stops); rows removed from many
    // places reset the list, and the scroll keeps its target through it.
    void anAnimatedScrollLandsWhateverChangesWhileItRuns_data() {
        QTest::addColumn<QString>("change");
        QTest::newRow("rows removed between the view and the target")
            << "rows removed between the view and the target";
        QTest::newRow("view made shorter") << "view made shorter";
        QTest::newRow("rows removed from many places") << "rows removed from many places";
    }
    void anAnimatedScrollLandsWhateverChangesWhileItRuns() {
        QFETCH(QString, change);
        constexpr int kRows = 300;
        ListFixture f;
        const Channel stage = f.addChannel(QStringLiteral("Stage"));
        f.fillWith(kRows, stage.id, [](int i) { return scriptText(QStringLiteral("latin"), i); });
        f.settleAtTheNewest();
        f.view->setAutoScrollEnabled(false);
        f.view->setFocus();
        QTest::keyClick(f.view.get(), Qt::Key_Home);
        f.settleFrames();
        const QList<Message> messages = f.services->messages().messageValues();
        // Three steps up from the newest, centred (see automationStepsScrollTheList).
        const QUuid target = messages.at(kRows - 10).id;
        const auto changeWhileRunning = [&] {
            if (change == QLatin1String("view made shorter")) {
                f.view->resize(f.view->width(), f.view->height() - 120);
                return;
            }
            const bool many = change == QLatin1String("rows removed from many places");
            QSet<QUuid> going;
            for (int i = many ? kRows - 40 : kRows - 15; i < kRows - 12; i += many ? 2 : 1)
                going.insert(messages.at(i).id);
            f.services->messages().removeIf([&](const Message& m) { return going.contains(m.id); });
        };
        auto* animation = f.view->findChild<QPropertyAnimation*>();
        QVERIFY(animation);
        bool changed = false;
        // At the moment it starts: the view is still far above the target.
        connect(animation, &QAbstractAnimation::stateChanged, f.view.get(),
                [&](QAbstractAnimation::State state) {
                    if (state == QAbstractAnimation::Running && !changed) {
                        changed = true;
                        QVERIFY(!f.view->viewport()->rect().intersects(f.rowRect(target)));
                        changeWhileRunning();
                    }
                });
        for (int step = 0; step < 3; ++step)
            f.postAction(QStringLiteral("scrollMessagesUp"));
        QCOMPARE(f.view->scrolling().anchorMessageId(), target);
        QTRY_VERIFY_WITH_TIMEOUT(changed && !f.view->isScrollAnimating(), kDeadlineMs);
        f.settleFrames();
        QScrollBar* bar = f.view->verticalScrollBar();
        QVERIFY(bar->value() > 0 && bar->value() < bar->maximum());
        const QRect rect = f.rowRect(target);
        const double centre = rect.top() + rect.height() / 2.0;
        const int page = f.view->viewport()->height();
        QVERIFY2(std::abs(centre - page / 2.0) <= 1,
                 qPrintable(QStringLiteral("centre at %1 of %2").arg(centre).arg(page)));
    }

    // A resize, a change of the text size and of the keywords keep the reader's place: the
    // message at the top stays there (with as much of it above the view as the row still
    // has), and at the bottom with auto-scroll on the list stays at the bottom.
    void sizingChangesKeepTheReadersPlace_data() {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("atBottom");
        for (const char* change : {"width", "height", "a bar", "font size", "keywords"}) {
            QTest::addRow("%s, read from the middle", change)
                << QString::fromLatin1(change) << false;
            QTest::addRow("%s, at the bottom", change) << QString::fromLatin1(change) << true;
        }
    }
    void sizingChangesKeepTheReadersPlace() {
        QFETCH(QString, change);
        QFETCH(bool, atBottom);
        ListFixture f;
        const Channel stage = f.addChannel(QStringLiteral("Stage"));
        f.fillWith(10000, stage.id, [](int i) {
            if (i % 50 == 7)
                return QStringLiteral("long words ").repeated(200);
            return scriptText(QStringLiteral("mixed"), i % 97 == 13 ? i + 1 : i);
        });
        f.settleAtTheNewest();
        QScrollBar* bar = f.view->verticalScrollBar();
        if (!atBottom) {
            bar->setValue(bar->maximum() / 2);
            f.settleFrames();
        }
        const std::pair<QUuid, int> before = f.topRow();
        QVERIFY(!before.first.isNull());

        // A row that became shorter than the part of it that was above the view keeps as much
        // as it has.
        int offset = before.second;
        const auto verifyPlaceKept = [&](const char* step) {
            f.settleFrames();
            if (atBottom) {
                QVERIFY2(bar->value() == bar->maximum(), step);
                const QRect last = f.rowRect(f.services->messages().messages().last().id);
                QVERIFY2(last.top() + last.height() == f.view->viewport()->height(), step);
                return;
            }
            const std::pair<QUuid, int> now = f.topRow();
            QVERIFY2(now.first == before.first, step);
            offset = std::min(offset, f.rowRect(now.first).height() - 1);
            QVERIFY2(now.second == offset, step);
        };
        if (change == QLatin1String("width")) {
            f.view->resize(300, 600);
            verifyPlaceKept("narrow");
            f.view->resize(900, 600);
            verifyPlaceKept("wide");
            f.view->resize(480, 600);
            verifyPlaceKept("back");
        } else if (change == QLatin1String("height")) {
            f.view->resize(480, 400);
            verifyPlaceKept("lower");
            f.view->resize(480, 900);
            verifyPlaceKept("higher");
            f.view->resize(480, 599);
            verifyPlaceKept("one pixel less");
            f.view->resize(300, 500);
            verifyPlaceKept("narrower and lower");
        } else if (change == QLatin1String("a bar")) {
            // A bar above the list in its window takes height and gives it back.
            QWidget window;
            auto* layout = new QVBoxLayout(&window);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->setSpacing(0);
            auto* bar = new QWidget(&window);
            bar->setFixedHeight(120);
            bar->hide();
            layout->addWidget(bar);
            layout->addWidget(f.view.get());
            window.resize(480, 600);
            window.show();
            QTRY_VERIFY_WITH_TIMEOUT(f.view->isVisible(), kDeadlineMs);
            f.settleFrames();
            verifyPlaceKept("in the window");
            bar->show();
            QTRY_VERIFY_WITH_TIMEOUT(f.view->height() == 480, kDeadlineMs);
            verifyPlaceKept("bar shown");
            bar->hide();
            QTRY_VERIFY_WITH_TIMEOUT(f.view->height() == 600, kDeadlineMs);
            verifyPlaceKept("bar hidden");
            // The fixture deletes the view.
            f.view->setParent(nullptr);
        } else if (change == QLatin1String("font size")) {
            f.view->setFontSize(24);
            verifyPlaceKept("larger");
            f.view->setFontSize(ChatMessagesView::kDefaultFontSize);
            verifyPlaceKept("back");
        } else {
            Keyword keyword;
            keyword.id = QUuid::createUuid();
            keyword.text = QStringLiteral("stand");
            keyword.replacement = QStringLiteral("stand by and wait for the call, all of you");
            keyword.colorHighlightEnabled = true;
            f.services->keywordManager().addKeyword(keyword);
            verifyPlaceKept("added");
            f.services->keywordManager().deleteKeyword(keyword.id);
            verifyPlaceKept("removed");
        }
    }

    // A change of width, text size or keywords, or the deletion of the channel that holds the
    // messages, measures the rows in view, not every row: the heights asked for do not grow
    // with the transcript.
    void sizingChangesMeasureOnlyTheShownRows_data() {
        QTest::addColumn<QString>("change");
        for (const char* change : {"width", "font size", "keywords", "channel deleted"})
            QTest::newRow(change) << QString::fromLatin1(change);
    }
    void sizingChangesMeasureOnlyTheShownRows() {
        QFETCH(QString, change);
        const quint64 few = heightsAskedBySizingChange(1000, change);
        if (QTest::currentTestFailed())
            return;
        const quint64 many = heightsAskedBySizingChange(50000, change);
        if (QTest::currentTestFailed())
            return;
        QVERIFY2(many > 0 && many <= few + 20 && many < 500,
                 qPrintable(QStringLiteral("%1 heights asked after 1,000 rows, %2 after 50,000")
                                .arg(few)
                                .arg(many)));
    }

    // The list has no current row: the keys move the view from what is shown, a click sets
    // nothing for them to start from, and copying copies nothing.
    void keysMoveTheViewFromWhatIsShown() {
        ListFixture f;
        const Channel stage = f.addChannel(QStringLiteral("Stage"));
        f.view->setAutoScrollEnabled(false);
        f.fillWith(300, stage.id, [](int i) { return scriptText(QStringLiteral("mixed"), i); });
        QScrollBar* bar = f.view->verticalScrollBar();
        QTRY_VERIFY_WITH_TIMEOUT(bar->maximum() > 0, kDeadlineMs);
        f.view->setFocus();
        const int page = f.view->viewport()->height();
        const auto topIndex = [&] { return f.view->indexAt(QPoint(1, 0)).row(); };

        QTest::keyClick(f.view.get(), Qt::Key_Home);
        QTest::keyClick(f.view.get(), Qt::Key_PageDown);
        QCOMPARE(bar->value(), page);
        QTest::keyClick(f.view.get(), Qt::Key_PageDown);
        QCOMPARE(bar->value(), 2 * page);
        QTest::keyClick(f.view.get(), Qt::Key_PageUp);
        QCOMPARE(bar->value(), page);

        QTest::keyClick(f.view.get(), Qt::Key_Home);
        QTest::keyClick(f.view.get(), Qt::Key_Down);
        QCOMPARE(topIndex(), 1);
        QCOMPARE(f.view->visualRect(f.view->model()->index(1, 0)).top(), 0);

        // A click in the middle of the list leaves the keys to what is shown.
        const int shown = 150;
        f.view->scrollTo(f.view->model()->index(shown, 0), QAbstractItemView::PositionAtTop);
        f.settleFrames();
        QCOMPARE(topIndex(), shown);
        QTest::mouseClick(f.view->viewport(), Qt::LeftButton, {},
                          f.view->viewport()->rect().center());
        QVERIFY(!f.view->currentIndex().isValid());
        for (int i = 0; i < 3; ++i)
            QTest::keyClick(f.view.get(), Qt::Key_Up);
        for (int i = 0; i < 6; ++i)
            QTest::keyClick(f.view.get(), Qt::Key_Down);
        QCOMPARE(topIndex(), shown + 3);
        QCOMPARE(f.view->visualRect(f.view->model()->index(shown + 3, 0)).top(), 0);

        QGuiApplication::clipboard()->setText(QStringLiteral("kept"));
        QTest::keySequence(f.view.get(), QKeySequence::Copy);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("kept"));
        QVERIFY(!f.view->currentIndex().isValid());

        QTest::keyClick(f.view.get(), Qt::Key_End);
        QCOMPARE(bar->value(), bar->maximum());
        QTest::keyClick(f.view.get(), Qt::Key_End);
        QCOMPARE(bar->value(), bar->maximum());
    }

    // End over rows not yet measured (Chinese rows are taller than their estimate) lands the
    // newest message at the bottom edge once the frames it brings are drawn, however far the
    // list was from its end.
    void endLandsTheNewestAtTheBottomEdge_data() {
        QTest::addColumn<int>("rows");
        QTest::addColumn<QString>("script");
        QTest::addColumn<QString>("start");
        for (const int rows : {300, 5000})
            for (const char* script : {"chinese", "mixed"})
                for (const char* start : {"top", "middle"})
                    QTest::addRow("%d %s from the %s", rows, script, start)
                        << rows << QString::fromLatin1(script) << QString::fromLatin1(start);
    }
    void endLandsTheNewestAtTheBottomEdge() {
        QFETCH(int, rows);
        QFETCH(QString, script);
        QFETCH(QString, start);
        ListFixture f;
        const Channel stage = f.addChannel(QStringLiteral("Stage"));
        f.view->setAutoScrollEnabled(false);
        f.fillWith(rows, stage.id, [&](int i) { return scriptText(script, i); });
        QScrollBar* bar = f.view->verticalScrollBar();
        QTRY_VERIFY_WITH_TIMEOUT(bar->maximum() > 0, kDeadlineMs);
        if (start == QLatin1String("middle"))
            bar->setValue(bar->maximum() / 2);
        f.settleFrames();
        const QModelIndex newest = f.view->model()->index(rows - 1, 0);
        const int estimated = f.view->visualRect(newest).height();
        f.view->setFocus();
        QTest::keyClick(f.view.get(), Qt::Key_End);
        f.settleFrames();
        const QRect rect = f.view->visualRect(newest);
        QVERIFY2(rect.height() != estimated || script == QLatin1String("mixed"),
                 "the newest row was measured before End");
        QCOMPARE(bar->value(), bar->maximum());
        QCOMPARE(rect.top() + rect.height(), f.view->viewport()->height());
    }

    // A row measured anew where the reader looks moves nothing the reader sees: after a wheel
    // scroll up into rows placed by their estimates, the row cut by the top edge grows, and
    // the first row that starts inside the view stays where it was drawn.
    void aRowMeasuredAtTheTopMovesNothingShown_data() {
        QTest::addColumn<int>("notches");
        for (const int notches : {1, 2, 3, 5})
            QTest::addRow("%d notches", notches) << notches;
    }
    void aRowMeasuredAtTheTopMovesNothingShown() {
        QFETCH(int, notches);
        ListFixture f;
        const Channel stage = f.addChannel(QStringLiteral("Stage"));
        f.view->setAutoScrollEnabled(false);
        f.fillWith(300, stage.id, [](int i) { return scriptText(QStringLiteral("chinese"), i); });
        QScrollBar* bar = f.view->verticalScrollBar();
        QTRY_VERIFY_WITH_TIMEOUT(bar->maximum() > 0, kDeadlineMs);
        bar->setValue(bar->maximum() / 2);
        f.settleFrames();
        // A row's top at the top edge: the rows above it are placed by their estimates.
        QTest::keyClick(f.view.get(), Qt::Key_Up);
        f.settleFrames();
        QCOMPARE(f.view->visualRect(f.view->indexAt(QPoint(1, 0))).top(), 0);
        const QPoint inside = f.view->viewport()->rect().center();
        QWheelEvent wheel(inside, f.view->viewport()->mapToGlobal(inside), QPoint(),
                          QPoint(0, 120 * notches), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                          false);
        QCoreApplication::sendEvent(f.view->viewport(), &wheel);
        // What the wheel brought: the row cut by the top edge, placed by its estimate, and the
        // first row starting inside the view.
        const QModelIndex cut = f.view->indexAt(QPoint(1, 0));
        const QRect cutBefore = f.view->visualRect(cut);
        QVERIFY(cutBefore.top() < 0);
        const QModelIndex held = f.view->model()->index(cut.row() + 1, 0);
        const int heldTop = f.view->visualRect(held).top();
        QVERIFY(heldTop > 0 && heldTop < f.view->viewport()->height());
        f.settleFrames();
        QVERIFY2(f.view->visualRect(cut).height() != cutBefore.height(),
                 "the cut row was measured before it was drawn");
        QCOMPARE(f.view->visualRect(held).top(), heldTop);
        QCOMPARE(f.view->visualRect(cut).bottom(), heldTop - 1);
    }

    // Every row drawn is placed at its measured height, whatever rows around it were placed
    // by: after a layout that places every row anew, rows measured before are placed at the
    // typical height; a wheel scroll down into them draws each at its own height, with no
    // cut rows and no gaps, also when the last row drawn was placed right.
    void shownRowsArePlacedAtTheirMeasure_data() {
        QTest::addColumn<int>("notches");
        for (const int notches : {1, 3, 10, 30})
            QTest::addRow("%d notches", notches) << notches;
    }
    void shownRowsArePlacedAtTheirMeasure() {
        QFETCH(int, notches);
        constexpr int kOld = 400;
        const int rows = kOld + ChatMessagesView::kEstimatedRows;
        ListFixture f;
        const Channel stage = f.addChannel(QStringLiteral("Stage"));
        f.view->setAutoScrollEnabled(false);
        // The oldest rows: short Latin ones and now and then a Chinese one; the newest (which
        // give the typical height) all short Latin ones.
        f.fillWith(rows, stage.id, [](int i) {
            return i < kOld && i % 7 == 3 ? scriptText(QStringLiteral("chinese"), i)
                                          : scriptText(QStringLiteral("latin"), i);
        });
        QScrollBar* bar = f.view->verticalScrollBar();
        QTRY_VERIFY_WITH_TIMEOUT(bar->maximum() > 0, kDeadlineMs);
        // Read through the oldest rows: each is measured.
        f.view->setFocus();
        QTest::keyClick(f.view.get(), Qt::Key_Home);
        const int page = f.view->viewport()->height();
        while (f.view->indexAt(QPoint(1, page - 1)).row() < kOld) {
            QTest::keyClick(f.view.get(), Qt::Key_PageDown);
            f.settleFrames();
        }
        QTest::keyClick(f.view.get(), Qt::Key_Home);
        f.settleFrames();
        // The rows are moved (in place): every row is placed anew.
        emit f.model->layoutAboutToBeChanged();
        emit f.model->layoutChanged();
        f.settleFrames();
        const auto misplaced = [&] {
            QStringList found;
            const MessageBubbleDelegate& delegate = f.view->bubbleDelegate();
            const int width = f.view->viewport()->width();
            for (int y = 0; y < page;) {
                const QModelIndex index = f.view->indexAt(QPoint(1, y));
                if (!index.isValid())
                    break;
                const QRect rect = f.view->visualRect(index);
                const int known = delegate.knownHeight(index, width);
                if (known != rect.height())
                    found << QStringLiteral("row %1 placed %2, measured %3")
                                 .arg(index.row())
                                 .arg(rect.height())
                                 .arg(known);
                y = rect.bottom() + 1;
            }
            return found.join(QStringLiteral("; "));
        };
        QCOMPARE(misplaced(), QString());
        const QPoint inside = f.view->viewport()->rect().center();
        QWheelEvent wheel(inside, f.view->viewport()->mapToGlobal(inside), QPoint(),
                          QPoint(0, -120 * notches), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(f.view->viewport(), &wheel);
        f.settleFrames();
        QVERIFY(bar->value() > 0);
        QCOMPARE(misplaced(), QString());
    }

    // The row the keys brought into view carries the focus mark while the list has the
    // focus, in the light scheme as in the dark one: a ring along its edge that stands out at
    // least 3:1 from what lies behind it. Other rows and the list without the focus have none.
    void theKeyRowCarriesTheFocusMark_data() {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void theKeyRowCarriesTheFocusMark() {
        QFETCH(bool, dark);
        ListFixture f;
        f.view->setPalette(dark ? AppearancePalette::dark() : AppearancePalette::light());
        f.fillStageAndFocus(60);
        QTRY_VERIFY_WITH_TIMEOUT(f.view->hasFocus(), kDeadlineMs);
        QTest::keyClick(f.view.get(), Qt::Key_Home);
        QTest::keyClick(f.view.get(), Qt::Key_Down);
        f.settleFrames();
        const QModelIndex marked = f.view->model()->index(1, 0);
        const QModelIndex other = f.view->model()->index(2, 0);
        QCOMPARE(f.view->keyRow(), marked);
        QCOMPARE(f.view->visualRect(marked).top(), 0);
        const QPalette& palette = f.view->palette();
        const QColor background = palette.color(dark ? QPalette::Window : QPalette::Base);
        // The ring's left side, halfway down the row, and the row's fill just inside it.
        const auto edgeOf = [&](const QImage& image, const QModelIndex& index) {
            const QRect rect = f.view->visualRect(index);
            const int y = (rect.top() + rect.bottom()) / 2;
            return std::pair(QColor(image.pixel(1, y)), QColor(image.pixel(6, y)));
        };
        const QImage focused = f.view->viewport()->grab().toImage();
        const auto [ring, fill] = edgeOf(focused, marked);
        QVERIFY2(contrastRatio(ring, background) >= 3,
                 qPrintable(QStringLiteral("%1 on %2").arg(ring.name(), background.name())));
        QVERIFY2(contrastRatio(ring, fill) >= 3,
                 qPrintable(QStringLiteral("%1 on %2").arg(ring.name(), fill.name())));
        const auto [plain, plainFill] = edgeOf(focused, other);
        QVERIFY2(contrastRatio(plain, plainFill) < 1.5, qPrintable(plain.name()));

        f.view->clearFocus();
        f.settleFrames();
        const QImage unfocused = f.view->viewport()->grab().toImage();
        const auto [gone, goneFill] = edgeOf(unfocused, marked);
        QVERIFY2(contrastRatio(gone, goneFill) < 1.5, qPrintable(gone.name()));
    }

    void relativeTimesRepaintOnlyWhileShown() {
        ListFixture f;
        const int before = f.rig.clock.activeTimers();
        BubbleContent::kTimestampRelative.write(f.services->settings(), true);
        QCOMPARE(f.rig.clock.activeTimers(), before + 1);
        BubbleContent::kTimestampRelative.write(f.services->settings(), false);
        QCOMPARE(f.rig.clock.activeTimers(), before);
    }

    // A detection while the sheet is open measures the new row's text, whatever the number
    // of rows before it: the list lays every row out again, from heights measured once.
    void missedKeywordsSheetMeasuresEachTextOnce() {
        QList<quint64> perDetection;
        for (const int records : {1000, 10000}) {
            ListFixture f;
            KeywordManager& keywords = f.services->keywordManager();
            const Keyword cue = addCue(keywords);
            for (int i = 0; i < records; ++i)
                keywords.recordMissedKeyword(cue.id, cue.text,
                                             QStringLiteral("cue number %1 of the show").arg(i));
            OpenMissedKeywords open(f);
            MissedKeywordsDialog& sheet = open.sheet;
            QTRY_VERIFY_WITH_TIMEOUT(sheet.isVisible(), kDeadlineMs);
            QVERIFY(!sheet.grab().isNull());
            QVERIFY(sheet.delegate().measurements() >= quint64(records));

            const quint64 before = sheet.delegate().measurements();
            keywords.recordMissedKeyword(cue.id, cue.text, QStringLiteral("one more cue"));
            QCOMPARE(sheet.list()->model()->rowCount(), records + 1);
            QVERIFY(!sheet.grab().isNull());
            sheet.list()->scrollToBottom();
            QVERIFY(!sheet.grab().isNull());
            perDetection << sheet.delegate().measurements() - before;
        }
        QCOMPARE(perDetection.first(), 1u);
        QCOMPARE(perDetection.last(), perDetection.first());
    }

    void missedKeywordsSheetClearsAndStaysOpen() {
        ListFixture f;
        KeywordManager& keywords = f.services->keywordManager();
        const Keyword cue = addCue(keywords);
        keywords.recordMissedKeyword(cue.id, cue.text, QStringLiteral("cue one"));
        keywords.recordMissedKeyword(cue.id, cue.text, QStringLiteral("cue <b>two</b>"));

        OpenMissedKeywords open(f);
        MissedKeywordsDialog& sheet = open.sheet;
        QTRY_VERIFY_WITH_TIMEOUT(sheet.isVisible(), kDeadlineMs);
        QCOMPARE(sheet.size(), QSize(500, 400));
        QCOMPARE(sheet.list()->model()->rowCount(), 2);
        QVERIFY(!sheet.grab().isNull());

        auto* clear = sheet.findChild<QPushButton*>(QStringLiteral("missedKeywordsClear"));
        auto* close = sheet.findChild<QPushButton*>(QStringLiteral("missedKeywordsClose"));
        QVERIFY(clear && close);
        QCOMPARE(clear->accessibleName(), QStringLiteral("清除"));
        QCOMPARE(close->accessibleName(), QStringLiteral("关闭"));
        QTest::mouseClick(clear, Qt::LeftButton);
        QCOMPARE(sheet.list()->model()->rowCount(), 0);
        QVERIFY(keywords.missedKeywords().isEmpty());
        QVERIFY(sheet.isVisible());

        QTest::mouseClick(close, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!sheet.isVisible(), kDeadlineMs);
        QCOMPARE(keywords.keywords().size(), 1);
    }
};

QTEST_MAIN(TestChatMessagesView)
#include "tst_chat_messages_view.moc"
