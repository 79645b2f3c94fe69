/*
 * Covers the window's central area with a permission request and builds the widgets for it as late
 * as possible. Changes in the state only mark the content stale; renderIfSeen() builds it once the
 * window's show has finished and the gate itself is visible. Two paths lead there besides the
 * change signal: the event filter sees the window appear, and event() sees the gate appear on a
 * window already up. The buttons pass requests to PermissionGateState, whose changed signal starts
 * the next build.
 */
#include "settings/ui/permission_gate_view.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>
#include <utility>

#include "settings/permission_gate_state.h"
#include "settings/permission_texts.h"
#include "settings/ui/settings_page_kit.h"
#include "widgets/symbol_icons.h"

namespace {

// Side of the fixed square in the middle of the gate; with margins of 40 on each side, 420 are
// left for the content.
constexpr int kFrameSize = 500;

// Tones other than green and red, including ones added later, come out orange.
QColor toneColor(PermissionTexts::Tone tone) {
    switch (tone) {
        case PermissionTexts::Tone::green:
            return SettingsPageKit::green();
        case PermissionTexts::Tone::red:
            return SettingsPageKit::red();
        default:
            return SettingsPageKit::orange();
    }
}

// The rounded card behind the introduction and the two rows.
class GateCard : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // The colour is read from the palette at each paint, so a palette change shows at the next
    // repaint.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 12, 12);
        painter.fillPath(path, palette().color(QPalette::Base));
    }
};

}  // namespace

PermissionGateView::PermissionGateView(Services services, QMainWindow* window)
    : QWidget(window), m_services(std::move(services)), m_window(window) {
    setObjectName(QStringLiteral("permissionGate"));
    // Reads from m_services because the parameter has been moved from by now, which may leave its
    // two functions empty.
    m_state = new PermissionGateState(m_services.permissions, m_services.store, m_services.clock,
                                      m_services.grantPermissions, {}, this);
    auto* outer = new QVBoxLayout(this);
    outer->setAlignment(Qt::AlignCenter);
    auto* frame = new QWidget(this);
    frame->setObjectName(QStringLiteral("permissionGateFrame"));
    frame->setFixedSize(kFrameSize, kFrameSize);
    outer->addWidget(frame, 0, Qt::AlignCenter);
    m_frameLayout = new QVBoxLayout(frame);
    m_frameLayout->setContentsMargins(40, 40, 40, 40);

    // A change on a hidden gate costs only the flag; several changes in a row then lead to a
    // single build.
    connect(m_state, &PermissionGateState::changed, this, [this] {
        m_contentStale = true;
        renderIfSeen();
    });
    // The window's resizes and shows are not delivered to a child widget, so the gate watches for
    // them here.
    window->installEventFilter(this);
    follow();
    followPermissionFlag();
}

void PermissionGateView::followPermissionFlag() {
    // On a window not yet shown this only records the wish: Qt shows the gate along with the
    // window, or leaves it out if it was hidden explicitly.
    setVisible(!m_services.hasPermissions());
}

bool PermissionGateView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_window) {
        if (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest ||
            event->type() == QEvent::Show)
            follow();
        // The window's own show (and with it the refresh of the flag) has run by the time it
        // tells its parent; its first paint comes later, from the event loop.
        if (event->type() == QEvent::ShowToParent) {
            // Set only here, so the gate has to be installed before the window is first shown.
            // Until this point, a change raised by the gate's own showEvent() just marks the
            // content stale, and the line below builds it once.
            m_windowShown = true;
            renderIfSeen();
        } else if (event->type() == QEvent::HideToParent) {
            // While the window is hidden, changes wait for its next show.
            m_windowShown = false;
        }
    }
    // The base returns false, so the window still handles the event itself.
    return QWidget::eventFilter(watched, event);
}

bool PermissionGateView::event(QEvent* event) {
    // Shown on a window that is already up (the flag turned false): built before it paints.
    if (event->type() == QEvent::ShowToParent)
        renderIfSeen();
    return QWidget::event(event);
}

// All three conditions must hold. If the flag is true at startup, isVisible() is false and nothing
// is built, but the content stays stale; when the flag later turns false, the gate is shown and
// this builds it then.
void PermissionGateView::renderIfSeen() {
    if (m_contentStale && m_windowShown && isVisible())
        render();
}

// The central widget and the gate are both placed in the window's coordinates, so the geometry can
// be taken over as it is. Without a central widget the gate keeps its present place. raise() puts
// it back above siblings added since.
void PermissionGateView::follow() {
    // Over the central area, below the menu bar and toolbars.
    if (QWidget* central = m_window->centralWidget())
        setGeometry(central->geometry());
    raise();
}

void PermissionGateView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    follow();
    m_state->checkPermissions();
}

// Child widgets don't fill their background by default; without this fill the transcript would
// show through around the frame.
void PermissionGateView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
}

void PermissionGateView::render() {
    // The content is built anew, so every text follows the language at once.
    m_contentStale = false;
    // Null on the first build, where delete does nothing. Later it takes the old labels and
    // buttons with it, and their connections, and leaves the layout free for the new widget.
    delete m_content;
    m_content = new QWidget;
    m_frameLayout->addWidget(m_content);
    auto* column = new QVBoxLayout(m_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(24);
    // Takes the Chinese text first, then the English.
    auto text = [this](const char* zh, const char* en) {
        return m_state->text(QString::fromUtf8(zh), QString::fromUtf8(en));
    };

    auto* warning = new QLabel(m_content);
    warning->setObjectName(QStringLiteral("permissionGateSymbol"));
    warning->setAlignment(Qt::AlignCenter);
    // The pixmap is made for the screen's pixel ratio so that it stays sharp at its 64 logical
    // pixels.
    warning->setPixmap(SymbolIcons::symbol(QStringLiteral("exclamationmark.triangle.fill"),
                                           SettingsPageKit::orange())
                           .pixmap(QSize(64, 64), devicePixelRatioF()));
    column->addWidget(warning);

    auto* title = new QLabel(text("需要系统权限", "Permissions Required"), m_content);
    title->setObjectName(QStringLiteral("permissionGateTitle"));
    title->setAlignment(Qt::AlignCenter);
    QFont titleFont = title->font();
    // Relative to the default font: 10 points become 18.
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.8);
    titleFont.setBold(true);
    title->setFont(titleFont);
    column->addWidget(title);

    auto* card = new GateCard(m_content);
    auto* cardLayout = new QVBoxLayout(card);
    cardLayout->setSpacing(16);
    cardLayout->setContentsMargins(16, 16, 16, 16);
    auto* intro = new QLabel(text("为了正常使用语音识别功能，需要以下权限：",
                                  "Murmelot needs the following permissions for speech "
                                  "recognition:"),
                             card);
    intro->setWordWrap(true);
    QPalette secondary = intro->palette();
    // QLabel draws with WindowText, so the muted placeholder colour is copied into that role. The
    // status lines below reuse this palette.
    secondary.setColor(QPalette::WindowText, secondary.color(QPalette::PlaceholderText));
    intro->setPalette(secondary);
    cardLayout->addWidget(intro);
    const bool english = m_state->isEnglish();
    // The statuses are read once per build, so a row's symbol, colour and text describe the same
    // moment.
    const struct {
        PermissionKind kind;
        SpeechAuthorizationStatus status;
        const char* zh;
        const char* en;
        const char* name;
    } rows[] = {{PermissionKind::microphone, m_state->microphoneStatus(), "麦克风权限",
                 "Microphone", "microphone"},
                {PermissionKind::speechRecognition, m_state->speechStatus(), "语音识别权限",
                 "Speech Recognition", "speech"}};
    for (const auto& row : rows) {
        auto* line = new QWidget(card);
        line->setObjectName(QStringLiteral("%1GateRow").arg(QLatin1String(row.name)));
        auto* lineLayout = new QHBoxLayout(line);
        lineLayout->setContentsMargins(0, 0, 0, 0);
        lineLayout->setSpacing(12);
        auto* icon = new QLabel(line);
        icon->setObjectName(QStringLiteral("gateRowSymbol"));
        const QString symbol = PermissionTexts::symbol(row.kind, row.status);
        const QColor tone = toneColor(PermissionTexts::gateTone(row.status));
        // The pixmap doesn't reveal which symbol and colour it was made from, so both are also
        // kept as properties.
        icon->setProperty("symbolName", symbol);
        icon->setProperty("tone", tone);
        // Wider than the 22 pixel symbol and equal in both rows, so the texts start at the same
        // position.
        icon->setFixedWidth(32);
        icon->setAlignment(Qt::AlignCenter);
        icon->setPixmap(
            SymbolIcons::symbol(symbol, tone).pixmap(QSize(22, 22), devicePixelRatioF()));
        lineLayout->addWidget(icon);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(4);
        auto* name = new QLabel(text(row.zh, row.en), line);
        QFont bold = name->font();
        bold.setBold(true);
        name->setFont(bold);
        texts->addWidget(name);
        auto* status = new QLabel(PermissionTexts::gateStatusLine(row.status, english), line);
        status->setObjectName(QStringLiteral("gateRowStatus"));
        status->setPalette(secondary);
        QFont caption = status->font();
        caption.setPointSizeF(caption.pointSizeF() * 0.85);
        status->setFont(caption);
        texts->addWidget(status);
        lineLayout->addLayout(texts, 1);
        // Joins the two labels into one name for the row, in the form "Microphone: " followed by
        // the status line.
        line->setAccessibleName(name->text() + QStringLiteral(": ") + status->text());
        cardLayout->addWidget(line);
    }
    column->addWidget(card);

    auto* grant = new QPushButton(text("授予权限", "Grant Permissions"), m_content);
    grant->setObjectName(QStringLiteral("grantPermissionsButton"));
    grant->setAccessibleName(grant->text());
    grant->setDefault(true);
    // Nothing is left to request once all are granted, so the button stays but is disabled.
    grant->setEnabled(!m_state->allGranted());
    connect(grant, &QPushButton::clicked, m_state, &PermissionGateState::requestPermissions);
    column->addWidget(grant);
    if (m_state->showsOpenSettings()) {
        auto* open = new QPushButton(text("前往系统设置", "Open System Settings"), m_content);
        open->setObjectName(QStringLiteral("openSystemSettingsButton"));
        open->setAccessibleName(open->text());
        connect(open, &QPushButton::clicked, m_state,
                &PermissionGateState::openMicrophonePrivacySettings);
        column->addWidget(open);
    }
    // Takes up the spare height, which keeps the content at the top of the frame.
    column->addStretch(1);
    setAccessibleName(title->text());
}
