#pragma once

#include <QList>
#include <QString>
#include <optional>

// What the window walks need to know of one top-level window, in the application's window
// order. The view layer fills it from its windows; the walks stay testable without any.
struct WindowDescriptor {
    QString identifier;    // the role identifier; empty when untagged
    bool visible = false;  // shown (a minimised window is not visible)
    bool minimized = false;
    std::optional<qsizetype> sheetParent;  // index of the window it is a sheet of
    int level = 0;                         // WindowChooser::kNormalLevel or kFloatingLevel
    bool canBecomeMain = true;
    bool excludedFromWindowsMenu = false;
    double width = 0;     // frame width in device-independent pixels
    bool isKey = false;   // the active window
    bool isMain = false;  // the application's main window

    bool isSheet() const { return sheetParent.has_value(); }
};

// The searches for "the" window of a purpose among the application's windows. Each returns
// the index of the chosen descriptor, or nullopt when none qualifies.
class WindowChooser {
public:
    static inline const QString kMainChatIdentifier =
        QStringLiteral("com.murmelot.window.mainChat");
    static inline const QString kAuxChatIdentifier = QStringLiteral("com.murmelot.window.auxChat");
    static inline const QString kSettingsIdentifier =
        QStringLiteral("com.murmelot.window.settings");
    static constexpr int kNormalLevel = 0;
    static constexpr int kFloatingLevel = 3;
    // The narrowest window that counts as a transcript window by size.
    static constexpr double kMainWindowMinimumWidth = 900;

    // Window → "Murmelot": the first visible main-role window; else the first window that
    // can become main, is listed in the Windows menu and is wide enough, whatever its
    // visibility.
    static std::optional<qsizetype> mainWindowToFront(const QList<WindowDescriptor>& windows);

    // The window the show and hide actions of automation act on: the first main-role
    // window that is visible, else the first one hidden or minimised; only when no window
    // has that role, among the windows that can become main, are listed and are wide
    // enough, the first visible one, else the first one.
    static std::optional<qsizetype> transcriptMainWindow(const QList<WindowDescriptor>& windows);

    // The window a screen flash covers: an eligible main-role window, an eligible chat
    // window, any main-role window that is not a sheet, an eligible window not carrying the
    // settings role, and last fallbackFlashWindow(). Eligible: visible or minimised, not a
    // sheet, at the normal level.
    static std::optional<qsizetype> flashTarget(const QList<WindowDescriptor>& windows);
    // The first eligible one of: the top of the active window's sheet chain, the main
    // window, every window in order. May return the settings window.
    static std::optional<qsizetype> fallbackFlashWindow(const QList<WindowDescriptor>& windows);

    static bool isFlashEligible(const WindowDescriptor& window);
};
