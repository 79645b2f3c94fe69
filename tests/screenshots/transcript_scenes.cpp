// The transcript window's states worth looking at: a group with typed input, the error
// strip and the model-download banner, with the header's title and chevrons, in the main
// window and in a chat window.
#include "transcript_scenes.h"

#include <QDir>
#include <QEventLoop>
#include <QPlainTextEdit>
#include <QTimer>
#include <cstdio>

#include "app/app_services.h"
#include "app/ui/application_windows.h"
#include "app/ui/chat_window.h"
#include "app/ui/main_window.h"
#include "engines/download_progress_hub.h"
#include "model/channel_manager.h"
#include "model/keyword_manager.h"
#include "recognition/speech_recognizer.h"
#include "transcript/transcript_scope.h"
#include "transcript/ui/transcript_view.h"
#include "transcript/ui/typed_input_bar.h"

namespace {

void settle(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Returns 0 for a written file and 1 for a failed one, so the result can be added to the count
// directly.
int save(QWidget* window, const QString& path) {
    settle(80);
    const bool ok = window->grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    return ok ? 0 : 1;
}

// Three channels and a group with typed input, made once.
QUuid ensureScene(AppServices& services) {
    // The id is static because this runs once per language and palette: later calls return early
    // and must still name the group made by the first. The early return tests for any group at
    // all, so the id is of use only if no other code put a group into these services before the
    // first call.
    static const QUuid group = QUuid::createUuid();
    ChannelManager& channels = services.channelManager();
    if (!channels.groups().isEmpty())
        return group;
    QList<Channel> list;
    // The first pair spells out its type, and the two braced ones take it over.
    for (const auto& [name, abbreviation] :
         {std::pair{"Stage Left", "SL"}, {"Foyer", ""}, {"Control Room", "CR"}}) {
        Channel channel;
        channel.id = QUuid::createUuid();
        channel.name = QString::fromUtf8(name);
        // Foyer has an empty abbreviation, so its field keeps the default instead of being set to
        // an empty text.
        if (*abbreviation)
            channel.abbreviation = QString::fromUtf8(abbreviation);
        list.append(channel);
    }
    channels.setChannels(list);
    Group band;
    band.id = group;
    band.name = QStringLiteral("Band · 乐队");
    // Stage Left and Control Room join the group. Foyer, at index 1, stays outside and is the
    // channel selected alone later.
    band.channelIds = {list.at(0).id, list.at(2).id};
    band.textInputEnabled = true;
    channels.setGroups({band});
    services.keywordManager().recordMissedKeyword(QUuid::createUuid(), QStringLiteral("lights"),
                                                  QStringLiteral("turn on the lights"));
    return group;
}

}  // namespace

// Works on the shared services and the application's own main window, so everything set for a
// scene is taken back before the end: error, download banner, icon editor, chat window and
// selection.
int renderTranscriptScenes(AppServices& services, ApplicationWindows& windows,
                           const QString& outDir, const QString& suffix, bool english) {
    const QUuid group = ensureScene(services);
    const auto file = [&](const char* base) {
        return QDir(outDir).filePath(QString::fromLatin1(base) + suffix);
    };
    int failures = 0;
    MainWindow* main = windows.showMainWindow();
    TranscriptView* view = main->transcriptView();
    view->scope().setSelection(group, std::nullopt);
    view->typedInputBar()->field()->setPlainText(english ? QStringLiteral("Places, please")
                                                         : QStringLiteral("各就各位"));
    services.speechRecognizer().setErrorMessage(
        english ? QStringLiteral("The microphone could not be opened: device busy")
                : QStringLiteral("无法打开麦克风：设备忙"));
    ModelDownloadProgress progress;
    progress.engineName = QStringLiteral("SenseVoice");
    // The bar and the text are separate values; 0.42 and the "42%" in both messages have to be
    // changed together.
    progress.fraction = 0.42;
    progress.message = english ? QStringLiteral("Downloading SenseVoice model… 42%")
                               : QStringLiteral("正在下载 SenseVoice 模型… 42%");
    // Goes out through a free function and not through this view, so it stays in force until
    // clearDownloadProgress() is called.
    postDownloadProgress(progress);
    main->raise();
    failures += save(main, file("transcript-group"));

    // A channel selected: the chevrons, no input bar, no error, no banner.
    services.speechRecognizer().setErrorMessage(std::nullopt);
    clearDownloadProgress();
    // Picks Foyer by its place in the list that ensureScene() stored, so the order there matters.
    view->scope().selectChannel(services.channelManager().channels().at(1).id);
    failures += save(main, file("transcript-channel"));

    // The icon editor, once it has slid in over the trailing edge.
    view->setShowingIconEditor(true);
    // The editor slides in; an image taken after the usual 80 ms alone could catch it halfway.
    settle(400);
    failures += save(main, file("transcript-icon-editor"));
    view->setShowingIconEditor(false);

    // Opened after the error and the banner were cleared, so this image shows the group without
    // them.
    ChatWindow* chat = windows.openChatWindow(ChatWindowSelection{group, std::nullopt});
    failures += save(chat, file("transcript-chat"));
    chat->close();
    // Leaves the main window without a selection for the scenes and passes that follow.
    view->scope().setSelection(std::nullopt, std::nullopt);
    return failures;
}
