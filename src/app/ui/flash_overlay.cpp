/*
 * Shows an automation rule's flash as a translucent child widget over a window's content. A
 * request becomes a plan at once, while choosing the window, alerting the desktop and creating the
 * layer wait for the next event loop turn. From then on the layer runs itself: its FlashPulse
 * signals when to fade, an animation moves the level, and each new level triggers a repaint. The
 * overlay keeps weak pointers only, since a layer belongs to the widget it covers and may vanish
 * with it.
 */
#include "app/ui/flash_overlay.h"

#include <QApplication>
#include <QEvent>
#include <QMainWindow>
#include <QPainter>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>

#include "app/flash_plan.h"
#include "app/ui/flash_text_layout.h"
#include "app/ui/window_registry.h"
#include "automation/automation_action_step.h"
#include "automation/automation_rule.h"
#include "platform/console.h"
#include "platform/window_chooser.h"

namespace {

// clang-format off
const QString kNoTargetLine = QStringLiteral("⚠️ 未找到可闪烁的主窗口（可能已最小化或尚未打 tag），仅 Dock 提示");
// clang-format on

QString rectText(const QRect& rect) {
    return QStringLiteral("(%1, %2, %3, %4)")
        .arg(rect.x())
        .arg(rect.y())
        .arg(rect.width())
        .arg(rect.height());
}

// One flash: fills its parent with the plan's colour at the plan's opacity times the
// pulse level, and draws the text in white on top. Takes no input.
class FlashLayer : public QWidget {
public:
    // The area owns the layer and the layer owns the pulse, so closing the window in mid-flash
    // takes down all three.
    FlashLayer(QWidget* area, Clock& clock, const FlashPlan& plan)
        : QWidget(area), m_pulse(new FlashPulse(clock, plan, this)) {
        setObjectName(QStringLiteral("flashOverlay"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        setAccessibleName(plan.text.value_or(QString()));
        setGeometry(area->rect());
        area->installEventFilter(this);

        m_animation.setEasingCurve(QEasingCurve::InOutQuad);
        QObject::connect(&m_animation, &QVariantAnimation::valueChanged, this,
                         [this](const QVariant& value) {
                             m_level = value.toDouble();
                             update();
                         });
        QObject::connect(m_pulse, &FlashPulse::fadeIn, this,
                         [this](int, double seconds) { animateTo(1.0, seconds); });
        QObject::connect(m_pulse, &FlashPulse::fadeOut, this,
                         [this](int, double seconds) { animateTo(0.0, seconds); });
        // Hiding at once drops the layer from layers() before the deferred deletion runs;
        // deleteLater() also keeps the pulse alive while its own signal is being delivered.
        QObject::connect(m_pulse, &FlashPulse::finished, this, [this] {
            m_animation.stop();
            hide();
            deleteLater();
        });
    }

    // Raised above its siblings and shown before the pulse starts, so the first fade already has a
    // visible layer to paint.
    void start() {
        raise();
        show();
        m_pulse->start();
    }

    double level() const { return m_level; }

protected:
    // Returning false lets the area handle its own resize as usual. Its position does not matter,
    // because the layer's coordinates are relative to it.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == parentWidget() && event->type() == QEvent::Resize) {
            setGeometry(parentWidget()->rect());
        }
        return false;
    }

    void paintEvent(QPaintEvent*) override {
        const FlashPlan& plan = m_pulse->plan();
        QPainter painter(this);
        // Painter opacity multiplies the colour's alpha: level 0.5 with a plan opacity of 0.6
        // fills at 0.3. The text is affected by the level alone.
        painter.setOpacity(m_level);
        painter.fillRect(
            rect(),
            QColor::fromRgbF(static_cast<float>(plan.red), static_cast<float>(plan.green),
                             static_cast<float>(plan.blue), static_cast<float>(plan.opacity)));
        if (plan.text) {
            QFont font = this->font();
            font.setBold(true);
            font.setPointSizeF(plan.textSize);
            painter.setFont(font);
            painter.setPen(Qt::white);
            // At most three lines, centred, 24 pixels from either edge; a longer text ends
            // in an ellipsis.
            const QRect box = rect().adjusted(24, 0, -24, 0);
            const QStringList lines = FlashTextLayout::lines(*plan.text, font, box.width());
            const int lineHeight = QFontMetrics(font).lineSpacing();
            // Centres the block of lines vertically. With a height of 400 the centre is y 199;
            // three lines of 40 start at 199 - 60 = 139 and follow at 179 and 219.
            QRect line(box.left(), rect().center().y() - lineHeight * int(lines.size()) / 2,
                       box.width(), lineHeight);
            painter.setClipRect(box);
            for (const QString& text : lines) {
                painter.drawText(line, Qt::AlignCenter | Qt::TextSingleLine, text);
                line.translate(0, lineHeight);
            }
        }
    }

private:
    // Fades from the current level, so a fade that interrupts another continues without a jump.
    // The stop comes first because start() does nothing on a running animation.
    void animateTo(double level, double seconds) {
        m_animation.stop();
        m_animation.setStartValue(m_level);
        m_animation.setEndValue(level);
        // Seconds become whole milliseconds, at least one: 0.25 gives 250, while 0.0004 would
        // truncate to 0 and is lifted to 1.
        m_animation.setDuration(std::max(1, static_cast<int>(seconds * 1000)));
        m_animation.start();
    }

    FlashPulse* m_pulse;
    QVariantAnimation m_animation;
    double m_level = 0;
};

QWidget* areaOf(QWidget* window) {
    if (auto* main = qobject_cast<QMainWindow*>(window); main && main->centralWidget()) {
        return main->centralWidget();
    }
    return window;
}

}  // namespace

FlashOverlay::FlashOverlay(WindowRegistry& registry, Clock& clock, QObject* parent)
    : QObject(parent), m_registry(registry), m_clock(clock) {}

FlashOverlay::~FlashOverlay() = default;

void FlashOverlay::flashWindowForRule(const AutomationRule& rule,
                                      const AutomationActionStep& step) {
    // Made before returning and copied into the lambda, so `rule` and `step` need not outlive this
    // call. With `this` as context, the timer is dropped if the overlay is destroyed first.
    const FlashPlan plan = FlashPlan::make(rule, step);
    QTimer::singleShot(0, this, [this, plan] {
        const QList<QWidget*> windows = m_registry.applicationWindows();
        const auto chosen = WindowChooser::flashTarget(WindowRegistry::describe(windows));
        // `chosen` is a position in `windows`; value() yields null for a position out of range.
        QWidget* window = chosen ? windows.value(*chosen) : nullptr;
        // Runs before the early returns, so attention is requested even when no layer can be
        // shown. Without a target or an active window, Qt alerts the top-level windows. Duration 0
        // lasts until the window is activated.
        QApplication::alert(window != nullptr ? window : QApplication::activeWindow(), 0);
        if (window == nullptr) {
            Console::line(kNoTargetLine);
            return;
        }
        if (window->isMinimized()) {
            // Clears the minimised bit alone, so a maximised window comes back maximised.
            window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
            window->show();
        }
        QWidget* area = areaOf(window);
        // The area's place in window coordinates, used for the size check and the log line; the
        // layer takes its geometry from the area itself.
        const QRect rect(area->mapTo(window, QPoint(0, 0)), area->size());
        if (rect.width() <= 1 || rect.height() <= 1) {
            Console::line(QStringLiteral("⚠️ 闪烁目标窗口尺寸无效: ") +
                          rectText(rect));
            return;
        }
        auto* layer = new FlashLayer(area, m_clock, plan);
        // Layers that have been deleted leave null pointers behind; clearing them here keeps the
        // list from growing with each flash.
        m_layers.removeAll(nullptr);
        m_layers.append(layer);
        const QString identifier =
            window->objectName().isEmpty() ? QStringLiteral("untagged") : window->objectName();
        Console::line(QStringLiteral("💡 闪烁覆盖层已挂到窗口: %1 frame=%2 count=%3 duration=%4 "
                                     "opacity=%5")
                          .arg(identifier, rectText(rect))
                          .arg(plan.pulseCount)
                          .arg(plan.pulseSeconds)
                          .arg(plan.opacity));
        layer->start();
        emit flashStarted(window, layer);
    });
}

QList<QWidget*> FlashOverlay::layers() const {
    QList<QWidget*> result;
    // Skips layers already deleted and those hidden but still waiting for deletion.
    for (const QPointer<QWidget>& layer : m_layers) {
        if (layer != nullptr && layer->isVisible()) {
            result.append(layer.data());
        }
    }
    return result;
}
