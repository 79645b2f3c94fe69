#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <optional>

#include "platform/window_chooser.h"

class QWidget;

// The application's windows by role. A role is carried by the window itself: its object
// name is the window identifier ("com.murmelot.window.mainChat", …) and the property
// "murmelotWindowRole" holds the role's name, so a window found by any walk (Qt's list of
// top-level widgets, an event filter) tells what it is without asking the registry.
//
// The registry keeps the windows in the order they were added, which is the application's
// window order for every walk, and remembers which transcript window appeared last.
//
// Thread rules: main thread only. The registry never owns a window; a closed and deleted
// window simply drops out of every answer.
class WindowRegistry : public QObject {
    Q_OBJECT

public:
    enum class Role { mainChat, auxChat, settings };

    static const char* const kRoleProperty;

    static QString identifier(Role role);
    static QString roleName(Role role);
    // Sets the object name and the role property; does not add the window to a registry.
    static void tag(QWidget* window, Role role);
    // The role a window carries, or nullopt for an untagged window (the About panel).
    static std::optional<Role> roleOf(const QWidget* window);

    explicit WindowRegistry(QObject* parent = nullptr);

    // Tags `window` and adds it; adding the same window twice keeps its first place.
    void add(QWidget* window, Role role);

    // The first main window that is shown (a minimised window counts as shown; one that
    // was hidden does not), else nullptr.
    QWidget* visibleMainWindow() const;
    // The first main window, visible or not, that is still open; nullptr when none.
    QWidget* mainWindow() const;
    // The transcript window (main or chat) that was shown last and has not been closed
    // since (hidden or minimised still counts as open); nullptr when none.
    QWidget* lastAppearedTranscriptWindow() const;
    // Every registered window still open, in the order they were added.
    QList<QWidget*> windows() const;
    // Every open window of one role, in the order they were added.
    QList<QWidget*> windows(Role role) const;
    // The application's window list for the window walks: the registered windows in their
    // order, then every other top-level window (panels, dialogs) that exists.
    QList<QWidget*> applicationWindows() const;

    // What the walks of WindowChooser know of each window, index for index.
    static QList<WindowDescriptor> describe(const QList<QWidget*>& windows);

signals:
    // A registered window was shown for the first time since it was added.
    void windowAppeared(QWidget* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Entry {
        QPointer<QWidget> window;
        bool appeared = false;
    };
    QList<Entry> m_entries;
    QList<QPointer<QWidget>> m_shownOrder;  // transcript windows, last shown at the end
};
