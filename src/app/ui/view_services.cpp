#include "app/ui/view_services.h"

#include <QDialog>

#include "app/app_services.h"
#include "management/channel_editor_state.h"
#include "management/ui/channel_editor_dialog.h"
#include "management/ui/group_editor_sheet.h"
#include "management/ui/network_source_import_dialog.h"
#include "network/network_source_import_state.h"
#include "recognition/audio_device_manager.h"
#include "widgets/symbol_icons.h"

TranscriptView::Services ViewServices::transcript(AppServices& root) {
    return {root.messages(),        root.channelManager(),      root.keywordManager(),
            root.languageManager(), root.notificationManager(), root.speechRecognizer(),
            root.settings(),        root.notificationCenter(),  root.clock(),
            root.audioHardware(),   root.lanSourceBrowser(),    root.computerNames()};
}

ChatMessagesView::Services ViewServices::messageList(AppServices& root) {
    return {root.channelManager(),
            root.keywordManager(),
            root.speechRecognizer(),
            root.settings(),
            root.notificationCenter(),
            root.clock(),
            qOverload<const QString&, const QColor&>(&SymbolIcons::symbol)};
}

std::function<TranscriptView::SidebarSheets(QWidget& view)> ViewServices::sidebarSheets(
    AppServices& root) {
    return [&root](QWidget& over) {
        QWidget* view = &over;
        TranscriptView::SidebarSheets sheets;
        // Each channel editor and import sheet owns its state, which goes when it closes.
        sheets.editChannel = [&root, view](const Channel& channel) {
            auto* holder = new QObject(view);
            auto* devices = new AudioDeviceManager(root.audioHardware(), holder);
            auto* state =
                new ChannelEditorState(channel, root.channelManager(), root.languageManager(),
                                       *devices, root.audioHardware(), root.clock(), holder);
            auto* dialog = new ChannelEditorDialog(*state, view->window());
            QObject::connect(dialog, &QDialog::finished, view, [dialog, holder] {
                dialog->deleteLater();
                holder->deleteLater();
            });
            dialog->open();
        };
        // One group editor per window: asked again while open, the open one comes forward.
        auto* groupSheet = new GroupEditorSheet(root.channelManager(), root.settings(), view);
        sheets.editGroup = [groupSheet](const Group& group) { groupSheet->open(group); };
        sheets.importNetworkSource = [&root, view] {
            auto* holder = new QObject(view);
            auto* state = new NetworkSourceImportState(
                root.channelManager(), root.lanSourceBrowser(), root.settings(), holder);
            auto* dialog = new NetworkSourceImportDialog(*state, view->window());
            QObject::connect(dialog, &QDialog::finished, view, [dialog, holder] {
                dialog->deleteLater();
                holder->deleteLater();
            });
            dialog->open();
        };
        return sheets;
    };
}
