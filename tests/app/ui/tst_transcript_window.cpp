// The transcript window offscreen: the toolbar's buttons found by their accessible names,
// the new-window button, typed input, the pin of each window, automation steps in every
// window, the sidebar column and its stored width, and relabelling.
#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QSplitter>
#include <QToolButton>
#include <QtTest>
#include <numeric>

#include "app/app_services.h"
#include "app/ui/application_windows.h"
#include "app/ui/chat_window.h"
#include "app/ui/main_window.h"
#include "app/usage_report_sink.h"
#include "app/usage_reporter.h"
#include "app_window_rig.h"
#include "engines/download_progress_hub.h"
#include "management/ui/group_edit_dialog.h"
#include "management/ui/group_editor_sheet.h"
#include "model/channel_manager.h"
#include "model/language_manager.h"
#include "model/message_list.h"
#include "recognition/speech_recognizer.h"
#include "transcript/selection_message_model.h"
#include "transcript/sidebar_actions.h"
#include "transcript/sidebar_model.h"
#include "transcript/transcript_scope.h"
#include "transcript/transcript_settings.h"
#include "transcript/ui/download_banner.h"
#include "transcript/ui/icon_editor_panel.h"
#include "transcript/ui/sidebar_view.h"
#include "transcript/ui/transcript_view.h"
#include "transcript/ui/typed_input_bar.h"

namespace {

constexpr int kDeadlineMs = 10000;

QToolButton* buttonNamed(QWidget* window, const QString& accessibleName) {
    for (QToolButton* button : window->findChildren<QToolButton*>())
        if (button->accessibleName() == accessibleName && button->isVisibleTo(window))
            return button;
    return nullptr;
}

struct Scene {
    QUuid a = QUuid::createUuid();
    QUuid b = QUuid::createUuid();
    QUuid group = QUuid::createUuid();

    explicit Scene(AppServices& services) {
        Channel first;
        first.id = a;
        first.name = QStringLiteral("A");
        Channel second;
        second.id = b;
        second.name = QStringLiteral("B");
        services.channelManager().setChannels({first, second});
        Group g;
        g.id = group;
        g.name = QStringLiteral("G");
        g.channelIds = {b};
        g.textInputEnabled = true;
        services.channelManager().setGroups({g});
        services.channelManager().setActiveChannelId(a);
    }
};

// Counts the reports; each one is answered at once.
class CountingSink : public UsageReportSink {
public:
    void send(const QUrl&, const UsageReport&, std::function<void(bool)> done) override {
        ++reports;
        done(true);
    }
    int reports = 0;
};

}  // namespace

class TestTranscriptWindow : public QObject {
    Q_OBJECT

private slots:
    void startButtonFollowsTheRecogniserInEveryWindow() {
        AppWindowRig rig([](SettingsStore& store) {
            store.setValue(QStringLiteral("Murmelot.interfaceLanguage"), QStringLiteral("en"));
        });
        MainWindow* main = rig.windows().showMainWindow();
        ChatWindow* chat = rig.windows().openChatWindow({});
        SpeechRecognizer& recognizer = rig.services().speechRecognizer();

        QToolButton* start = buttonNamed(main, QStringLiteral("Start recognition"));
        QVERIFY(start);
        QSignalSpy listening(&recognizer, &SpeechRecognizer::isListeningChanged);
        QSignalSpy error(&recognizer, &SpeechRecognizer::errorMessageChanged);
        start->click();
        QTRY_VERIFY_WITH_TIMEOUT(!listening.isEmpty() || !error.isEmpty(), kDeadlineMs);
        if (recognizer.isListening())
            recognizer.stopListening();
        QTRY_VERIFY_WITH_TIMEOUT(!recognizer.isListening(), kDeadlineMs);

        recognizer.setListening(true);
        for (QWidget* window : {static_cast<QWidget*>(main), static_cast<QWidget*>(chat)}) {
            QToolButton* stop = buttonNamed(window, QStringLiteral("Stop recognition"));
            QVERIFY(stop);
            QCOMPARE(stop->toolTip(), QStringLiteral("Stop recognition"));
            QVERIFY(!buttonNamed(window, QStringLiteral("Start recognition")));
        }
        recognizer.setListening(false);
        QVERIFY(buttonNamed(chat, QStringLiteral("Start recognition")));
    }

    void newWindowOpensOneChatWindowPerSelection() {
        AppWindowRig rig;
        Scene scene(rig.services());
        MainWindow* main = rig.windows().showMainWindow();
        QToolButton* open = main->findChild<QToolButton*>(QStringLiteral("newWindowButton"));
        QVERIFY(open && !open->isEnabled());
        main->transcriptView()->scope().setSelection(scene.group, scene.a);
        QVERIFY(open->isEnabled());
        open->click();
        QCOMPARE(rig.windows().transcriptWindows().size(), 2);
        auto* chat = qobject_cast<ChatWindow*>(rig.windows().transcriptWindows().last());
        QVERIFY(chat);
        QCOMPARE(chat->selection().groupId, std::optional<QUuid>(scene.group));
        QCOMPARE(chat->selection().channelId, std::optional<QUuid>(scene.a));
        open->click();  // the same selection: raised, not made again
        QCOMPARE(rig.windows().transcriptWindows().size(), 2);
    }

    void typedInputSendsOnReturn() {
        AppWindowRig rig;
        Scene scene(rig.services());
        MainWindow* main = rig.windows().showMainWindow();
        TranscriptView* view = main->transcriptView();
        TypedInputBar* bar = view->typedInputBar();
        QVERIFY(!bar->isVisibleTo(main));
        view->scope().setSelection(scene.group, std::nullopt);
        QVERIFY(bar->isVisibleTo(main));
        QVERIFY(!bar->sendButton()->isEnabled());

        QTest::keyClicks(bar->field(), QStringLiteral("  line one"));
        QTest::keyClick(bar->field(), Qt::Key_Return, Qt::ShiftModifier);  // a line break
        QVERIFY(rig.services().messages().isEmpty());
        QTest::keyClicks(bar->field(), QStringLiteral("two "));
        QVERIFY(bar->sendButton()->isEnabled());
        QTest::keyClick(bar->field(), Qt::Key_Return);
        QCOMPARE(rig.services().messages().count(), 1);
        const Message sent = rig.services().messages().messages().first();
        QCOMPARE(sent.text, QStringLiteral("line one\ntwo"));
        QCOMPARE(sent.channelId, std::optional<QUuid>(scene.b));  // A is outside the group
        QVERIFY(bar->text().isEmpty());
        // The group's list shows it.
        QCOMPARE(view->messageModel().rowCount(), 1);

        QTest::keyClicks(bar->field(), QStringLiteral("   "));
        QTest::keyClick(bar->field(), Qt::Key_Return, Qt::ControlModifier);
        QCOMPARE(rig.services().messages().count(), 1);
        QCOMPARE(bar->text(), QStringLiteral("   "));  // nothing sent, nothing lost

        // Ctrl+Return sends from anywhere in the window.
        QTest::keyClicks(bar->field(), QStringLiteral("three"));
        main->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(main, 20000));
        QWidget* elsewhere = main->findChild<QToolButton*>(QStringLiteral("newWindowButton"));
        QVERIFY(elsewhere);
        elsewhere->setFocus();
        QCOMPARE(QApplication::focusWidget(), elsewhere);
        QTest::keyClick(main->windowHandle(), Qt::Key_Return, Qt::ControlModifier);
        QTRY_COMPARE_WITH_TIMEOUT(rig.services().messages().count(), 2,
                                  20000);  // the button's animated click
        QCOMPARE(rig.services().messages().messages().last().text, QStringLiteral("three"));
    }

    void pinTogglesItsOwnWindow() {
        AppWindowRig rig;
        MainWindow* main = rig.windows().showMainWindow();
        ChatWindow* chat = rig.windows().openChatWindow({});
        auto* pin = chat->findChild<QToolButton*>(QStringLiteral("pinButton"));
        main->activateWindow();
        pin->click();
        QVERIFY(chat->isFloating());
        QVERIFY(!main->isFloating());
        QCOMPARE(pin->accessibleName(), QStringLiteral("取消置顶"));
        QCOMPARE(main->findChild<QToolButton*>(QStringLiteral("pinButton"))->accessibleName(),
                 QStringLiteral("置顶当前窗口"));
        pin->click();
        QVERIFY(!chat->isFloating());
        QCOMPARE(pin->accessibleName(), QStringLiteral("置顶当前窗口"));
    }

    void chatWindowsHaveNoSidebarNorSettingsButton() {
        AppWindowRig rig;
        MainWindow* main = rig.windows().showMainWindow();
        ChatWindow* chat = rig.windows().openChatWindow({});
        QVERIFY(main->findChild<QWidget*>(QStringLiteral("sidebarColumn")));
        QVERIFY(main->findChild<QToolButton*>(QStringLiteral("settingsButton"))->isVisibleTo(main));
        QVERIFY(!chat->findChild<QWidget*>(QStringLiteral("sidebarColumn")));
        QVERIFY(!chat->transcriptView()->isShowingSidebar());
        QVERIFY(
            !chat->findChild<QToolButton*>(QStringLiteral("settingsButton"))->isVisibleTo(chat));
    }

    void sidebarWidthIsClampedAndStoredOnShow_data() {
        QTest::addColumn<double>("stored");
        QTest::addColumn<double>("written");
        QTest::newRow("default 250") << -1.0 << 280.0;
        QTest::newRow("1000") << 1000.0 << 560.0;
    }

    void sidebarWidthIsClampedAndStoredOnShow() {
        QFETCH(double, stored);
        QFETCH(double, written);
        AppWindowRig rig([stored](SettingsStore& store) {
            if (stored >= 0)
                TranscriptSettings::kSidebarWidth.write(store, stored);
        });
        MainWindow* main = rig.windows().showMainWindow();
        QCOMPARE(TranscriptSettings::kSidebarWidth.read(rig.store()), written);
        QSplitter* splitter = main->transcriptView()->splitter();
        QTRY_COMPARE_WITH_TIMEOUT(splitter->sizes().first(), static_cast<int>(written),
                                  kDeadlineMs);
    }

    // The sidebar's rows take their size from the stored setting alone, whatever the
    // message size buttons do.
    void sidebarKeepsItsStoredFontSize_data() {
        QTest::addColumn<double>("stored");
        QTest::addColumn<double>("expected");
        QTest::newRow("default") << -1.0 << 14.0;
        QTest::newRow("stored 18") << 18.0 << 18.0;
        QTest::newRow("stored 11.5") << 11.5 << 11.5;
    }

    void sidebarKeepsItsStoredFontSize() {
        QFETCH(double, stored);
        QFETCH(double, expected);
        AppWindowRig rig([stored](SettingsStore& store) {
            if (stored >= 0)
                TranscriptSettings::kSidebarItemFontSize.write(store, stored);
        });
        MainWindow* main = rig.windows().showMainWindow();
        SidebarView* sidebar = main->transcriptView()->sidebar();
        QVERIFY(sidebar);
        QCOMPARE(sidebar->model().fontSize(), expected);
        QToolButton* larger = main->findChild<QToolButton*>(QStringLiteral("largerFontButton"));
        QVERIFY(larger);
        larger->click();
        larger->click();
        QCOMPARE(main->transcriptView()->scope().fontSize(), 18.0);
        rig.notifications().post(QStringLiteral("AutomationUIActionTriggered"), {},
                                 {{QStringLiteral("action"), QStringLiteral("decreaseFontSize")}});
        QCOMPARE(main->transcriptView()->scope().fontSize(), 16.0);
        QCOMPARE(sidebar->model().fontSize(), expected);
        // A value written to the store while the window is open is read at once.
        TranscriptSettings::kSidebarItemFontSize.write(rig.store(), 20.0);
        QCOMPARE(sidebar->model().fontSize(), 20.0);
    }

    // The sidebar's group editor is a sheet over its window: asked for again while open, the
    // open one stays (with its edits) and no second one appears.
    void sidebarOpensOneGroupEditorAtATime() {
        AppWindowRig rig;
        Scene scene(rig.services());
        MainWindow* main = rig.windows().showMainWindow();
        QVERIFY(QTest::qWaitForWindowExposed(main, 20000));
        SidebarView* sidebar = main->transcriptView()->sidebar();
        const Group group = rig.services().channelManager().groups().first();
        const auto visibleEditors = [main] {
            int count = 0;
            for (GroupEditDialog* dialog : main->findChildren<GroupEditDialog*>())
                count += dialog->isVisible() ? 1 : 0;
            return count;
        };
        // The window's one group editor, owned by its view.
        const auto openDialog = [main]() -> GroupEditDialog* {
            auto* sheet = main->transcriptView()->findChild<GroupEditorSheet*>();
            return sheet ? sheet->dialog() : nullptr;
        };
        sidebar->actions().editGroup(group);
        QTRY_COMPARE_WITH_TIMEOUT(visibleEditors(), 1, kDeadlineMs);
        GroupEditDialog* first = openDialog();
        QVERIFY(first);
        first->state().setName(QStringLiteral("Typed"));
        const int row = sidebar->model().rowOf(scene.group).value();
        sidebar->actions().doubleClickRow(row);
        sidebar->actions().editGroup(group);
        QCoreApplication::processEvents();
        QCOMPARE(main->findChildren<GroupEditDialog*>().size(), 1);
        QCOMPARE(openDialog(), first);
        QCOMPARE(first->state().name(), QStringLiteral("Typed"));

        // Once it is closed, the next request opens a fresh editor.
        QTest::keyClick(first, Qt::Key_Escape);
        QTRY_COMPARE_WITH_TIMEOUT(main->findChildren<GroupEditDialog*>().size(), 0, kDeadlineMs);
        sidebar->actions().editGroup(group);
        QTRY_COMPARE_WITH_TIMEOUT(visibleEditors(), 1, kDeadlineMs);
        QVERIFY(openDialog());
        QCOMPARE(openDialog()->state().name(), QStringLiteral("G"));
    }

    // The sidebar's add actions open management's sheets over the main window (the window
    // hands them to its view); each goes when it is closed.
    void sidebarOpensManagementSheetsOverItsWindow_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QByteArray>("sheetClass");
        QTest::newRow("new channel") << "addChannel" << QByteArray("ChannelEditorDialog");
        QTest::newRow("new group") << "addGroup" << QByteArray("GroupEditDialog");
        QTest::newRow("network source")
            << "addNetworkSource" << QByteArray("NetworkSourceImportDialog");
    }

    void sidebarOpensManagementSheetsOverItsWindow() {
        QFETCH(QString, action);
        QFETCH(QByteArray, sheetClass);
        AppWindowRig rig;
        Scene scene(rig.services());
        MainWindow* main = rig.windows().showMainWindow();
        QVERIFY(QTest::qWaitForWindowExposed(main, 20000));
        SidebarActions& actions = main->transcriptView()->sidebar()->actions();
        const auto sheets = [main, &sheetClass](bool visibleOnly) {
            QList<QDialog*> found;
            for (QDialog* dialog : main->findChildren<QDialog*>())
                if (dialog->inherits(sheetClass.constData()) &&
                    (!visibleOnly || dialog->isVisible()))
                    found.append(dialog);
            return found;
        };

        if (action == QLatin1String("addChannel"))
            actions.addChannel();
        else if (action == QLatin1String("addGroup"))
            actions.addGroup();
        else
            actions.addNetworkSource();
        QTRY_COMPARE_WITH_TIMEOUT(sheets(true).size(), 1, kDeadlineMs);
        QDialog* sheet = sheets(true).first();
        QCOMPARE(sheet->parentWidget(), main);

        sheet->reject();
        QTRY_COMPARE_WITH_TIMEOUT(sheets(false).size(), 0, kDeadlineMs);
    }

    // A duplicate the sidebar's list refuses is told in an alert over the sidebar's own
    // window, in the interface language.
    void sidebarRefusalIsAnAlertOverItsWindow() {
        AppWindowRig rig([](SettingsStore& store) {
            store.setValue(QStringLiteral("Murmelot.interfaceLanguage"), QStringLiteral("en"));
        });
        Scene scene(rig.services());
        QList<Group> groups = rig.services().channelManager().groups();
        while (groups.size() < ChannelManager::kMaxGroups) {
            Group copy = groups.first();
            copy.id = QUuid::createUuid();
            groups.append(copy);
        }
        QVERIFY(rig.services().channelManager().setGroups(groups));
        MainWindow* main = rig.windows().showMainWindow();
        QVERIFY(QTest::qWaitForWindowExposed(main, 20000));
        SidebarView* sidebar = main->transcriptView()->sidebar();
        sidebar->actions().trigger(SidebarActions::Action::duplicate,
                                   sidebar->model().rowOf(scene.group));
        QMessageBox* box = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((box = main->findChild<QMessageBox*>()) && box->isVisible(),
                                 kDeadlineMs);
        const AlertPresenter::Alert alert =
            ChannelManager::refusalAlert(ChannelManager::Refusal::groupListFull, true);
        QCOMPARE(box->text(), alert.title);
        QCOMPARE(box->informativeText(), alert.message);
        QCOMPARE(rig.services().channelManager().groups().size(), ChannelManager::kMaxGroups);
        box->close();
    }

    // One automation step acts in every window, each in its own scope; showing and hiding
    // are the main window's.
    void automationActsInEveryWindow() {
        AppWindowRig rig;
        Scene scene(rig.services());
        MainWindow* main = rig.windows().showMainWindow();
        ChatWindow* chat = rig.windows().openChatWindow({std::nullopt, scene.b});
        const auto post = [&](const char* action) {
            rig.notifications().post(QStringLiteral("AutomationUIActionTriggered"), {},
                                     {{QStringLiteral("action"), QString::fromLatin1(action)}});
        };
        post("increaseFontSize");
        QCOMPARE(main->transcriptView()->scope().fontSize(), 16.0);
        QCOMPARE(chat->transcriptView()->scope().fontSize(), 16.0);
        post("selectNextChannel");
        QCOMPARE(main->selectedChannelId(), std::optional<QUuid>(scene.b));  // from active A
        QCOMPARE(chat->selectedChannelId(), std::optional<QUuid>(scene.b));  // at the end

        post("hideWindow");
        QVERIFY(!main->isVisible());
        QVERIFY(chat->isVisible());
        post("showWindow");
        QVERIFY(main->isVisible());
    }

    // The icon editor stays open while something is selected (it then edits the new target)
    // and closes when the selection is cleared.
    void iconEditorFollowsTheSelection() {
        AppWindowRig rig;
        Scene scene(rig.services());
        MainWindow* main = rig.windows().showMainWindow();
        TranscriptView* view = main->transcriptView();
        auto* edit = main->findChild<QToolButton*>(QStringLiteral("iconEditorButton"));
        QVERIFY(!edit->isEnabled());
        view->scope().setSelection(std::nullopt, scene.a);
        edit->click();
        QVERIFY(view->isShowingIconEditor());
        // It slides in over the trailing edge, the full height below a one-pixel gap, and
        // keeps there when the window is resized.
        auto* panel = view->findChild<IconEditorPanel*>();
        QVERIFY(panel);
        const auto trailing = [view] {
            return QRect(view->width() - IconEditorPanel::kWidth, 1, IconEditorPanel::kWidth,
                         view->height() - 1);
        };
        QVERIFY(panel->geometry() != trailing());
        QTRY_COMPARE_WITH_TIMEOUT(panel->geometry(), trailing(), 20000);
        main->resize(main->width() + 120, main->height() + 60);
        QTRY_COMPARE_WITH_TIMEOUT(panel->geometry(), trailing(), 20000);
        view->scope().setSelection(scene.group, std::nullopt);
        QVERIFY(view->isShowingIconEditor());
        QCOMPARE(view->findChildren<IconEditorPanel*>().size(), 1);
        view->scope().setSelection(std::nullopt, std::nullopt);
        QVERIFY(!view->isShowingIconEditor());
        QVERIFY(!edit->isEnabled());
        // … and slides back out before it goes.
        QTRY_VERIFY_WITH_TIMEOUT(view->findChildren<IconEditorPanel*>().isEmpty(), 20000);
    }

    void languageSwitchRelabelsAtOnce() {
        AppWindowRig rig;
        Scene scene(rig.services());
        MainWindow* main = rig.windows().showMainWindow();
        main->transcriptView()->scope().setSelection(scene.group, std::nullopt);
        LanguageManager& languages = rig.services().languageManager();
        TypedInputBar* bar = main->transcriptView()->typedInputBar();
        languages.setInterfaceLanguage(LanguageManager::InterfaceLanguage::en);
        QVERIFY(buttonNamed(main, QStringLiteral("Clear messages")));
        QCOMPARE(bar->sendButton()->text(), QStringLiteral("Send"));
        QCOMPARE(bar->field()->placeholderText(), QStringLiteral("Type a message…"));
        languages.setInterfaceLanguage(LanguageManager::InterfaceLanguage::zh);
        QVERIFY(buttonNamed(main, QStringLiteral("清空消息")));
        QCOMPARE(bar->sendButton()->text(), QStringLiteral("发送"));
        QCOMPARE(bar->field()->placeholderText(), QStringLiteral("输入消息…"));
    }

    // A transcript window going to the background reports the usage count at once.
    void hiddenOrMinimisedWindowReportsUsage_data() {
        QTest::addColumn<bool>("chat");
        QTest::newRow("main window") << false;
        QTest::newRow("chat window") << true;
    }
    void hiddenOrMinimisedWindowReportsUsage() {
        QFETCH(bool, chat);
        const auto sink = std::make_shared<CountingSink>();
        AppWindowRig rig(
            [](SettingsStore& store) {
                UsageReporter::kEndpoint.write(store,
                                               QStringLiteral("https://usage.invalid/report"));
            },
            [&](AppServices::Dependencies& d) { d.usageReportSink = sink; });
        MainWindow* main = rig.windows().showMainWindow();
        TranscriptWindow* window = main;
        if (chat)
            window = rig.windows().openChatWindow({});
        QVERIFY(QTest::qWaitForWindowExposed(window, 20000));
        const int shown = sink->reports;
        window->hide();
        QCOMPARE(sink->reports, shown + 1);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window, 20000));
        const int again = sink->reports;
        window->setWindowState(Qt::WindowMinimized);
        QTRY_VERIFY_WITH_TIMEOUT(window->isMinimized(), kDeadlineMs);
        QVERIFY(sink->reports > again);

        // A minimise reported once, whatever the window system does with the window.
        window->showNormal();
        QVERIFY(QTest::qWaitForWindowExposed(window, 20000));
        const int normal = sink->reports;
        window->overrideWindowState(Qt::WindowMinimized);  // sends the state change
        QCOMPARE(sink->reports, normal + 1);
    }

    // The recogniser's error shows in a strip only while there is one; the download banner
    // only while a model download runs.
    void errorStripAndDownloadBannerFollowTheRecogniser() {
        AppWindowRig rig;
        MainWindow* main = rig.windows().showMainWindow();
        QVERIFY(QTest::qWaitForWindowExposed(main, 20000));
        auto* strip = main->findChild<QLabel*>(QStringLiteral("errorStrip"));
        auto* banner = main->findChild<DownloadBanner*>();
        QVERIFY(strip && banner);
        QVERIFY(!strip->isVisible());
        QVERIFY(!banner->isVisible());

        SpeechRecognizer& recognizer = rig.services().speechRecognizer();
        recognizer.setErrorMessage(QStringLiteral("engine stopped"));
        QTRY_VERIFY_WITH_TIMEOUT(strip->isVisible(), kDeadlineMs);
        QCOMPARE(strip->text(), QStringLiteral("engine stopped"));
        recognizer.setErrorMessage(QString());
        QTRY_VERIFY_WITH_TIMEOUT(!strip->isVisible(), kDeadlineMs);
        recognizer.setErrorMessage(std::nullopt);
        QVERIFY(!strip->isVisible());

        ModelDownloadProgress progress;
        progress.engineName = QStringLiteral("SenseVoice");
        progress.fraction = 0.4;
        progress.message = QStringLiteral("downloading");
        postDownloadProgress(progress);
        QTRY_VERIFY_WITH_TIMEOUT(banner->isVisible(), kDeadlineMs);
        QVERIFY(!strip->isVisible());
        clearDownloadProgress();
        QTRY_VERIFY_WITH_TIMEOUT(!banner->isVisible(), kDeadlineMs);
    }

    void everyControlHasAnAccessibleName() {
        AppWindowRig rig;
        Scene scene(rig.services());
        MainWindow* main = rig.windows().showMainWindow();
        main->transcriptView()->scope().setSelection(scene.group, std::nullopt);
        for (QAbstractButton* button : main->findChildren<QAbstractButton*>())
            if (button->isVisibleTo(main))
                QVERIFY2(!button->accessibleName().isEmpty(), qPrintable(button->objectName()));
        QVERIFY(!main->transcriptView()->typedInputBar()->field()->accessibleName().isEmpty());
    }

    // Every badge a window shows (the sidebar's rows, and the toolbar's count of the window's
    // scope, which enables its mark-read button) equals a count made afresh from the list,
    // the store and that window's read marks after every change: messages posted (also on a
    // deleted channel), removals (the clear button, automation's clearing, the automatic
    // clearing with and without "read only"), marks (the toolbar button, a row's click,
    // automation's marking of the scope, of a channel and of everything), channels deleted and
    // made again, members taken from a group or added, groups deleted and added, and the chat
    // windows' selections. A group counts the channels of its list that exist, as it shows
    // their messages; a selected group shows no badge.
    void badgesEqualAFreshCount_data() {
        QTest::addColumn<quint32>("seed");
        // post, time passes, mark-read button, clear button, row click, automation's
        // marking, automation's clearing, a channel deleted or made again, a group edited,
        // a chat window's selection, "read only" switched
        QTest::addColumn<QList<int>>("weights");
        QTest::newRow("mostly posts and marks")
            << 5u << QList<int>{40, 6, 10, 2, 10, 6, 1, 3, 3, 4, 2};
        QTest::newRow("read clearing") << 9u << QList<int>{35, 15, 10, 2, 12, 8, 1, 3, 3, 3, 0};
        QTest::newRow("channels and groups change often")
            << 21u << QList<int>{30, 5, 6, 2, 8, 4, 1, 12, 12, 5, 2};
    }
    void badgesEqualAFreshCount() {
        QFETCH(quint32, seed);
        QFETCH(QList<int>, weights);
        QRandomGenerator random(seed);
        auto below = [&](qsizetype bound) { return qsizetype(random.bounded(int(bound))); };
        auto chance = [&](int percent) { return int(random.bounded(100)) < percent; };

        AppWindowRig rig([](SettingsStore& store) {
            store.setValue(QStringLiteral("Murmelot.interfaceLanguage"), QStringLiteral("en"));
            store.setValue(QStringLiteral("Murmelot.general.autoClearMessagesEnabled"), true);
            store.setValue(QStringLiteral("Murmelot.general.autoClearMessagesIntervalSeconds"),
                           30.0);
            store.setValue(QStringLiteral("Murmelot.general.autoClearReadOnly"), true);
        });
        ChannelManager& channels = rig.services().channelManager();
        MessageList& messages = rig.services().messages();
        // Ids a message or a group may name: channels (some deleted and made again later)
        // and one that never is a channel.
        QList<QUuid> pool;
        QList<Channel> made;
        for (int i = 0; i < 5; ++i) {
            pool.append(QUuid::createUuid());
            Channel c;
            c.id = pool.last();
            c.name = QStringLiteral("C%1").arg(i);
            made.append(c);
        }
        pool.append(QUuid::createUuid());
        channels.setChannels(made);
        channels.setActiveChannelId(pool[0]);
        auto makeGroup = [](const QList<QUuid>& ids) {
            Group g;
            g.id = QUuid::createUuid();
            g.name = QStringLiteral("G");
            g.channelIds = ids;
            return g;
        };
        channels.setGroups({makeGroup({pool[0], pool[1]}),
                            makeGroup({pool[1], pool[1], pool[2], pool[5]}), makeGroup({pool[3]})});
        auto anyId = [&] { return pool[below(pool.size())]; };
        auto anyGroup = [&]() -> std::optional<QUuid> {
            const QList<Group> groups = channels.groups();
            if (groups.isEmpty())
                return std::nullopt;
            return groups[below(groups.size())].id;
        };

        MainWindow* main = rig.windows().showMainWindow();
        QList<TranscriptWindow*> windows{main};
        windows.append(rig.windows().openChatWindow({channels.groups().first().id, std::nullopt}));
        windows.append(rig.windows().openChatWindow({std::nullopt, pool[2]}));
        SidebarView* sidebar = main->transcriptView()->sidebar();
        QVERIFY(sidebar);
        SidebarModel& rows = sidebar->model();

        auto freshChannel = [&](const UnreadMessageManager& unread, const QUuid& channel) {
            const UuidSet read = unread.lastReadMessageIds().value(channel);
            int count = 0;
            for (const Message& m : messages.messages())
                if (m.channelId == channel && !read.contains(m.id))
                    ++count;
            return count;
        };
        auto freshGroup = [&](const UnreadMessageManager& unread, const QUuid& group) {
            for (const Group& g : channels.groups()) {
                if (g.id != group)
                    continue;
                int count = 0;
                for (const QUuid& id : g.channelIds)
                    if (channels.channel(id))
                        count += freshChannel(unread, id);
                // What was posted into the group without a channel shows there and counts.
                for (const Message& m : messages.messages())
                    if (!m.channelId && m.groupId == group && !unread.isGroupPostRead(group, m.id))
                        ++count;
                return count;
            }
            return 0;
        };
        auto freshScope = [&](const TranscriptScope& scope) {
            const UnreadMessageManager& unread = scope.unreadManager();
            if (scope.selectedGroupId())
                return freshGroup(unread, *scope.selectedGroupId());
            if (scope.selectedChannelId())
                return freshChannel(unread, *scope.selectedChannelId());
            const std::optional<QUuid> active = channels.activeChannelId();
            return active ? freshChannel(unread, *active) : 0;
        };
        auto postAutomation = [&](const char* action, const QVariantMap& more) {
            QVariantMap info = more;
            info.insert(QStringLiteral("action"), QString::fromLatin1(action));
            rig.notifications().post(QStringLiteral("AutomationUIActionTriggered"), {}, info);
        };

        const int total = std::accumulate(weights.cbegin(), weights.cend(), 0);
        for (int step = 0; step < 400; ++step) {
            int roll = int(random.bounded(total));
            int op = 0;
            while (roll >= weights[op])
                roll -= weights[op++];
            TranscriptWindow* window = windows[below(windows.size())];
            TranscriptScope& scope = window->transcriptView()->scope();
            QString did;
            switch (op) {
                case 0: {
                    Message m;
                    m.text = QStringLiteral("line %1").arg(step);
                    m.timestamp = rig.clock().now();
                    if (chance(10))
                        m.groupId = anyGroup();
                    else
                        m.channelId = anyId();
                    messages.append(m);
                    did = QStringLiteral("post");
                    break;
                }
                case 1:
                    rig.clock().advance(std::chrono::seconds(1 + below(20)));
                    did = QStringLiteral("time passes");
                    break;
                case 2:
                    if (QToolButton* button =
                            buttonNamed(window, QStringLiteral("Mark current scope as read"));
                        button && button->isEnabled())
                        button->click();
                    did = QStringLiteral("mark-read button");
                    break;
                case 3:
                    if (QToolButton* button = buttonNamed(window, QStringLiteral("Clear messages")))
                        button->click();
                    did = QStringLiteral("clear button");
                    break;
                case 4:
                    sidebar->actions().activateRow(int(below(rows.rowCount() + 1)) - 1);
                    did = QStringLiteral("row click");
                    break;
                case 5: {
                    QVariantMap info;
                    if (chance(40)) {
                        info.insert(QStringLiteral("markReadUseCurrentSelection"), false);
                        if (chance(60))
                            info.insert(QStringLiteral("markReadChannelId"),
                                        anyId().toString(QUuid::WithoutBraces));
                    }
                    postAutomation("markMessagesRead", info);
                    did = QStringLiteral("automation marks");
                    break;
                }
                case 6:
                    postAutomation("clearMessages",
                                   {{QStringLiteral("clearUseCurrentSelection"), chance(70)}});
                    did = QStringLiteral("automation clears");
                    break;
                case 7: {
                    const QUuid id = pool[below(pool.size() - 1)];
                    if (const std::optional<int> row = rows.rowOf(id)) {
                        sidebar->actions().trigger(SidebarActions::Action::remove, *row);
                        did = QStringLiteral("channel deleted");
                    } else {
                        Channel c;
                        c.id = id;
                        c.name = QStringLiteral("again");
                        channels.addChannel(c);
                        did = QStringLiteral("channel made again");
                    }
                    break;
                }
                case 8: {
                    QList<Group> groups = channels.groups();
                    if (groups.isEmpty() || chance(10)) {
                        channels.addGroup(makeGroup({anyId(), anyId()}));
                        did = QStringLiteral("group added");
                        break;
                    }
                    Group g = groups[below(groups.size())];
                    if (chance(10)) {
                        sidebar->actions().trigger(SidebarActions::Action::remove,
                                                   *rows.rowOf(g.id));
                        did = QStringLiteral("group deleted");
                        break;
                    }
                    if (!g.channelIds.isEmpty() && chance(60)) {
                        g.channelIds.removeAt(below(g.channelIds.size()));
                        did = QStringLiteral("member taken from a group");
                    } else {
                        g.channelIds.append(anyId());
                        did = QStringLiteral("member added to a group");
                    }
                    channels.updateGroup(g);
                    break;
                }
                case 9:
                    if (chance(50))
                        scope.setSelection(anyGroup(), std::nullopt);
                    else
                        scope.setSelection(std::nullopt, chance(80) ? std::optional<QUuid>(anyId())
                                                                    : std::nullopt);
                    did = QStringLiteral("selection");
                    break;
                default: {
                    const QString key = QStringLiteral("Murmelot.general.autoClearReadOnly");
                    rig.store().setValue(key, !rig.store().value(key).toBool());
                    did = QStringLiteral("read only switched");
                    break;
                }
            }

            const auto where = [&](const QString& what, int shown, int fresh) {
                return qPrintable(QStringLiteral("step %1 (%2): %3 shows %4, afresh %5")
                                      .arg(step)
                                      .arg(did, what)
                                      .arg(shown)
                                      .arg(fresh));
            };
            const UnreadMessageManager& mainUnread =
                main->transcriptView()->scope().unreadManager();
            for (int row = 0; row < rows.rowCount(); ++row) {
                const QModelIndex index = rows.index(row);
                const QUuid id = index.data(SidebarModel::IdRole).toUuid();
                const bool group = index.data(SidebarModel::KindRole).toString() == "group";
                const int shown = index.data(SidebarModel::UnreadCountRole).toInt();
                int fresh = 0;
                if (!group)
                    fresh = freshChannel(mainUnread, id);
                else if (!index.data(SidebarModel::SelectedRole).toBool())
                    fresh = freshGroup(mainUnread, id);
                if (shown != fresh)
                    QFAIL(where(
                        QStringLiteral("the %1 row %2").arg(group ? "group" : "channel").arg(row),
                        shown, fresh));
            }
            for (int w = 0; w < windows.size(); ++w) {
                const TranscriptScope& shownScope = windows[w]->transcriptView()->scope();
                const int fresh = freshScope(shownScope);
                const int shown = shownScope.unreadCountOfCurrentScope();
                if (shown != fresh)
                    QFAIL(where(QStringLiteral("the toolbar of window %1").arg(w), shown, fresh));
                QToolButton* markRead =
                    buttonNamed(windows[w], QStringLiteral("Mark current scope as read"));
                if (!markRead || markRead->isEnabled() != (fresh != 0))
                    QFAIL(where(QStringLiteral("the mark-read button of window %1").arg(w),
                                markRead && markRead->isEnabled(), fresh != 0));
            }
        }
    }
};

QTEST_MAIN(TestTranscriptWindow)
#include "platform/uuid_key.h"
#include "tst_transcript_window.moc"
