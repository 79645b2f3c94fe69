#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

#include "automation/screen_flasher.h"

class Clock;
class QWidget;
class WindowRegistry;

// The screen flash of automation rules: asks the desktop for attention and pulses a
// coloured, click-through layer, with an optional large text, over the transcript area of
// the chosen window (the visible main window first; see WindowChooser::flashTarget). A
// minimised target is restored first. The look and the rhythm come from the core's
// FlashPlan and FlashPulse; this class only draws them.
//
// Each flash has its own layer, a child of the target's transcript area that follows its
// size; it ends by itself after its last pulse, or with its window.
//
// Thread rules: main thread only. flashWindowForRule() returns at once; the flash starts on
// the next turn of the event loop.
class FlashOverlay : public QObject, public ScreenFlasher {
    Q_OBJECT

public:
    FlashOverlay(WindowRegistry& registry, Clock& clock, QObject* parent = nullptr);
    ~FlashOverlay() override;

    void flashWindowForRule(const AutomationRule& rule, const AutomationActionStep& step) override;

    // The flash layers shown now, oldest first.
    QList<QWidget*> layers() const;

signals:
    // A flash layer was put over `window` (for tests and screenshots).
    void flashStarted(QWidget* window, QWidget* layer);

private:
    WindowRegistry& m_registry;
    Clock& m_clock;
    QList<QPointer<QWidget>> m_layers;
};
