// The settings window's four card lists (channels, groups, keywords, automation rules) up to
// their bounds, offscreen in a shown window: cards are made for what is in view only, follow
// their records through changes, and keep what a column of widgets gave (the reader's place,
// Tab order, names for assistive technology, the language, resizing). What a change costs is
// read from the list's counters (cards made, cards whose content changed), so nothing here
// depends on the machine's speed.
#include <QtGui/private/qguiapplication_p.h>
#include <QtGui/qpa/qplatformaccessibility.h>
#include <QtGui/qpa/qplatformintegration.h>
#include <qpa/qwindowsysteminterface.h>

#include <QAccessible>
#include <QApplication>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <memory>
#include <optional>

#include "automation/automation_manager.h"
#include "automation/ui/automation_page.h"
#include "automation/ui/rule_card.h"
#include "fake_alert_presenter.h"
#include "fake_audio_hardware.h"
#include "fake_clock.h"
#include "fake_midi_backend.h"
#include "fake_service_registry.h"
#include "fake_speech_service.h"
#include "management/channel_editor_state.h"
#include "management/ui/channel_card.h"
#include "management/ui/channels_page.h"
#include "management/ui/group_card_view.h"
#include "management/ui/keyword_card_view.h"
#include "management/ui/keyword_management_view.h"
#include "model/channel_manager.h"
#include "model/keyword_manager.h"
#include "model/language_manager.h"
#include "platform/notification_center.h"
#include "platform/settings_store.h"
#include "settings_test_folder.h"
#include "widgets/card_list_accessible.h"
#include "widgets/card_list_view.h"
#include "widgets/symbol_icons.h"
#include "widgets/toggle_switch.h"

namespace {

enum class Kind { channels, groups, keywords, rules };

const char* nameOf(Kind kind) {
    switch (kind) {
        case Kind::channels:
            return "channels";
        case Kind::groups:
            return "groups";
        case Kind::keywords:
            return "keywords";
        case Kind::rules:
            return "rules";
    }
    return "";
}

constexpr Kind kKinds[] = {Kind::channels, Kind::groups, Kind::keywords, Kind::rules};
// The bound of each list: ChannelManager::kMaxChannels, kMaxGroups, KeywordManager::kMaxKeywords
// and AutomationManager::kMaxRules are all 10,000.
constexpr int kBound = 10000;
// Cards a 600-point view needs, with half a view above and below, and the ones kept aside.
constexpr int kMaxBuilt = 30;
constexpr int kMaxLive = kMaxBuilt + CardListView::kSpareCards;

// A record named `name` (a keyword's text) under a fresh id.
template <typename Record>
Record named(const QString& name) {
    Record record;
    record.id = QUuid::createUuid();
    if constexpr (std::is_same_v<Record, Keyword>)
        record.text = name;
    else
        record.name = name;
    if constexpr (std::is_same_v<Record, AutomationRule>)
        record.triggerPhrase = QStringLiteral("go");
    return record;
}

// "<prefix> 0", "<prefix> 1", …
template <typename Record>
QList<Record> numbered(const QString& prefix, int count) {
    QList<Record> records;
    records.reserve(count);
    for (int i = 0; i < count; ++i)
        records.append(named<Record>(QStringLiteral("%1 %2").arg(prefix).arg(i)));
    return records;
}

// What the lists told assistive technologies while a ScreenReader was on.
struct Announcement {
    QAccessible::Event type = QAccessible::InvalidEvent;
    QObject* object = nullptr;
    int change = -1;  // QAccessibleTableModelChangeEvent::ModelChangeType
    int firstRow = -1;
    int lastRow = -1;
};
QList<Announcement> g_announcements;

void record(QAccessibleEvent* event) {
    Announcement a;
    a.type = event->type();
    a.object = event->object();
    if (event->type() == QAccessible::TableModelChanged) {
        const auto* change = static_cast<QAccessibleTableModelChangeEvent*>(event);
        a.change = change->modelChangeType();
        a.firstRow = change->firstRow();
        a.lastRow = change->lastRow();
    }
    g_announcements << a;
}

// Switches assistive technologies on for its lifetime, the way the desktop's bridge does when
// a screen reader runs (the offscreen platform has no bridge of its own), and records what
// they are told.
struct ScreenReader {
    ScreenReader() {
        g_announcements.clear();
        QAccessible::installUpdateHandler(record);
        setActive(true);
    }
    ~ScreenReader() {
        setActive(false);
        QAccessible::installUpdateHandler(nullptr);
    }
    static void setActive(bool active) {
        QGuiApplicationPrivate::platformIntegration()->accessibility()->setActive(active);
    }
    // The changes of rows told about `list`.
    static QList<Announcement> rowChanges(QObject* list) {
        QList<Announcement> found;
        for (const Announcement& a : std::as_const(g_announcements)) {
            if (a.type == QAccessible::TableModelChanged && a.object == list)
                found << a;
        }
        return found;
    }
};

// One list filled with `count` records named "<kind> <n>", on its page in an 800 × 600 window
// with a button after the page, shown, in English.
class ListRig {
public:
    ListRig(Kind kind, int count, const QString& longText = QString()) : m_kind(kind) {
        languages.setInterfaceLanguage(LanguageManager::InterfaceLanguage::en);
        fill(count, longText);
        auto* layout = new QVBoxLayout(&window);
        QWidget* page = nullptr;
        switch (kind) {
            case Kind::channels:
            case Kind::groups:
                page = channelsPage = new ChannelsPage(
                    {channels, languages, store, hardware, registry, clock, alerts, notifications});
                list = channelsPage->cardList();
                break;
            case Kind::keywords:
                page = keywordsPage =
                    new KeywordManagementView(keywords, store, alerts, notifications);
                list = keywordsPage->cardList();
                break;
            case Kind::rules:
                page = rulesPage =
                    new AutomationPage(automation, &channels, store, notifications, {});
                list = rulesPage->cardList();
                break;
        }
        layout->addWidget(page);
        after = new QPushButton(QStringLiteral("After"));
        layout->addWidget(after);
        window.resize(800, 640);
        window.show();
        if (!QTest::qWaitForWindowExposed(&window, 20000))
            qWarning("the window was not exposed");
        settle();
    }

    // Lets the list handle what its cards posted (their new sizes).
    static void settle() {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }

    int recordKind() const { return m_kind == Kind::channels ? 1 : m_kind == Kind::groups ? 3 : 0; }
    // Runs `visit` on the list of the rig's kind as the store has it.
    template <typename Visit>
    auto visit(Visit visit) const {
        switch (m_kind) {
            case Kind::channels:
                return visit(channels.channels());
            case Kind::groups:
                return visit(channels.groups());
            case Kind::keywords:
                return visit(keywords.keywords());
            case Kind::rules:
                break;
        }
        return visit(automation.rules());
    }

    int count() const {
        return visit([](const auto& records) { return int(records.size()); });
    }
    QUuid idAt(int index) const {
        return visit([index](const auto& records) { return records.at(index).id; });
    }
    QString nameAt(int index) const {
        return visit([index](const auto& records) {
            const auto& record = records.at(index);
            if constexpr (std::is_same_v<std::decay_t<decltype(record)>, Keyword>)
                return record.text;
            else
                return record.name;
        });
    }
    // The row of the record at `index` (on the channels page the headers and, above the
    // groups, the two channels come first).
    int rowOf(int index) const {
        return index + (m_kind == Kind::channels ? 1 : m_kind == Kind::groups ? 4 : 0);
    }
    // The records the list shows (above the groups, the two channels too), and the table row
    // of the record at `index`: headings are not counted.
    int records() const { return count() + (m_kind == Kind::groups ? 2 : 0); }
    int tableRowOf(int index) const { return index + (m_kind == Kind::groups ? 2 : 0); }
    QWidget* cardOf(int index) const { return list->card(recordKind(), idAt(index)); }
    bool isRecordCard(QWidget* card) const {
        const int row = list->rowOfCard(card);
        return row >= 0 && list->rows().at(row).kind == recordKind();
    }
    // The card widgets of the record type that exist, shown or kept aside.
    int liveCards() const {
        switch (m_kind) {
            case Kind::channels:
                return int(window.findChildren<ChannelCard*>().size());
            case Kind::groups:
                return int(window.findChildren<GroupCardView*>().size());
            case Kind::keywords:
                return int(window.findChildren<KeywordCardView*>().size());
            case Kind::rules:
                return int(window.findChildren<RuleCard*>().size());
        }
        return 0;
    }

    void rename(int index, const QString& name) {
        edit([&](auto& records) {
            auto& record = records[index];
            if constexpr (std::is_same_v<std::decay_t<decltype(record)>, Keyword>)
                record.text = name;
            else
                record.name = name;
        });
    }
    void insertFirst(const QString& name) {
        edit([&](auto& list) {
            using Record = std::decay_t<decltype(list.first())>;
            list.prepend(make<Record>(name));
        });
    }
    void removeAt(int index) {
        edit([&](auto& list) { list.removeAt(index); });
    }

    // The card's first and last controls Tab stops at.
    QList<QWidget*> controls(QWidget* card) const {
        if (auto* rule = qobject_cast<RuleCard*>(card))
            return QList<QWidget*>{rule->enableSwitch(), rule->editButton()};
        return {card->findChild<QToolButton*>()};
    }
    QWidget* cardHolding(QWidget* widget) const {
        for (QWidget* card : list->cards()) {
            if (card == widget || card->isAncestorOf(widget))
                return card;
        }
        return nullptr;
    }
    QRect placeOf(QWidget* card) const {
        return QRect(card->mapTo(list->viewport(), QPoint(0, 0)), card->size());
    }
    bool inView(QWidget* card) const { return list->viewport()->rect().contains(placeOf(card)); }
    // The record cards wholly in view, top to bottom.
    QList<QWidget*> cardsInView() const {
        QList<QWidget*> shown;
        for (QWidget* card : list->cards()) {
            if (isRecordCard(card) && inView(card))
                shown.append(card);
        }
        return shown;
    }
    void scrollTo(int value) {
        list->verticalScrollBar()->setValue(value);
        settle();
    }

    SettingsTestFolder folder;
    SettingsStore store{folder.freshPath()};
    FakeClock clock;
    FakeAudioHardware hardware;
    FakeServiceRegistry registry;
    FakeAlertPresenter alerts;
    NotificationCenter notifications;
    ChannelManager channels{store};
    KeywordManager keywords{store};
    LanguageManager languages{store, std::make_shared<FakeSpeechService>()};
    std::shared_ptr<FakeMIDIBackend::World> midi = std::make_shared<FakeMIDIBackend::World>();
    AutomationManager automation{clock, store, std::make_unique<FakeMIDIBackend>(midi)};
    QWidget window;
    ChannelsPage* channelsPage = nullptr;
    KeywordManagementView* keywordsPage = nullptr;
    AutomationPage* rulesPage = nullptr;
    CardListView* list = nullptr;
    QPushButton* after = nullptr;

private:
    void fill(int count, const QString& longText) {
        edit([&](auto& list) {
            using Record = std::decay_t<decltype(list.first())>;
            list.clear();
            list.reserve(count);
            for (int i = 0; i < count; ++i)
                list.append(
                    make<Record>(QStringLiteral("%1 %2").arg(nameOf(m_kind)).arg(i) + longText));
        });
    }

    // Runs `change` on the list of the rig's kind and stores it whole.
    template <typename Change>
    void edit(Change change) {
        bool stored = false;
        switch (m_kind) {
            case Kind::channels: {
                QList<Channel> list = channels.channels();
                change(list);
                stored = channels.setChannels(list);
                break;
            }
            case Kind::groups: {
                if (channels.channels().isEmpty()) {
                    // Every group lists the first channel; the second belongs to none.
                    channels.setChannels({named<Channel>(QStringLiteral("Stage")),
                                          named<Channel>(QStringLiteral("Spare"))});
                }
                QList<Group> list = channels.groups();
                change(list);
                stored = channels.setGroups(list);
                break;
            }
            case Kind::keywords: {
                QList<Keyword> list = keywords.keywords();
                change(list);
                stored = keywords.setKeywords(list);
                break;
            }
            case Kind::rules: {
                QList<AutomationRule> list = automation.rules();
                change(list);
                stored = automation.setRules(list);
                break;
            }
        }
        if (!stored)
            QFAIL("the store refused the list");
    }

    // A record of the rig's lists: a group lists the first channel.
    template <typename Record>
    Record make(const QString& name) const {
        Record record = named<Record>(name);
        if constexpr (std::is_same_v<Record, Group>)
            record.channelIds = {channels.channels().first().id};
        return record;
    }

    Kind m_kind;
};

}  // namespace

class TestSettingsCardLists : public QObject {
    Q_OBJECT

    static void addKinds(const char* suffix = "") {
        for (Kind kind : kKinds)
            QTest::addRow("%s%s", nameOf(kind), suffix) << kind;
    }

private slots:
    void initTestCase() { SymbolIcons::installIconTheme(); }

    // A full list opens with as many cards as a list of 100 and keeps to a view's worth
    // however far it is scrolled; at the end the last record's card stands exactly above the
    // bottom margin, so the list's height is the sum of its cards.
    void cardsAreMadeForTheViewOnly_data() {
        QTest::addColumn<Kind>("kind");
        addKinds();
    }
    void cardsAreMadeForTheViewOnly() {
        QFETCH(Kind, kind);
        quint64 createdAtHundred = 0;
        {
            ListRig small(kind, 100);
            createdAtHundred = small.list->counters().created;
        }
        ListRig rig(kind, kBound);
        QVERIFY2(rig.liveCards() <= kMaxBuilt,
                 qPrintable(QStringLiteral("%1 cards on opening").arg(rig.liveCards())));
        QCOMPARE(rig.list->counters().created, createdAtHundred);
        QVERIFY(!rig.cardsInView().isEmpty());

        QScrollBar* bar = rig.list->verticalScrollBar();
        for (const int value : {bar->maximum() / 3, bar->maximum() / 2, bar->maximum()}) {
            rig.scrollTo(value);
            QVERIFY2(rig.liveCards() <= kMaxLive,
                     qPrintable(QStringLiteral("%1 cards at %2").arg(rig.liveCards()).arg(value)));
            QVERIFY(rig.list->cards().size() <= kMaxBuilt);
        }
        QWidget* last = rig.cardOf(rig.count() - 1);
        QVERIFY(last);
        QVERIFY(last->isVisible());
        QCOMPARE(rig.placeOf(last).bottom() + 1 + 16, rig.list->viewport()->height());
        QCOMPARE(bar->value(), bar->maximum());
    }

    // The wheel over a card scrolls the whole list.
    void theWheelOverACardScrollsTheList() {
        ListRig rig(Kind::keywords, 1000);
        QWidget* text =
            rig.cardsInView().first()->findChild<QLabel*>(QStringLiteral("keywordText"));
        // As the platform delivers it: to the widget under the pointer, then up its parents.
        const QPointF at = text->mapTo(&rig.window, text->rect().center());
        QWindowSystemInterface::handleWheelEvent(
            rig.window.windowHandle(), at, rig.window.mapToGlobal(at), QPoint(), QPoint(0, -120));
        QTRY_VERIFY_WITH_TIMEOUT(rig.list->verticalScrollBar()->value() > 0, 20000);
    }

    // A change to one record changes its card only, and only when it is built; the other
    // cards stay the same widgets showing the same records, and no card is made.
    void aChangeTouchesOnlyTheCardItChanges_data() {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("shown");
        for (const int count : {100, kBound}) {
            for (Kind kind : kKinds) {
                QTest::addRow("%s, %d, in view", nameOf(kind), count) << kind << count << true;
                QTest::addRow("%s, %d, far off", nameOf(kind), count) << kind << count << false;
            }
        }
    }
    void aChangeTouchesOnlyTheCardItChanges() {
        QFETCH(Kind, kind);
        QFETCH(int, count);
        QFETCH(bool, shown);
        ListRig rig(kind, count);
        const int index = shown ? 2 : count - 2;
        QCOMPARE(rig.cardOf(index) != nullptr, shown);
        QList<QPointer<QWidget>> cards;
        QStringList names;
        for (QWidget* card : rig.list->cards()) {
            cards.append(card);
            names.append(card->accessibleName());
        }
        const CardListView::Counters before = rig.list->counters();

        rig.rename(index, QStringLiteral("Renamed"));
        ListRig::settle();
        const CardListView::Counters after = rig.list->counters();
        QCOMPARE(after.created, before.created);
        QCOMPARE(after.updated - before.updated, quint64(shown ? 1 : 0));
        for (qsizetype i = 0; i < cards.size(); ++i) {
            QVERIFY(cards.at(i));
            if (cards.at(i) == rig.cardOf(index))
                QCOMPARE(cards.at(i)->accessibleName(), QStringLiteral("Renamed"));
            else
                QCOMPARE(cards.at(i)->accessibleName(), names.at(i));
        }
    }

    // A channel that no group lists changes no group card; one they list changes each
    // group card that shows it as a chip.
    void aChannelChangesTheGroupCardsThatShowIt() {
        ListRig rig(Kind::groups, kBound);
        const QList<QWidget*> shownCards = rig.list->cards();
        const int groupCards = int(std::count_if(shownCards.cbegin(), shownCards.cend(),
                                                 [&](QWidget* c) { return rig.isRecordCard(c); }));
        QVERIFY(groupCards > 0);
        const QList<QWidget*> built = rig.list->cards();
        const QList<QPointer<QWidget>> before(built.cbegin(), built.cend());
        CardListView::Counters counted = rig.list->counters();
        Channel spare = rig.channels.channels().at(1);
        spare.name = QStringLiteral("Spare renamed");
        rig.channels.updateChannel(spare);
        ListRig::settle();
        QCOMPARE(rig.list->counters().updated - counted.updated, quint64(1));  // its own card
        QCOMPARE(rig.list->counters().created, counted.created);
        for (const QPointer<QWidget>& card : before)
            QVERIFY(card);

        counted = rig.list->counters();
        Channel stage = rig.channels.channels().at(0);
        stage.name = QStringLiteral("Stage renamed");
        rig.channels.updateChannel(stage);
        ListRig::settle();
        QCOMPARE(rig.list->counters().updated - counted.updated, quint64(groupCards + 1));
        auto* chip = rig.cardOf(0)->findChild<QWidget*>(QStringLiteral("groupMemberChip"));
        QVERIFY(chip);
        QCOMPARE(chip->accessibleName(), QStringLiteral("Stage renamed"));
    }

    // A group listing every channel there may be shows the chips its width holds, not one
    // per member.
    void aGroupOfManyMembersMakesTheChipsItsWidthShows() {
        ListRig rig(Kind::groups, 1);
        const QList<Channel> channels = numbered<Channel>(QStringLiteral("Member"), kBound);
        QVERIFY(rig.channels.setChannels(channels));
        Group group = rig.channels.groups().first();
        group.channelIds.clear();
        for (const Channel& channel : channels)
            group.channelIds.append(channel.id);
        QVERIFY(!rig.channels.updateGroup(group));
        ListRig::settle();
        QWidget* card = rig.list->scrollToRow(int(rig.list->rows().size()) - 1);
        ListRig::settle();
        QCOMPARE(rig.list->card(3, group.id), card);
        QVERIFY(card);
        const QList<QWidget*> chips =
            card->findChildren<QWidget*>(QStringLiteral("groupMemberChip"));
        QVERIFY2(chips.size() >= 3 && chips.size() <= 40,
                 qPrintable(QStringLiteral("%1 chips").arg(chips.size())));
        QCOMPARE(chips.first()->accessibleName(), QStringLiteral("Member 0"));
        QCOMPARE(chips.last()->accessibleName(), QStringLiteral("Member %1").arg(chips.size() - 1));
        // The last chip starts within the card's member row; nothing after it would show.
        QVERIFY(chips.last()->x() < chips.last()->parentWidget()->width());
    }

    // The card in view and the control holding the focus keep their place on screen and the
    // focus through a record added above, one removed above and one changed far off.
    void theReadersPlaceSurvivesChangesElsewhere_data() {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("change");
        for (Kind kind : kKinds) {
            for (const char* change : {"added first", "removed above", "changed far off"})
                QTest::addRow("%s, %s", nameOf(kind), change)
                    << kind << QString::fromLatin1(change);
        }
    }
    void theReadersPlaceSurvivesChangesElsewhere() {
        QFETCH(Kind, kind);
        QFETCH(QString, change);
        ListRig rig(kind, kBound - 1);  // room for one more
        rig.window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&rig.window, 20000));
        rig.scrollTo(rig.list->verticalScrollBar()->maximum() / 2);
        const QList<QWidget*> shown = rig.cardsInView();
        QVERIFY(shown.size() >= 3);
        QWidget* card = shown.at(2);
        const QUuid id = rig.list->rows().at(rig.list->rowOfCard(card)).id;
        QWidget* control = rig.controls(card).last();
        control->setFocus(Qt::OtherFocusReason);
        QCOMPARE(QApplication::focusWidget(), control);
        const QRect place = rig.placeOf(card);
        const int value = rig.list->verticalScrollBar()->value();

        const int count = rig.count();
        if (change == QLatin1String("added first"))
            rig.insertFirst(QStringLiteral("New"));
        else if (change == QLatin1String("removed above"))
            rig.removeAt(rig.list->rowOfCard(shown.first()) - rig.rowOf(0) - 1);
        else
            rig.rename(rig.count() - 1, QStringLiteral("Renamed"));
        ListRig::settle();

        QCOMPARE(rig.count(), count + (change == QLatin1String("added first")) -
                                  (change == QLatin1String("removed above")));
        QCOMPARE(rig.list->card(rig.recordKind(), id), card);
        QCOMPARE(rig.placeOf(card), place);
        QCOMPARE(QApplication::focusWidget(), control);
        if (change == QLatin1String("changed far off"))
            QCOMPARE(rig.list->verticalScrollBar()->value(), value);
    }

    // Tab goes down the cards' controls row by row, far past the cards there were, each
    // focused card brought into view; Shift+Tab goes back up the same way. Before the first
    // row is the list itself, after the last the widget after the list.
    void tabWalksTheRowsAndBringsEachCardIntoView_data() {
        QTest::addColumn<Kind>("kind");
        addKinds();
    }
    void tabWalksTheRowsAndBringsEachCardIntoView() {
        QFETCH(Kind, kind);
        ListRig rig(kind, kBound);
        rig.window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&rig.window, 20000));
        rig.list->setFocus(Qt::TabFocusReason);
        const auto step = [&](bool forward) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab,
                            forward ? Qt::NoModifier : Qt::ShiftModifier);
            QWidget* focus = QApplication::focusWidget();
            QWidget* card = rig.cardHolding(focus);
            return std::pair<int, int>(card ? rig.list->rowOfCard(card) : -1,
                                       card ? int(rig.controls(card).indexOf(focus)) : -1);
        };
        const int steps = 3 * kMaxBuilt;
        QList<std::pair<int, int>> visited;
        for (int i = 0; i < steps; ++i) {
            const auto place = step(true);
            QVERIFY2(place.first >= 0 && place.second >= 0, qPrintable(QString::number(i)));
            QVERIFY(rig.inView(rig.list->cardAt(place.first)));
            if (!visited.isEmpty()) {
                const auto [row, control] = visited.last();
                // The next control of the card, or the next row's first (past a header).
                const std::pair<int, int> nextControl(row, control + 1);
                QVERIFY2(place == nextControl ||
                             (place.second == 0 && place.first > row && place.first <= row + 2),
                         qPrintable(QStringLiteral("%1.%2 after %3.%4")
                                        .arg(place.first)
                                        .arg(place.second)
                                        .arg(row)
                                        .arg(control)));
            }
            visited.append(place);
        }
        QVERIFY(visited.last().first > kMaxBuilt);
        for (int i = steps - 2; i >= 0; --i) {
            const auto place = step(false);
            QCOMPARE(place, visited.at(i));
            QVERIFY(rig.inView(rig.list->cardAt(place.first)));
        }
        // Back past the first row: the list itself.
        for (int i = 0; i < 4 && QApplication::focusWidget() != rig.list; ++i)
            step(false);
        QCOMPARE(QApplication::focusWidget(), rig.list);

        // On from the last row's last control: the widget after the list.
        rig.scrollTo(rig.list->verticalScrollBar()->maximum());
        rig.controls(rig.cardOf(rig.count() - 1)).last()->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), rig.after);
    }

    // Assistive technology reads the cards in view in row order, and every control on them
    // has a name, after the list was scrolled as when it opened.
    void shownCardsReadInRowOrderWithNamedControls_data() {
        QTest::addColumn<Kind>("kind");
        addKinds();
    }
    void shownCardsReadInRowOrderWithNamedControls() {
        QFETCH(Kind, kind);
        ListRig rig(kind, kBound);
        for (const int value : {0, rig.list->verticalScrollBar()->maximum() / 2, 0}) {
            rig.scrollTo(value);
            QAccessibleInterface* viewport =
                QAccessible::queryAccessibleInterface(rig.list->viewport());
            QVERIFY(viewport);
            QList<QWidget*> read;
            for (int i = 0; i < viewport->childCount(); ++i) {
                QAccessibleInterface* child = viewport->child(i);
                if (!child->state().invisible)
                    read.append(qobject_cast<QWidget*>(child->object()));
            }
            QCOMPARE(read, rig.list->cards());
            for (QWidget* card : rig.cardsInView()) {
                QVERIFY(!card->accessibleName().isEmpty());
                for (QWidget* control : rig.controls(card)) {
                    QAccessibleInterface* named = QAccessible::queryAccessibleInterface(control);
                    QVERIFY(named);
                    QVERIFY(!named->text(QAccessible::Name).isEmpty());
                }
            }
        }
    }

    // The interface language relabels the cards in view at once.
    void theLanguageRelabelsShownCardsAtOnce_data() {
        QTest::addColumn<Kind>("kind");
        addKinds();
    }
    void theLanguageRelabelsShownCardsAtOnce() {
        QFETCH(Kind, kind);
        ListRig rig(kind, kBound);
        rig.scrollTo(rig.list->verticalScrollBar()->maximum() / 2);
        rig.languages.setInterfaceLanguage(LanguageManager::InterfaceLanguage::zh);
        const QList<QWidget*> shown = rig.cardsInView();
        QVERIFY(!shown.isEmpty());
        for (QWidget* card : shown) {
            const QString edit = rig.controls(card).last()->accessibleName();
            QVERIFY2(edit.startsWith(QStringLiteral("编辑")), qPrintable(edit));
        }
        if (kind == Kind::groups) {
            rig.scrollTo(0);
            auto* header = rig.list->findChild<QLabel*>(QStringLiteral("groupsHeader"));
            QVERIFY(header && header->isVisible());
            QCOMPARE(header->text(), QStringLiteral("组"));
        }
    }

    // A narrower window lays the cards out again: texts that wrap make their cards taller,
    // and the cards stand one under the other, 12 apart, to the end of the list.
    void resizingLaysTheCardsOutAgain_data() {
        QTest::addColumn<Kind>("kind");
        addKinds();
    }
    void resizingLaysTheCardsOutAgain() {
        QFETCH(Kind, kind);
        ListRig rig(kind, 1000,
                    kind == Kind::rules ? QStringLiteral(" wraps on a narrow card").repeated(4)
                                        : QString());
        QWidget* first = rig.cardsInView().first();
        const int wide = first->height();
        rig.window.resize(420, 640);
        ListRig::settle();
        if (kind == Kind::rules)
            QVERIFY2(first->height() > wide,
                     qPrintable(QStringLiteral("%1 then %2").arg(wide).arg(first->height())));
        const auto standInOrder = [&] {
            const QList<QWidget*> cards = rig.list->cards();
            for (qsizetype i = 1; i < cards.size(); ++i) {
                const QRect above = rig.placeOf(cards.at(i - 1));
                const QRect below = rig.placeOf(cards.at(i));
                if (above.bottom() < 0 || below.top() > rig.list->viewport()->height())
                    continue;
                if (below.top() != above.bottom() + 1 + 12)
                    return false;
                if (below.width() != rig.list->viewport()->width() - 32)
                    return false;
            }
            return true;
        };
        QVERIFY(standInOrder());
        rig.scrollTo(rig.list->verticalScrollBar()->maximum());
        QVERIFY(standInOrder());
        QCOMPARE(rig.placeOf(rig.cardOf(rig.count() - 1)).bottom() + 1 + 16,
                 rig.list->viewport()->height());
    }

    // After scrolling and after changes, a card's edit button edits the record it shows, and
    // a menu opened on a card duplicates and deletes the record the card showed when it
    // opened, even after the card was given another one.
    void actionsReachTheirRecord_data() {
        QTest::addColumn<Kind>("kind");
        addKinds();
    }
    void actionsReachTheirRecord() {
        QFETCH(Kind, kind);
        ListRig rig(kind, 1000);  // room for a copy
        rig.scrollTo(rig.list->verticalScrollBar()->maximum() / 2);
        rig.insertFirst(QStringLiteral("New"));
        ListRig::settle();
        QWidget* card = rig.cardsInView().at(1);
        const QUuid shown = rig.list->rows().at(rig.list->rowOfCard(card)).id;
        const QString shownName = card->accessibleName();
        const auto edited = [&]() -> QUuid {
            switch (kind) {
                case Kind::channels:
                    return rig.channelsPage->state().channelEditor()
                               ? rig.channelsPage->state().channelEditor()->channel().id
                               : QUuid();
                case Kind::groups:
                    return rig.channelsPage->state().editingGroup().value_or(Group()).id;
                case Kind::keywords:
                    return rig.keywordsPage->editingKeyword().value_or(Keyword()).id;
                case Kind::rules:
                    return rig.rulesPage->state().editingRule().value_or(AutomationRule()).id;
            }
            return {};
        };
        QTest::mouseClick(rig.controls(card).last(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(edited(), shown, 20000);
        for (QWidget* editor : rig.window.findChildren<QDialog*>())
            editor->close();
        QApplication::processEvents();

        QContextMenuEvent open(QContextMenuEvent::Mouse, QPoint(5, 5),
                               card->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(card, &open);
        QPointer<QMenu> menu = card->findChild<QMenu*>();
        QVERIFY(menu);
        // The card leaves the view and shows another record by the time Delete is chosen.
        rig.scrollTo(0);
        rig.scrollTo(rig.list->verticalScrollBar()->maximum());
        QVERIFY(rig.list->rowOfCard(card) < 0 ||
                rig.list->rows().at(rig.list->rowOfCard(card)).id != shown);
        QVERIFY(menu);
        const int before = rig.count();
        menu->actions().at(1)->trigger();
        QCOMPARE(rig.count(), before + 1);
        QCOMPARE(rig.nameAt(before), shownName + QStringLiteral(" Copy"));
        QVERIFY(menu);
        menu->actions().at(2)->trigger();
        menu->close();
        if (kind == Kind::rules) {
            QMessageBox* box = nullptr;
            QTRY_VERIFY_WITH_TIMEOUT(
                (box = rig.window.findChild<QMessageBox*>(QStringLiteral("deleteRuleAlert"))),
                20000);
            for (QAbstractButton* button : box->buttons()) {
                if (box->buttonRole(button) == QMessageBox::DestructiveRole)
                    button->click();
            }
        } else {
            QCOMPARE(rig.alerts.openConfirmations().size(), 1);
            rig.alerts.answer(true);
        }
        QCOMPARE(rig.count(), before);
        for (int i = 0; i < rig.count(); ++i)
            QVERIFY(rig.idAt(i) != shown);
    }

    // A card list tells a screen reader how many records it holds and where the focused one
    // stands, as an item view does: its viewport is a list (named as the card list) with a
    // child per row, built or not, counted by the table interface too; a row with a card is the
    // card, one far off a stand-in named as its card is named, off screen, that knows its row;
    // the control a Tab focuses belongs to the child at the card's row, which is the list's
    // focus child. A record added or removed is told as rows inserted or removed there, and the
    // focused card and the stand-in move with their records. However many rows it is asked
    // for, only a bounded number of stand-ins stays alive.
    void theListTellsHowManyRecordsAndWhereTheFocusedOneStands_data() {
        QTest::addColumn<Kind>("kind");
        addKinds();
    }
    void theListTellsHowManyRecordsAndWhereTheFocusedOneStands() {
        QFETCH(Kind, kind);
        const ScreenReader reader;
        ListRig rig(kind, kBound - 1);  // room for one more
        rig.window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&rig.window, 20000));
        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(rig.list->viewport());
        QVERIFY(list);
        QCOMPARE(list->role(), QAccessible::List);
        QVERIFY(!rig.list->accessibleName().isEmpty());
        QCOMPARE(list->text(QAccessible::Name), rig.list->accessibleName());
        const int rows = int(rig.list->rows().size());
        QCOMPARE(list->childCount(), rows);
        QAccessibleTableInterface* table = list->tableInterface();
        QVERIFY(table);
        QCOMPARE(table->rowCount(), rig.records());
        QCOMPARE(table->columnCount(), 1);

        // A card in view is the child at its row.
        QWidget* shown = rig.cardsInView().first();
        const int shownRow = rig.list->rowOfCard(shown);
        QAccessibleInterface* shownChild = list->child(shownRow);
        QCOMPARE(shownChild, QAccessible::queryAccessibleInterface(shown));
        QCOMPARE(shownChild->parent(), list);
        QCOMPARE(list->indexOfChild(shownChild), shownRow);
        QCOMPARE(table->cellAt(rig.list->recordIndex(shownRow), 0), shownChild);

        // The last record, far off, has no card: a stand-in.
        const int lastRow = rig.rowOf(rig.count() - 1);
        QCOMPARE(lastRow, rows - 1);
        QVERIFY(!rig.list->cardAt(lastRow));
        QAccessibleInterface* far = list->child(lastRow);
        QVERIFY(far && far->isValid());
        QCOMPARE(far->role(), QAccessible::ListItem);
        QCOMPARE(far->parent(), list);
        QCOMPARE(list->indexOfChild(far), lastRow);
        QVERIFY(far->tableCellInterface());
        QCOMPARE(far->tableCellInterface()->rowIndex(), rig.tableRowOf(rig.count() - 1));
        QVERIFY(far->state().invisible);
        QVERIFY(far->state().offscreen);
        QVERIFY(!far->rect().intersects(
            QRect(rig.list->viewport()->mapToGlobal(QPoint(0, 0)), rig.list->viewport()->size())));
        const QString farName = far->text(QAccessible::Name);
        QCOMPARE(farName, rig.nameAt(rig.count() - 1));

        // The focus Tab gives stands at its card's row.
        rig.scrollTo(rig.list->verticalScrollBar()->maximum() / 2);
        rig.list->setFocus(Qt::TabFocusReason);
        g_announcements.clear();
        QTest::keyClick(rig.list, Qt::Key_Tab);
        QWidget* control = QApplication::focusWidget();
        QWidget* card = rig.cardHolding(control);
        QVERIFY(card);
        const int cardRow = rig.list->rowOfCard(card);
        QVERIFY(cardRow > kMaxBuilt);
        const auto focused =
            std::find_if(g_announcements.crbegin(), g_announcements.crend(),
                         [](const Announcement& a) { return a.type == QAccessible::Focus; });
        QVERIFY(focused != g_announcements.crend());
        QCOMPARE(focused->object, control);
        // From the focused control up to the list's child that holds it.
        QAccessibleInterface* holder = QAccessible::queryAccessibleInterface(control);
        while (holder && holder->parent() != list)
            holder = holder->parent();
        QVERIFY(holder);
        QCOMPARE(holder->object(), card);
        QCOMPARE(list->indexOfChild(holder), cardRow);
        QCOMPARE(list->child(cardRow), holder);
        QCOMPARE(list->focusChild(), holder);

        // A record added before it, then taken out again.
        for (const bool adding : {true, false}) {
            g_announcements.clear();
            if (adding)
                rig.insertFirst(QStringLiteral("New"));
            else
                rig.removeAt(0);
            ListRig::settle();
            const QList<Announcement> changes = ScreenReader::rowChanges(rig.list->viewport());
            QCOMPARE(changes.size(), 1);
            QCOMPARE(changes.first().change,
                     int(adding ? QAccessibleTableModelChangeEvent::RowsInserted
                                : QAccessibleTableModelChangeEvent::RowsRemoved));
            QCOMPARE(changes.first().firstRow, rig.rowOf(0));
            QCOMPARE(changes.first().lastRow, rig.rowOf(0));
            const int moved = adding ? 1 : 0;
            QCOMPARE(list->childCount(), rows + moved);
            QCOMPARE(table->rowCount(), rig.records());
            QCOMPARE(QApplication::focusWidget(), control);
            QCOMPARE(list->focusChild(), holder);
            QCOMPARE(list->indexOfChild(holder), cardRow + moved);
            QVERIFY(far->isValid());
            QCOMPARE(list->indexOfChild(far), lastRow + moved);
            QCOMPARE(far->text(QAccessible::Name), farName);
        }
        // A change of a record's own texts changes no row.
        g_announcements.clear();
        rig.rename(rig.count() - 1, QStringLiteral("Renamed"));
        ListRig::settle();
        QVERIFY(ScreenReader::rowChanges(rig.list->viewport()).isEmpty());
        QCOMPARE(far->text(QAccessible::Name), QStringLiteral("Renamed"));

        // Brought into view, the last row is its card, named as its stand-in was.
        rig.scrollTo(rig.list->verticalScrollBar()->maximum());
        QWidget* lastCard = rig.list->cardAt(lastRow);
        QVERIFY(lastCard);
        QCOMPARE(list->child(lastRow), QAccessible::queryAccessibleInterface(lastCard));
        QCOMPARE(list->child(lastRow)->text(QAccessible::Name), QStringLiteral("Renamed"));

        // Walked through, every row answers, and the stand-ins stay bounded.
        auto* cards = dynamic_cast<CardListAccessible*>(list);
        QVERIFY(cards);
        for (int row = 0; row < list->childCount(); ++row) {
            QAccessibleInterface* child = list->child(row);
            QVERIFY2(child && list->indexOfChild(child) == row, qPrintable(QString::number(row)));
        }
        QTRY_VERIFY_WITH_TIMEOUT(
            cards->rowInterfaceCount() <= CardListAccessible::kMaxRowInterfaces, 20000);
        QCOMPARE(list->childCount(), int(rig.list->rows().size()));

        if (kind == Kind::channels) {
            // A section's header far off reads as its label does: its text.
            rig.scrollTo(0);
            QVERIFY(rig.channels.setGroups({named<Group>(QStringLiteral("Group"))}));
            ListRig::settle();
            const int header = int(rig.list->rows().size()) - 2;
            QVERIFY(!rig.list->cardAt(header));
            QCOMPARE(list->child(header)->text(QAccessible::Name), QStringLiteral("Groups"));
        }
    }

    // A screen reader asks the table which row each child stands in (AT-SPI's GetRowAtIndex):
    // every child answers, a built card as a stand-in does, headings with -1, and the table
    // counts the records alone. The first record's card, focused, is the list's focus child at
    // the table's first row.
    void everyCardAnswersItsRowAndTheFirstFocusedIsTheFocusChild_data() {
        QTest::addColumn<Kind>("kind");
        addKinds();
    }
    void everyCardAnswersItsRowAndTheFirstFocusedIsTheFocusChild() {
        QFETCH(Kind, kind);
        const ScreenReader reader;
        ListRig rig(kind, 200);
        rig.window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&rig.window, 20000));
        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(rig.list->viewport());
        QVERIFY(list);
        QAccessibleTableInterface* table = list->tableInterface();
        QVERIFY(table);
        QCOMPARE(table->rowCount(), rig.records());
        QCOMPARE(list->childCount(), int(rig.list->rows().size()));

        // As the bridge answers a row lookup: the child's cell, or an error when it has none.
        const auto rowAtIndex = [list](int index) -> std::optional<int> {
            QAccessibleInterface* child = list->child(index);
            if (!child || !child->tableCellInterface())
                return std::nullopt;
            return child->tableCellInterface()->rowIndex();
        };
        int record = 0;
        int built = 0;
        for (int index = 0; index < list->childCount(); ++index) {
            const QString at = QStringLiteral("child %1").arg(index);
            const std::optional<int> row = rowAtIndex(index);
            QVERIFY2(row, qPrintable(at));
            if (rig.list->cardAt(index))
                ++built;
            if (!rig.list->rows().at(index).record) {
                QCOMPARE(*row, -1);
                QCOMPARE(list->child(index)->role(), QAccessible::Heading);
                continue;
            }
            QVERIFY2(*row == record, qPrintable(at));
            QVERIFY2(table->cellAt(record, 0) == list->child(index), qPrintable(at));
            ++record;
        }
        QCOMPARE(record, rig.records());
        QVERIFY(built > 0);

        // The first record's card takes the focus from the list.
        rig.list->setFocus(Qt::TabFocusReason);
        QTest::keyClick(rig.list, Qt::Key_Tab);
        QWidget* card = rig.cardHolding(QApplication::focusWidget());
        QVERIFY(card);
        const int cardRow = rig.list->rowOfCard(card);
        QCOMPARE(rig.list->recordIndex(cardRow), 0);
        QCOMPARE(rig.list->focusedRow(), cardRow);
        QAccessibleInterface* focused = list->focusChild();
        QVERIFY(focused);
        QCOMPARE(focused, QAccessible::queryAccessibleInterface(card));
        QCOMPARE(list->indexOfChild(focused), cardRow);
        QVERIFY(focused->tableCellInterface());
        QCOMPARE(focused->tableCellInterface()->rowIndex(), 0);
        QCOMPARE(table->cellAt(0, 0), focused);
    }

    // The card holding the focus stays built and focused however far the list is scrolled
    // from it, by the scroll bar or the wheel, and Tab goes on from it: to its next control,
    // or to the next row's first; Shift+Tab comes back to it.
    void theFocusedCardStaysThroughAScroll_data() {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<bool>("wheel");
        for (Kind kind : kKinds) {
            QTest::addRow("%s, scroll bar", nameOf(kind)) << kind << false;
            QTest::addRow("%s, wheel", nameOf(kind)) << kind << true;
        }
    }
    void theFocusedCardStaysThroughAScroll() {
        QFETCH(Kind, kind);
        QFETCH(bool, wheel);
        ListRig rig(kind, kBound);
        rig.window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&rig.window, 20000));
        QWidget* card = rig.cardsInView().at(2);
        const int row = rig.list->rowOfCard(card);
        const QUuid id = rig.list->rows().at(row).id;
        QWidget* control = rig.controls(card).first();
        control->setFocus(Qt::TabFocusReason);
        QCOMPARE(QApplication::focusWidget(), control);

        // A few views down.
        QScrollBar* bar = rig.list->verticalScrollBar();
        const int views = 4 * rig.list->viewport()->height();
        if (wheel) {
            const QPointF at = rig.list->viewport()->rect().center();
            while (bar->value() < views) {
                const int before = bar->value();
                QWheelEvent turn(at, rig.list->viewport()->mapToGlobal(at), QPoint(),
                                 QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                                 false);
                QApplication::sendEvent(rig.list->viewport(), &turn);
                QVERIFY(bar->value() > before);
            }
        } else {
            bar->setValue(views);
        }
        ListRig::settle();
        QCOMPARE(QApplication::focusWidget(), control);
        QCOMPARE(rig.list->rowOfCard(card), row);
        QCOMPARE(rig.list->rows().at(row).id, id);
        QVERIFY(!rig.inView(card));

        QTest::keyClick(control, Qt::Key_Tab);
        QWidget* next = QApplication::focusWidget();
        QWidget* nextCard = rig.cardHolding(next);
        QVERIFY2(nextCard, next ? next->metaObject()->className() : "no focus");
        if (kind == Kind::rules) {
            QCOMPARE(nextCard, card);
            QCOMPARE(next, rig.controls(card).last());
        } else {
            QCOMPARE(rig.list->rowOfCard(nextCard), row + 1);
            QCOMPARE(next, rig.controls(nextCard).first());
        }
        QVERIFY(rig.inView(nextCard));
        QTest::keyClick(next, Qt::Key_Tab, Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget(), control);
        QVERIFY(rig.inView(card));
    }

    // When the record whose card holds the focus goes, the focus stays in the list: on the
    // list itself, not on a card put aside.
    void theFocusOfARecordThatGoesStaysInTheList_data() {
        QTest::addColumn<Kind>("kind");
        addKinds();
    }
    void theFocusOfARecordThatGoesStaysInTheList() {
        QFETCH(Kind, kind);
        ListRig rig(kind, 100);
        rig.window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&rig.window, 20000));
        QWidget* card = rig.cardsInView().at(1);
        rig.controls(card).first()->setFocus(Qt::TabFocusReason);
        rig.removeAt(rig.list->rowOfCard(card) - rig.rowOf(0));
        ListRig::settle();
        QCOMPARE(QApplication::focusWidget(), rig.list);
        QVERIFY(card->isHidden() || rig.list->rowOfCard(card) >= 0);
        // Tab goes on from the first row in view.
        QTest::keyClick(rig.list, Qt::Key_Tab);
        QWidget* focused = rig.cardHolding(QApplication::focusWidget());
        QVERIFY(focused && rig.inView(focused));
    }

    // Changes made while the routing matrix stands in for the card list reach the cards when
    // the list comes back.
    void cardsBehindTheMatrixCatchUp() {
        ListRig rig(Kind::channels, 100);
        ChannelsPageState::kMatrixLayout.write(rig.store, true);
        ListRig::settle();
        QVERIFY(!rig.list->isVisible());
        rig.rename(1, QStringLiteral("Renamed while hidden"));
        rig.removeAt(0);
        ChannelsPageState::kMatrixLayout.write(rig.store, false);
        ListRig::settle();
        QVERIFY(rig.list->isVisible());
        QWidget* first = rig.cardOf(0);
        QVERIFY(first && first->isVisible());
        QCOMPARE(first->accessibleName(), QStringLiteral("Renamed while hidden"));
        QCOMPARE(rig.list->rowOfCard(first), rig.rowOf(0));
    }

    // Each section shows its header only over cards of its own, a repeated id shows once, and
    // a page without records shows its empty state.
    void sectionsHeadersAndRepeatedIds_data() {
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("groups");
        QTest::newRow("none") << 0 << 0;
        QTest::newRow("channels only") << 3 << 0;
        QTest::newRow("groups only") << 0 << 2;
        QTest::newRow("both") << 3 << 2;
    }
    void sectionsHeadersAndRepeatedIds() {
        QFETCH(int, channels);
        QFETCH(int, groups);
        ListRig rig(Kind::channels, 0);
        QList<Channel> channelList = numbered<Channel>(QStringLiteral("Channel"), channels);
        if (!channelList.isEmpty())
            channelList.append(channelList.first());  // the same id again
        QList<Group> groupList = numbered<Group>(QStringLiteral("Group"), groups);
        if (!groupList.isEmpty())
            groupList.append(groupList.first());
        rig.channels.setChannels(channelList);
        rig.channels.setGroups(groupList);
        ListRig::settle();
        const bool empty = channels == 0 && groups == 0;
        QCOMPARE(rig.list->isVisible(), !empty);
        QCOMPARE(rig.window.findChild<QLabel*>(QStringLiteral("channelsEmptyText"))->isVisible(),
                 empty);
        if (empty)
            return;
        const auto shownHeader = [&](const char* name) {
            auto* header = rig.list->findChild<QLabel*>(QString::fromLatin1(name));
            return header && header->isVisible();
        };
        QCOMPARE(shownHeader("channelsHeader"), channels > 0);
        QCOMPARE(shownHeader("groupsHeader"), groups > 0);
        QCOMPARE(rig.list->rows().size(), channels + groups + (channels > 0) + (groups > 0));
        QCOMPARE(rig.window.findChildren<ChannelCard*>().size(), channels);
        QCOMPARE(rig.window.findChildren<GroupCardView*>().size(), groups);
    }
};

QTEST_MAIN(TestSettingsCardLists)
#include "tst_settings_card_lists.moc"
