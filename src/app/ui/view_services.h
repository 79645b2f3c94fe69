#pragma once

#include <functional>

#include "transcript/ui/chat_messages_view.h"
#include "transcript/ui/transcript_view.h"

class AppServices;

// Picks from the composition root what each transcript view takes, so that the views see
// only the managers they use. The symbols are the application's own.
//
// Thread rules: main thread only; the root outlives every view built from what they return.
class ViewServices {
public:
    static TranscriptView::Services transcript(AppServices& root);
    static ChatMessagesView::Services messageList(AppServices& root);
    // Builds a main window's sidebar sheets from management's editors over the view handed in.
    static std::function<TranscriptView::SidebarSheets(QWidget& view)> sidebarSheets(
        AppServices& root);
};
