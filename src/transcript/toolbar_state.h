#pragma once

#include <QList>
#include <QString>

class TranscriptScope;

// What the header and the toolbar of one transcript window show, computed from the window's
// scope and the shared state each time one of them changes. The views only draw it.
struct ToolbarState {
    enum class Button {
        previousChannel,
        nextChannel,
        missedKeywords,
        startStop,
        autoScroll,
        smallerFont,
        largerFont,
        clear,
        markRead,
        newWindow,
        iconEditor,
        settings,
        pin,
    };

    // Inputs that live outside the scope.
    struct Inputs {
        bool isListening = false;
        bool autoScrollEnabled = true;
        int missedKeywordCount = 0;
        bool pinned = false;
        bool hasSettings = false;
    };

    // The header's title: the selection's title, else the product name.
    QString title;
    bool previousEnabled = false;
    bool nextEnabled = false;
    bool missedKeywordsVisible = false;
    int missedKeywordCount = 0;
    bool listening = false;
    bool autoScrollOn = true;
    bool smallerFontEnabled = true;
    bool largerFontEnabled = true;
    bool markReadEnabled = false;
    bool newWindowEnabled = false;
    bool iconEditorEnabled = false;
    bool settingsVisible = false;
    bool pinned = false;

    static ToolbarState compute(const TranscriptScope& scope, const Inputs& inputs);

    // The buttons of the row, in order, that this state shows.
    QList<Button> rowButtons() const;
    // The symbol name ("sf:" catalogue name without the prefix) a button shows now.
    QString symbol(Button button) const;
    // The help text, which is also the button's accessible name.
    QString help(Button button, bool english) const;

    friend bool operator==(const ToolbarState&, const ToolbarState&) = default;
};
