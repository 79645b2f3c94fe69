#include "app/ui/view_services.h"

#include "app/app_services.h"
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
