/*
 * Prepares a transcript window for one selection and supplies its title.
 */
#include "app/ui/chat_window.h"

ChatWindow::ChatWindow(AppServices& services, AppMenus& menus, ChatWindowSelection selection,
                       OpenSettings openSettings, QWidget* parent)
    : TranscriptWindow(services, menus, true, std::move(openSettings), parent),
      m_selection(selection) {
    // openChatWindow() matches against m_selection, not against the group and channel set here.
    const ChatWindowSelection initial = m_selection.initialSelection();
    setSelection(initial.groupId, initial.channelId);
    resize(kDefaultSize);
    relabel();
}

QString ChatWindow::titleText(bool english) const {
    return english ? QStringLiteral("Chat") : QStringLiteral("聊天");
}
