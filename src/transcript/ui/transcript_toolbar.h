#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <optional>

#include "transcript/toolbar_state.h"

class QLabel;
class QToolBar;
class QToolButton;
class QWidget;

// The header (channel chevrons and title) and the row of buttons of one transcript window,
// placed in the window's toolbar: header first, then a spacer, then the row. It draws a
// ToolbarState and reports presses; the transcript view decides what they do.
//
// Every button's accessible name and tooltip is its help text in the interface language.
//
// Thread rules: main thread only.
class TranscriptToolbar : public QObject {
    Q_OBJECT

public:
    using Button = ToolbarState::Button;

    // Adds its widgets to `toolbar`, after what is there.
    explicit TranscriptToolbar(QToolBar& toolbar, QObject* parent = nullptr);

    // Redraws for `state`; `english` picks the texts. The symbols are tinted from the
    // toolbar's palette (the pin in the accent colour while pinned).
    // An unchanged state is not drawn again unless `force` (the palette changed).
    void show(const ToolbarState& state, bool english, bool force = false);

    QToolButton* button(Button which) const { return m_buttons.value(which); }
    QLabel* title() const { return m_title; }

signals:
    void pressed(ToolbarState::Button button);

private:
    QToolButton* makeButton(Button which, QWidget* parent);

    QPointer<QToolBar> m_toolbar;
    QHash<Button, QToolButton*> m_buttons;
    QLabel* m_title = nullptr;
    QWidget* m_row = nullptr;
    std::optional<ToolbarState> m_shown;
    bool m_shownEnglish = false;
};
