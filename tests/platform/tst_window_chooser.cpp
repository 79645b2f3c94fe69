// The window walks: bringing the main window forward, the automation's show and hide
// target, and the screen flash's target.
#include <QTest>

#include "platform/window_chooser.h"

namespace {

// Compact descriptors: role ("main", "aux", "settings", "" untagged) and flags.
WindowDescriptor window(const QString& role, const QString& flags, double width = 1000) {
    // The flags are found by substring, so a new flag must not contain another one or be contained
    // in it. The flag "isMain" is the window's state and is independent of the role "main". With
    // an empty or unknown role the identifier keeps its default.
    WindowDescriptor w;
    if (role == QLatin1String("main"))
        w.identifier = WindowChooser::kMainChatIdentifier;
    else if (role == QLatin1String("aux"))
        w.identifier = WindowChooser::kAuxChatIdentifier;
    else if (role == QLatin1String("settings"))
        w.identifier = WindowChooser::kSettingsIdentifier;
    w.visible = flags.contains(QLatin1String("visible"));
    w.minimized = flags.contains(QLatin1String("minimized"));
    w.isKey = flags.contains(QLatin1String("key"));
    w.isMain = flags.contains(QLatin1String("isMain"));
    // Without "floating" a window is at the normal level, so rows mention the level just where it
    // matters.
    w.level = flags.contains(QLatin1String("floating")) ? WindowChooser::kFloatingLevel
                                                        : WindowChooser::kNormalLevel;
    w.canBecomeMain = !flags.contains(QLatin1String("panel"));
    w.excludedFromWindowsMenu = flags.contains(QLatin1String("unlisted"));
    w.width = width;
    return w;
}

// The parent is an index into the same window list. It is not checked here, which lets a row name
// a parent that does not exist.
WindowDescriptor sheetOf(qsizetype parent, const QString& flags) {
    WindowDescriptor w = window(QString(), flags);
    w.sheetParent = parent;
    return w;
}

}  // namespace

using Windows = QList<WindowDescriptor>;
using Choice = std::optional<qsizetype>;

// Each chooser takes the whole list and answers with an index into it, or with none. The position
// of a window in a row is therefore part of the test.
class TestWindowChooser : public QObject {
    Q_OBJECT

private slots:
    void flashTarget_data() {
        QTest::addColumn<Windows>("windows");
        QTest::addColumn<Choice>("choice");
        // The role goes before the list order: the main window wins from second place.
        QTest::newRow("visible main window")
            << Windows{window("aux", "visible"), window("main", "visible")} << Choice(1);
        // A minimised main window still goes before a visible auxiliary chat window.
        QTest::newRow("minimised main window")
            << Windows{window("aux", "visible"), window("main", "minimized")} << Choice(1);
        // A main window above the normal level gives way to a visible chat window at the normal
        // level. The next row shows that it is still taken when just a settings window competes.
        QTest::newRow("floating main: chat window")
            << Windows{window("main", "visible floating"), window("aux", "visible")} << Choice(1);
        QTest::newRow("floating main by pass 3")
            << Windows{window("settings", "visible"), window("main", "visible floating")}
            << Choice(1);
        // The main window is neither visible nor minimised, yet it is chosen, because the visible
        // untagged window floats.
        QTest::newRow("hidden main by pass 3")
            << Windows{window("", "floating visible"), window("main", "")} << Choice(1);
        // sheetOf leaves the window untagged, so the main identifier is added afterwards. Index 0
        // would win by its role if being a sheet did not rule it out.
        WindowDescriptor mainSheet = sheetOf(1, "");
        mainSheet.identifier = WindowChooser::kMainChatIdentifier;
        QTest::newRow("a main window that is a sheet is skipped by pass 3")
            << Windows{mainSheet, window("", "visible")} << Choice(1);
        QTest::newRow("untagged window by pass 4")
            << Windows{window("settings", "visible"), window("", "visible")} << Choice(1);
        // A settings window is passed over while others qualify, but as the key window it is the
        // last resort.
        QTest::newRow("settings only, key: fallback")
            << Windows{window("settings", "visible key")} << Choice(0);
        // The key window is the sheet at index 1; the answer is the window it hangs on, index 0.
        QTest::newRow("sheet of the key settings window: its parent")
            << Windows{window("settings", "visible"), sheetOf(0, "visible key")} << Choice(0);
        // The key window floats and is refused even as a fallback, so the window flagged isMain is
        // taken.
        QTest::newRow("fallback to the main window")
            << Windows{window("settings", "floating visible key"),
                       window("settings", "visible isMain")}
            << Choice(1);
        QTest::newRow("nothing eligible")
            << Windows{window("settings", "floating visible"), window("aux", "")} << Choice();
        QTest::newRow("no windows") << Windows{} << Choice();
        // Parent 7 in a list of one window: the result is none, not an index outside the list.
        QTest::newRow("sheet chain out of range") << Windows{sheetOf(7, "visible key")} << Choice();
    }

    void flashTarget() {
        QFETCH(Windows, windows);
        QFETCH(Choice, choice);
        QCOMPARE(WindowChooser::flashTarget(windows), choice);
    }

    // A visible main window is taken first. Otherwise the first window in list order wins that is
    // at least 900 wide, can become main and is listed in the Windows menu; it need not be
    // visible.
    void mainWindowToFront_data() {
        QTest::addColumn<Windows>("windows");
        QTest::addColumn<Choice>("choice");
        QTest::newRow("visible main wins over earlier windows")
            << Windows{window("aux", "visible"), window("", "visible"), window("main", "visible")}
            << Choice(2);
        // The auxiliary window is too narrow at 760. The minimised main window has the default
        // width of 1000 and is found by size, not by role.
        QTest::newRow("hidden main: first wide listed window")
            << Windows{window("aux", "", 760), window("main", "minimized")} << Choice(1);
        // Pins the width limit from both sides: 899 is skipped and 900 is taken, although that
        // last window is hidden.
        QTest::newRow("narrow, unlisted and panels are skipped")
            << Windows{window("", "visible", 899), window("", "visible unlisted"),
                       window("", "visible panel"), window("aux", "", 900)}
            << Choice(3);
        QTest::newRow("none") << Windows{window("aux", "visible", 760)} << Choice();
    }

    void mainWindowToFront() {
        QFETCH(Windows, windows);
        QFETCH(Choice, choice);
        QCOMPARE(WindowChooser::mainWindowToFront(windows), choice);
    }

    // Here the main role outweighs both visibility and width, and visibility decides between two
    // main windows. Without a main window the width counts: 800 is too narrow and 1000 is enough,
    // with a visible wide window going before a hidden one.
    void transcriptMainWindow_data() {
        QTest::addColumn<Windows>("windows");
        QTest::addColumn<Choice>("choice");
        QTest::newRow("hidden main wins over a visible wide chat window")
            << Windows{window("main", ""), window("", "visible", 800), window("aux", "visible")}
            << Choice(0);
        QTest::newRow("visible main before a hidden one")
            << Windows{window("main", ""), window("main", "visible")} << Choice(1);
        QTest::newRow("main narrower than 900 still found")
            << Windows{window("aux", "visible"), window("main", "visible", 850)} << Choice(1);
        QTest::newRow("minimised main")
            << Windows{window("", "", 500), window("main", "minimized")} << Choice(1);
        // Index 0 is wide but hidden and index 1 is visible but too narrow, so the choice falls on
        // index 2.
        QTest::newRow("no main role: first visible wide window")
            << Windows{window("", "", 1000), window("", "visible", 800), window("aux", "visible")}
            << Choice(2);
        QTest::newRow("no main role, none visible: first wide window")
            << Windows{window("", "", 500), window("aux", "", 1000)} << Choice(1);
        QTest::newRow("none") << Windows{window("", "visible", 500)} << Choice();
    }

    void transcriptMainWindow() {
        QFETCH(Windows, windows);
        QFETCH(Choice, choice);
        QCOMPARE(WindowChooser::transcriptMainWindow(windows), choice);
    }
};

QTEST_GUILESS_MAIN(TestWindowChooser)
#include "tst_window_chooser.moc"
