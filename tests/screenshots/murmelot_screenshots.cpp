// Renders every window of the application in English and Chinese, light and dark, into
// PNG files, from the same composition root and windows the program uses. Run through
// scripts/screenshots.sh (offscreen, in a private home). Views that come later add their
// windows, pages and sheets to the list in main().
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QStyleFactory>
#include <QTimer>
#include <cstdio>
#include <functional>

#include "app/app_services.h"
#include "app/refusal_notices.h"
#include "app/settings_file_notice.h"
#include "app/ui/about_dialog.h"
#include "app/ui/application_windows.h"
#include "app/ui/chat_window.h"
#include "app/ui/desktop_alert_presenter.h"
#include "app/ui/desktop_file_dialog_service.h"
#include "app/ui/flash_overlay.h"
#include "app/ui/main_window.h"
#include "app/ui/settings_window.h"
#include "automation/automation_action_step.h"
#include "automation/automation_rule.h"
#include "automation_scenes.h"
#include "bubbles_scenes.h"
#include "card_list_scenes.h"
#include "channels_scenes.h"
#include "gesture/gesture_message_manager.h"
#include "gesture_scenes.h"
#include "management_scenes.h"
#include "model/appearance_manager.h"
#include "model/language_manager.h"
#include "platform/interface_text.h"
#include "transcript/transcript_settings.h"
#include "transcript_scenes.h"
#include "widgets/appearance_palette.h"
#include "widgets/symbol_icons.h"

// These three are declared by hand rather than through a header, so each definition elsewhere has
// to keep exactly this signature; a mismatch shows up only when the program is linked. The results
// are added to a running total of images that could not be written.
int saveSettingsScenes(AppServices& services, SettingsWindow* settings, MainWindow* main,
                       const QString& outDir, const QString& suffix);
int saveBackupScenes(AppServices& services, SettingsWindow* settings, const QString& outDir,
                     const QString& suffix);
// It is given no window, so the alert has to be on screen already when this is called, and it has
// to be called before the next alert is presented.
int saveShownAlert(const QString& outDir, const QString& name, const QString& suffix);
#include "sidebar_scenes.h"

namespace {

// Lets the event loop run for `ms` (layouts, deferred deletes, animations).
void settle(int ms) {
    // The quit timer is armed before exec(), so the loop ends even for a wait of 0 ms, and events
    // that come due meanwhile are handled instead of being held up as they would be by a sleep.
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Waits 50 ms so that a change of language, palette or layout reaches the widgets before they are
// drawn. grab() paints the widget itself and not the screen, so a window lying on top does not get
// into the image. The result is true on success, the reverse of the scene functions, which count
// failures; hence the `? 0 : 1` at the calls.
bool save(QWidget* window, const QString& path) {
    settle(50);
    const bool ok = window->grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    return ok;
}

}  // namespace

// Runs four passes in the order en-light, en-dark, zh-light, zh-dark, and takes the same scenes in
// each. A failed image does not stop the run; it is counted and decides the exit code at the end.
int main(int argc, char** argv) {
    // Qt derives per-application folders from this name, so it is set before anything can ask for
    // one.
    QApplication::setApplicationName(QStringLiteral("Murmelot"));
    QApplication app(argc, argv);
    // Scenes close windows while nested event loops run; a quit triggered by the last visible
    // window closing would end those loops early.
    QApplication::setQuitOnLastWindowClosed(false);
    // Qt draws Fusion itself, so the controls do not take on the native style of the desktop that
    // runs this.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    SymbolIcons::installIconTheme();
    // The first argument names the output folder, in the encoding of the local system; without
    // one, the images go to the current folder.
    const QString outDir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QDir().mkpath(outDir);

    // The services get a plain pointer to this object. It is declared before them, so it is
    // destroyed after them.
    DesktopFileDialogService fileDialogs;
    AppServices::Dependencies dependencies;
    dependencies.fileDialogs = &fileDialogs;
    dependencies.appearanceHook = &AppearancePalette::apply;
    // Bound to the loopback address, a listener of the services can be reached from this machine
    // only.
    dependencies.listenAddress = QHostAddress::LocalHost;
    AppServices services(std::move(dependencies));
    ApplicationWindows windows(services);

    // The windows are opened once and kept for all four passes, so each later image also depends
    // on an open window following a change of language and palette.
    MainWindow* main = windows.showMainWindow();
    ChatWindow* chat = windows.openChatWindow({});
    SettingsWindow* settings = windows.openSettingsWindow();
    // The pointer is not kept here; the loop fetches the dialog again through
    // AboutDialog::current().
    windows.showAbout();

    int failures = 0;
    const struct {
        LanguageManager::InterfaceLanguage language;
        const char* name;
    } languages[] = {{LanguageManager::InterfaceLanguage::en, "en"},
                     {LanguageManager::InterfaceLanguage::zh, "zh"}};
    const struct {
        AppearanceManager::AppearanceMode mode;
        const char* name;
    } modes[] = {{AppearanceManager::AppearanceMode::light, "light"},
                 {AppearanceManager::AppearanceMode::dark, "dark"}};

    for (const auto& language : languages) {
        services.languageManager().setInterfaceLanguage(language.language);
        for (const auto& mode : modes) {
            services.appearanceManager().setAppearanceMode(mode.mode);
            // The first pass gives "-en-light.png", so file("main") yields "main-en-light.png" in
            // outDir. Both names go into one arg() call, which fills the two places in a single
            // step.
            const QString suffix =
                QStringLiteral("-%1-%2.png")
                    .arg(QString::fromLatin1(language.name), QString::fromLatin1(mode.name));
            auto file = [&](const char* base) {
                return QDir(outDir).filePath(QString::fromLatin1(base) + suffix);
            };
            failures += save(main, file("main")) ? 0 : 1;
            failures += save(chat, file("chat")) ? 0 : 1;
            failures += save(settings, file("settings")) ? 0 : 1;
            failures += saveBackupScenes(services, settings, outDir, suffix);
            failures += save(AboutDialog::current(), file("about")) ? 0 : 1;

            // What the first window says about the settings at the start: the file set aside
            // whole; records of lists set aside; a file that cannot be read; one refused whole
            // that could not be set aside; one that cannot be written while a list stays in it.
            main->raise();
            // One presenter serves both alert tables of this pass; the callback gives it the main
            // window.
            DesktopAlertPresenter startAlerts([main] { return main; });
            // Sample text for the alerts. Being fixed, it reads the same in the images on every
            // machine.
            const QString settingsPath =
                QStringLiteral("/home/operator/.config/Murmelot/settings.json");
            using Entry = SettingsStore::SetAsideEntry;
            SettingsFileNotice::Findings wholeFile;
            wholeFile.filePath = settingsPath;
            wholeFile.setAsideFile = SettingsStore::SetAsideFile{
                SettingsStore::SetAsideFile::Reason::tooLarge,
                settingsPath + QStringLiteral(".unreadable-20261216-081500123")};
            SettingsFileNotice::Findings records;
            records.filePath = settingsPath;
            // Together the entries use the reasons overBound, overCount and unreadable. The
            // gesture key comes twice, with a different reason each time, so the image also shows
            // how the alert words two entries for one key.
            records.setAside = {
                Entry{QStringLiteral("com.murmelot.groups"),
                      {2},
                      Entry::Reason::overBound,
                      settingsPath +
                          QStringLiteral(".com.murmelot.groups.unreadable-20261216-081500123"),
                      {}},
                Entry{QStringLiteral("com.murmelot.channels"),
                      {},
                      Entry::Reason::overCount,
                      settingsPath +
                          QStringLiteral(".com.murmelot.channels.unreadable-20261216-081500124"),
                      {},
                      10000,
                      3},
                Entry{QStringLiteral("Murmelot.gestureInput.customGestures"),
                      {0, 4},
                      Entry::Reason::overBound,
                      settingsPath + QStringLiteral(".Murmelot.gestureInput.customGestures."
                                                    "unreadable-20261216-081500125"),
                      {}},
                Entry{QStringLiteral("Murmelot.gestureInput.customGestures"),
                      {2},
                      Entry::Reason::unreadable,
                      settingsPath + QStringLiteral(".Murmelot.gestureInput.customGestures."
                                                    "unreadable-20261216-081500126"),
                      {}},
                Entry{QStringLiteral("Murmelot.noiseGate.threshold"),
                      {},
                      Entry::Reason::unreadable,
                      settingsPath + QStringLiteral(".Murmelot.noiseGate.threshold."
                                                    "unreadable-20261216-081500127"),
                      {}}};
            SettingsFileNotice::Findings unreadable;
            unreadable.filePath = settingsPath;
            unreadable.unreadable = true;
            SettingsFileNotice::Findings unwritable;
            unwritable.filePath = settingsPath;
            unwritable.unwritable = true;
            // Unlike the entries in `records`, this one names no file with a copy, because the
            // list is still in the settings file.
            unwritable.setAside = {Entry{
                QStringLiteral("com.murmelot.keywords"), {}, Entry::Reason::overBound, {}, {}}};
            SettingsFileNotice::Findings refusedInPlace;
            refusedInPlace.filePath = settingsPath;
            // Only a reason is given and no file set aside, which is what tells this case from
            // wholeFile.
            refusedInPlace.refusedInPlace = SettingsStore::SetAsideFile::Reason::unreadable;
            // The table points at the findings above instead of copying them, so they have to stay
            // alive until the loop is done. The first member becomes the start of the file name,
            // as in "settings-file-alert-en-light.png".
            const std::pair<const char*, const SettingsFileNotice::Findings*> alertScenes[] = {
                {"settings-file-alert", &wholeFile},
                {"settings-records-alert", &records},
                {"settings-unreadable-alert", &unreadable},
                {"settings-refused-in-place-alert", &refusedInPlace},
                {"settings-unwritable-alert", &unwritable}};
            for (const auto& [name, findings] : alertScenes) {
                // alert() may return nothing. Such findings give no image and are not counted as a
                // failure.
                if (const auto alert = SettingsFileNotice::alert(
                        *findings, language.language == LanguageManager::InterfaceLanguage::en)) {
                    // Presenting and saving alternate because saveShownAlert() is told only the
                    // file name, not which alert to take.
                    startAlerts.present(*alert, {});
                    failures += saveShownAlert(outDir, QString::fromLatin1(name), suffix);
                }
            }
            // What the run refuses where no editor says it: settings the file has no room for,
            // the file not written (over its bound, or refused by the system, or at the quit),
            // LAN senders given no channel.
            const bool english = language.language == LanguageManager::InterfaceLanguage::en;
            using Refusal = ChannelManager::Refusal;
            // These alerts are complete when the table is built, already in the language of this
            // pass, so the loop below needs no test for an empty one. The sender name with tags in
            // it shows what the alert makes of markup in a name that comes from outside.
            const std::pair<const char*, AlertPresenter::Alert> runAlertScenes[] = {
                {"settings-change-refused-alert",
                 RefusalNotices::settingsRefusedAlert(
                     {InterfaceText::kLanguage.key(), TranscriptSettings::kSidebarWidth.key(),
                      GestureMessageManager::phraseKey(GestureKind::openPalm).key(),
                      QStringLiteral("Murmelot.stats.usageReportEndpoint")},
                     english)},
                {"settings-too-large-alert",
                 RefusalNotices::fileNotWrittenAlert(SettingsStore::WriteFailure::tooLarge,
                                                     settingsPath, english)},
                {"settings-write-failed-alert",
                 RefusalNotices::fileNotWrittenAlert(SettingsStore::WriteFailure::failed,
                                                     settingsPath, english)},
                {"settings-not-written-at-quit-alert",
                 RefusalNotices::quitNotWrittenAlert(settingsPath, english)},
                {"lan-sender-refused-alert",
                 RefusalNotices::lanSendersAlert(
                     {{QStringLiteral("FOH"), Refusal::channelListFull},
                      {QStringLiteral("Stage <b>left</b>"), Refusal::groupTooLarge},
                      {QStringLiteral("Booth"), Refusal::settingsFileFull}},
                     english)}};
            for (const auto& [name, alert] : runAlertScenes) {
                startAlerts.present(alert, {});
                failures += saveShownAlert(outDir, QString::fromLatin1(name), suffix);
            }
            // This leaves the settings window on its channels section, which is the state
            // renderChannelsScenes() receives it in.
            failures += saveSettingsScenes(services, settings, main, outDir, suffix);
            failures += renderChannelsScenes(services, settings, outDir, suffix);
            failures += renderManagementScenes(outDir, QString::fromLatin1(language.name), suffix);
            // Hands over this file's save(), so these images get the same 50 ms wait and the same
            // progress line.
            failures += renderGestureScenes(services, outDir, suffix, save);
            failures += renderBubbleScenes(services, outDir, suffix);
            failures +=
                renderTranscriptScenes(services, windows, outDir, suffix,
                                       language.language == LanguageManager::InterfaceLanguage::en);
            failures += renderSidebarScenes(services, outDir, suffix);

            // A flash at the peak of its one pulse, with text.
            AutomationRule rule;
            rule.flashColorRed = 0.95;
            rule.flashColorGreen = 0.2;
            rule.flashColorBlue = 0.15;
            rule.flashOpacity = 0.6;
            rule.flashDuration = 1.5;
            // With a single pulse there is one peak, and the fixed wait below can aim at it.
            rule.flashCount = 1;
            rule.flashText = language.language == LanguageManager::InterfaceLanguage::en
                                 ? QStringLiteral("Standby — cue 12")
                                 : QStringLiteral("准备 — 第 12 号提示");
            main->raise();
            windows.flashOverlay().flashWindowForRule(rule, AutomationActionStep{});
            settle(1500);  // the peak of the pulse, where its fade turns slowly
            // save() waits another 50 ms, so the image is taken about 1550 ms after the flash
            // began.
            failures += save(main, file("flash")) ? 0 : 1;
            // Brings the time since the start to about 3250 ms, more than twice the way to the
            // peak, so that the flash has faded before the next scenes are drawn.
            settle(1700);
            failures +=
                renderAutomationScenes(services, *settings, outDir, suffix,
                                       language.language == LanguageManager::InterfaceLanguage::en);
            failures += renderCardListScenes(
                services, *settings, outDir, suffix,
                language.language == LanguageManager::InterfaceLanguage::en, save);
        }
    }
    // The count is reduced to 0 or 1 because many systems keep only the low eight bits of an exit
    // status; 256 failures returned as they are would read as success.
    return failures == 0 ? 0 : 1;
}
