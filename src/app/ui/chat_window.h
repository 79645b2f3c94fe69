#pragma once

#include "app/ui/transcript_window.h"
#include "model/chat_window_selection.h"

// An additional transcript window (760 × 660) for one group or channel, without sidebar.
// It is known by the selection it was opened for: opening an equal selection again raises
// this window instead of making another.
class ChatWindow : public TranscriptWindow {
    Q_OBJECT

public:
    static constexpr QSize kDefaultSize{760, 660};

    ChatWindow(AppServices& services, AppMenus& menus, ChatWindowSelection selection,
               OpenSettings openSettings, QWidget* parent = nullptr);

    const ChatWindowSelection& selection() const { return m_selection; }

protected:
    QString titleText(bool english) const override;

private:
    ChatWindowSelection m_selection;
};
