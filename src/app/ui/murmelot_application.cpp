#include "app/ui/murmelot_application.h"

#include <QApplication>
#include <QEvent>
#include <QLoggingCategory>
#include <QPointer>
#include <QStyleFactory>

#include "app/about_panel_text.h"
#include "app/app_services.h"
#include "app/open_file_limit.h"
#include "app/ui/application_windows.h"
#include "app/ui/desktop_alert_presenter.h"
#include "app/ui/desktop_file_dialog_service.h"
#include "app/ui/main_window.h"
#include "gesture/backends/deferred_camera_backend.h"
#include "gesture/backends/deferred_hand_pose_detector.h"
#include "gesture/backends/gesture_backends_module.h"
#include "platform/broken_pipe_signal.h"
#include "platform/console.h"
#include "platform/private_temp_dir.h"
#include "platform/settings_store.h"
#include "platform/single_instance.h"
#include "platform/termination_signal_notifier.h"
#include "recognition/channel_recognizer.h"
#include "widgets/appearance_palette.h"
#include "widgets/symbol_icons.h"

namespace {

Q_LOGGING_CATEGORY(lcWindows, "murmelot.ui.windows", QtWarningMsg)

// How long the end of the program waits for stopped recognisers to be handed back.
constexpr std::chrono::seconds kReleaseWait{2};

// Reports the main window's first show and first paint, then stops watching.
class FirstPaintWatcher : public QObject {
public:
    explicit FirstPaintWatcher(QWidget* window) : QObject(window), m_window(window) {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != m_window) {
            return false;
        }
        if (event->type() == QEvent::Show && !m_shown) {
            m_shown = true;
            qCInfo(lcWindows) << "main window shown";
        } else if (event->type() == QEvent::Paint) {
            // Reported after the paint itself has finished.
            m_window->removeEventFilter(this);
            QMetaObject::invokeMethod(
                this, [] { qCInfo(lcWindows) << "main window painted"; }, Qt::QueuedConnection);
        }
        return false;
    }

private:
    QWidget* m_window;
    bool m_shown = false;
};

}  // namespace

int MurmelotApplication::run(int& argc, char** argv) {
    // Before any thread starts: the disposition is process-wide.
    ignoreBrokenPipeSignal();
    // Before the listeners size their slots from it.
    const std::optional<QString> limitError = OpenFileLimit::raise();

    QApplication::setApplicationName(QStringLiteral("Murmelot"));
    QApplication::setApplicationVersion(AboutPanelText::applicationVersion().value_or(QString()));
    QApplication::setDesktopFileName(QStringLiteral("murmelot"));
    QApplication app(argc, argv);

    // One running program per user session: a later launch shows the running one's main
    // window and ends here.
    SingleInstance instance;
    const SingleInstance::Role role = instance.claim();
    if (role == SingleInstance::Role::forwarded) {
        Console::line(QStringLiteral("Murmelot 已在运行：已请其显示主窗口"));
        Console::flush();
        return 0;
    }
    if (limitError)
        Console::line(QStringLiteral("⚠️ The open-file limit could not be raised: ") +
                      *limitError);
    if (role == SingleInstance::Role::failed)
        Console::line(QStringLiteral("⚠️ 无法确认唯一运行实例：") +
                      instance.errorString());
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/app/murmelot.svg")));
    SymbolIcons::installIconTheme();

    TerminationSignalNotifier termination;
    // Made once at start: this also sweeps folders left behind by runs that crashed.
    PrivateTempDir::path();

    int status = 0;
    {
        DesktopFileDialogService fileDialogs;
        AppServices::Dependencies dependencies;
        dependencies.fileDialogs = &fileDialogs;
        dependencies.appearanceHook = &AppearancePalette::apply;
        dependencies.camera =
            std::make_shared<DeferredCameraBackend>(&GestureBackendsModule::createCameraBackend);
        dependencies.handPoseDetector = std::make_shared<DeferredHandPoseDetector>(
            &GestureBackendsModule::createHandPoseDetector);
        AppServices services(std::move(dependencies));
        // Tells over the main window what the start could not load.
        QPointer<QWidget> mainWindow;
        DesktopAlertPresenter startAlerts([&mainWindow] { return mainWindow.data(); });
        ApplicationWindows windows(services, &startAlerts);

        QObject::connect(
            &termination, &TerminationSignalNotifier::terminationRequested, &windows,
            [&windows](int) { windows.quit(ApplicationWindows::QuitRequest::bySignal); });
        QObject::connect(&windows, &ApplicationWindows::quitFinished, &app,
                         [] { QCoreApplication::exit(0); });

        QObject::connect(&windows, &ApplicationWindows::mainWindowCreated, &windows,
                         [&mainWindow](MainWindow* window) {
                             mainWindow = window;
                             new FirstPaintWatcher(window);
                         });
        QObject::connect(&instance, &SingleInstance::showRequested, &windows, [&windows] {
            windows.showMainWindow();
            qCInfo(lcWindows) << "main window shown on request";
        });
        windows.showMainWindow();
        status = QApplication::exec();
    }
    // What the services' stops handed back to the main loop is released before the
    // application object goes, while its threads can still be joined.
    ChannelRecognizer::awaitReleases(kReleaseWait);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    PrivateTempDir::removeNow();
    // The quit wrote the settings and told a failed write; whatever was stored since goes to
    // disk now (nothing waits, mostly). The process-wide store is never destroyed.
    SettingsStore::standard().flush();
    Console::flush();
    return status;
}
