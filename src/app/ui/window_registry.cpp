/*
 * Answers which windows are open, in what order they were added and which transcript window was
 * shown last. add() tags a window, records it through a QPointer and installs the registry as its
 * event filter; the Show and Close events that follow keep m_shownOrder current and raise
 * windowAppeared once per entry. The queries skip pointers that deletion has cleared and read the
 * role from the window itself. describe() then turns a list of windows into plain descriptors for
 * the window walks.
 */
#include "app/ui/window_registry.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QWidget>

const char* const WindowRegistry::kRoleProperty = "murmelotWindowRole";

QString WindowRegistry::identifier(Role role) {
    return QStringLiteral("com.murmelot.window.") + roleName(role);
}

QString WindowRegistry::roleName(Role role) {
    switch (role) {
        case Role::mainChat:
            return QStringLiteral("mainChat");
        case Role::auxChat:
            return QStringLiteral("auxChat");
        case Role::settings:
            return QStringLiteral("settings");
    }
    return {};
}

void WindowRegistry::tag(QWidget* window, Role role) {
    window->setObjectName(identifier(role));
    window->setProperty(kRoleProperty, roleName(role));
}

// The property and the object name must both agree on the role, so a window whose object name was
// changed after tag() counts as untagged.
std::optional<WindowRegistry::Role> WindowRegistry::roleOf(const QWidget* window) {
    if (window == nullptr) {
        return std::nullopt;
    }
    const QString name = window->property(kRoleProperty).toString();
    // A role added to the enum has to be listed here too, or its windows would read as untagged.
    for (Role role : {Role::mainChat, Role::auxChat, Role::settings}) {
        if (name == roleName(role) && window->objectName() == identifier(role)) {
            return role;
        }
    }
    return std::nullopt;
}

WindowRegistry::WindowRegistry(QObject* parent) : QObject(parent) {}

void WindowRegistry::add(QWidget* window, Role role) {
    // Tagging comes before the check for duplicates, so adding a known window with another role
    // changes its role while its place and its appeared flag stay.
    tag(window, role);
    for (const Entry& entry : m_entries) {
        if (entry.window == window) {
            return;
        }
    }
    m_entries.append(Entry{window, false});
    window->installEventFilter(this);
    // A window already on screen sends no Show event for being added, so the filter is called by
    // hand; its null event stands for a Show.
    if (window->isVisible()) {
        eventFilter(window, nullptr);
    }
}

// Returns false on every path, so the window still handles the event itself.
bool WindowRegistry::eventFilter(QObject* watched, QEvent* event) {
    auto* window = qobject_cast<QWidget*>(watched);
    if (window == nullptr) {
        return false;
    }
    if (event != nullptr && event->type() == QEvent::Close) {
        // A closed window stops being a target, even while its object lives on; showing
        // it again makes it the last one that appeared.
        m_shownOrder.removeAll(window);
        return false;
    }
    if (event != nullptr && event->type() != QEvent::Show) {
        return false;
    }
    const auto role = roleOf(window);
    // The settings window takes part in windowAppeared but not in the order of transcript windows.
    if (role == Role::mainChat || role == Role::auxChat) {
        // Removing before appending keeps a window in the list once: with A, B shown and then A
        // again, the order becomes B, A.
        m_shownOrder.removeAll(window);
        m_shownOrder.append(window);
    }
    for (Entry& entry : m_entries) {
        if (entry.window == window && !entry.appeared) {
            // The flag is set before the signal goes out, so a handler that shows the window again
            // causes no second signal.
            entry.appeared = true;
            emit windowAppeared(window);
        }
    }
    return false;
}

QWidget* WindowRegistry::visibleMainWindow() const {
    for (QWidget* window : windows(Role::mainChat)) {
        if (window->isVisible()) {
            return window;
        }
    }
    return nullptr;
}

QWidget* WindowRegistry::mainWindow() const {
    const QList<QWidget*> mains = windows(Role::mainChat);
    return mains.isEmpty() ? nullptr : mains.first();
}

QWidget* WindowRegistry::lastAppearedTranscriptWindow() const {
    // Walks from the newest end and passes over the null pointers that deleted windows leave in
    // the list.
    for (auto it = m_shownOrder.crbegin(); it != m_shownOrder.crend(); ++it) {
        if (QWidget* window = it->data()) {
            return window;
        }
    }
    return nullptr;
}

// Entries of deleted windows stay in m_entries as null pointers; they are filtered out here, and
// the other queries over registered windows build on this one.
QList<QWidget*> WindowRegistry::windows() const {
    QList<QWidget*> result;
    for (const Entry& entry : m_entries) {
        if (entry.window != nullptr) {
            result.append(entry.window.data());
        }
    }
    return result;
}

QList<QWidget*> WindowRegistry::windows(Role role) const {
    QList<QWidget*> result;
    for (QWidget* window : windows()) {
        if (roleOf(window) == role) {
            result.append(window);
        }
    }
    return result;
}

QList<QWidget*> WindowRegistry::applicationWindows() const {
    QList<QWidget*> result = windows();
    // Qt's list also holds popups, tooltips and the like, which the type test drops, and the
    // registered top-level windows, which contains() keeps from appearing twice.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        const Qt::WindowType type = widget->windowType();
        const bool isWindow = type == Qt::Window || type == Qt::Dialog || type == Qt::Sheet;
        if (isWindow && !result.contains(widget)) {
            result.append(widget);
        }
    }
    return result;
}

// The pointers must not be null. Descriptor i belongs to windows[i], and sheetParent is an index
// into the same list: for main, settings and a window-modal dialog over main, the third descriptor
// gets sheetParent 0.
QList<WindowDescriptor> WindowRegistry::describe(const QList<QWidget*>& windows) {
    QList<WindowDescriptor> result;
    result.reserve(windows.size());
    const QWidget* active = QApplication::activeWindow();
    for (const QWidget* window : windows) {
        WindowDescriptor descriptor;
        const auto role = roleOf(window);
        descriptor.identifier = role ? identifier(*role) : QString();
        descriptor.minimized = window->isMinimized();
        // Qt's isVisible() stays true for a minimised window, so that state is taken out here.
        descriptor.visible = window->isVisible() && !descriptor.minimized;
        // A window-modal dialog over one of the windows is that window's sheet.
        const bool isDialog = qobject_cast<const QDialog*>(window) != nullptr;
        if (isDialog && window->windowModality() == Qt::WindowModal &&
            window->parentWidget() != nullptr) {
            // window() climbs from the dialog's parent, which may be a widget deep inside, to its
            // top-level window. When that one is not in the list, sheetParent stays unset.
            const qsizetype parent = windows.indexOf(window->parentWidget()->window());
            if (parent >= 0) {
                descriptor.sheetParent = parent;
            }
        }
        descriptor.level = window->windowFlags().testFlag(Qt::WindowStaysOnTopHint)
                               ? WindowChooser::kFloatingLevel
                               : WindowChooser::kNormalLevel;
        descriptor.canBecomeMain = !isDialog;
        descriptor.excludedFromWindowsMenu = isDialog;
        descriptor.width = window->frameGeometry().width();
        descriptor.isKey = window == active;
        // While a dialog is active it is key but not main, and no other window is marked main in
        // its place.
        descriptor.isMain = window == active && !isDialog;
        result.append(descriptor);
    }
    return result;
}
