/*
 * Shows one card per permission and rebuilds all of them on each change of PermissionsPageState.
 * The state is told when the page appears and disappears and is asked to refresh when the window
 * becomes active; its changed signal leads to render(). Cards are never updated in place, so
 * whether a button exists depends only on the statuses read in that pass. Buttons call back into
 * the state, which closes the circle.
 */
#include "settings/ui/permissions_settings_page.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

#include "app/ui/settings_page_registry.h"
#include "settings/permission_texts.h"
#include "settings/permissions_page_state.h"
#include "settings/ui/settings_page_kit.h"
#include "widgets/settings_card.h"
#include "widgets/settings_row.h"
#include "widgets/settings_row_label.h"

namespace {

// The status: a green dot 8 across, 6 before the text, when granted; the text alone otherwise.
QWidget* statusControl(const QString& text, bool granted, QWidget* page) {
    auto* box = new QWidget;
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    if (granted) {
        // The pixmap is sized in device pixels and then given the ratio, so painting goes on in
        // logical units: at a ratio of 2 it holds 16 by 16 pixels, and the 8 by 8 ellipse still
        // fills it.
        QPixmap dot(QSize(8, 8) * page->devicePixelRatioF());
        dot.setDevicePixelRatio(page->devicePixelRatioF());
        // A new pixmap has undefined contents, and the corners outside the circle are never
        // painted.
        dot.fill(Qt::transparent);
        QPainter painter(&dot);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(SettingsPageKit::green());
        painter.drawEllipse(QRectF(0, 0, 8, 8));
        // Ends the painting before the label takes the pixmap; otherwise the painter would stay
        // active on it until the end of the block.
        painter.end();
        auto* mark = new QLabel(box);
        mark->setObjectName(QStringLiteral("grantedDot"));
        mark->setPixmap(dot);
        layout->addWidget(mark);
    }
    QLabel* label = SettingsPageKit::makeValueLabel(box);
    label->setObjectName(QStringLiteral("permissionStatus"));
    label->setText(text);
    label->setAccessibleName(text);
    layout->addWidget(label);
    return box;
}

}  // namespace

PermissionsSettingsPage::PermissionsSettingsPage(const SettingsPageContext& context,
                                                 QWidget* parent)
    : SettingsPage(Placement::centered, parent) {
    setObjectName(QStringLiteral("permissionsSettingsPage"));
    m_state = new PermissionsPageState(context.permissions, context.serviceBrowser, context.clock,
                                       context.settings, this);
    // The first render() is called directly, so the page has its cards even if no change is ever
    // signalled.
    connect(m_state, &PermissionsPageState::changed, this, &PermissionsSettingsPage::render);
    render();
}

QWidget* PermissionsSettingsPage::create(const SettingsPageContext& context, QWidget* parent) {
    return new PermissionsSettingsPage(context, parent);
}

// Paired with hideEvent(): each appear() is followed by a disappear() when the page is hidden.
void PermissionsSettingsPage::showEvent(QShowEvent* event) {
    SettingsPage::showEvent(event);
    m_state->appear();
}

void PermissionsSettingsPage::hideEvent(QHideEvent* event) {
    SettingsPage::hideEvent(event);
    m_state->disappear();
}

bool PermissionsSettingsPage::event(QEvent* event) {
    // Coming back to the window may follow a change made elsewhere on the desktop.
    if (event->type() == QEvent::WindowActivate)
        m_state->refreshStatuses();
    // The event must still go to the base, because QWidget passes window activation on to its
    // visible children.
    return SettingsPage::event(event);
}

// Cards appear in the order in which they are made here: microphone, speech recognition, camera,
// local network, then the system settings card if it is needed.
void PermissionsSettingsPage::render() {
    qDeleteAll(m_cards);
    // qDeleteAll() leaves the pointers in the list, and the next render would delete them a second
    // time.
    m_cards.clear();
    const bool en = m_state->isEnglish();
    auto pick = [en](const char* english, const char* chinese) {
        return QString::fromUtf8(en ? english : chinese);
    };

    // Makes a card, adds it to the page and records it in m_cards for the next clean-up; a card
    // made any other way would survive a rebuild. An empty symbol leaves out the icon, and a null
    // status leaves out the status row.
    auto makeCard = [&](const QString& symbol, const QString& title, QWidget* status) {
        auto* card = new SettingsCard;
        // The card's own title stays empty because the heading sits in the header row, next to the
        // symbol; the accessible name carries the title instead.
        card->setTitle(QString());
        card->setAccessibleName(title);
        auto* header = new QWidget(card);
        auto* layout = new QHBoxLayout(header);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(8);
        if (!symbol.isEmpty()) {
            auto* icon = new QLabel(header);
            icon->setObjectName(QStringLiteral("permissionSymbol"));
            icon->setProperty("symbolName", symbol);
            icon->setPixmap(SettingsPageKit::secondarySymbol(symbol, this)
                                .pixmap(QSize(16, 16), devicePixelRatioF()));
            layout->addWidget(icon);
        }
        auto* heading = new QLabel(title, header);
        heading->setObjectName(QStringLiteral("permissionTitle"));
        heading->setTextFormat(Qt::PlainText);
        // Borrows the font of the unused title label, so the heading looks like that of other
        // cards.
        heading->setFont(card->titleLabel()->font());
        layout->addWidget(heading);
        layout->addStretch(1);
        card->addRow(header);
        if (status)
            card->addRow(new SettingsRow(
                new SettingsRowLabel(QIcon(), QString(), SettingsRowLabel::Lines::wrap), status,
                kRowLabelWidth));
        addCard(card);
        m_cards.append(card);
        return card;
    };
    // The action runs after render() has returned, so it must capture values and never references
    // to render()'s locals. The empty label keeps the button in the same column as the status
    // above.
    auto addButton = [&](SettingsCard* card, const QString& text, std::function<void()> action) {
        auto* button = new QPushButton(text);
        button->setAccessibleName(text);
        connect(button, &QPushButton::clicked, this, std::move(action));
        card->addRow(
            new SettingsRow(new SettingsRowLabel(QIcon(), QString(), SettingsRowLabel::Lines::wrap),
                            button, kRowLabelWidth));
    };

    const QString grant = pick("Grant Permission", "授予权限");
    const struct {
        PermissionKind kind;
        const char* english;
        const char* chinese;
        const char* name;
    } kinds[] = {{PermissionKind::microphone, "Microphone Permission", "麦克风权限", "microphone"},
                 {PermissionKind::speechRecognition, "Speech Recognition Permission",
                  "语音识别权限", "speech"},
                 {PermissionKind::camera, "Camera Permission", "摄像头权限", "camera"}};
    for (const auto& entry : kinds) {
        const SpeechAuthorizationStatus status = m_state->status(entry.kind);
        SettingsCard* card = makeCard(PermissionTexts::symbol(entry.kind, status),
                                      pick(entry.english, entry.chinese),
                                      statusControl(PermissionTexts::statusText(status, en),
                                                    m_state->isGranted(entry.kind), this));
        // Gives names such as microphonePermissionCard.
        card->setObjectName(QStringLiteral("%1PermissionCard").arg(QLatin1String(entry.name)));
        // A granted permission shows only its status, without buttons.
        if (m_state->isGranted(entry.kind))
            continue;
        // A copy for the button's lambda, since entry refers to a local array that is gone when
        // the click comes.
        const PermissionKind kind = entry.kind;
        addButton(card, grant, [this, kind] { m_state->requestAccess(kind); });
        // Only the camera card adds a settings button here; for the microphone and speech
        // recognition the shared card at the end serves.
        if (kind == PermissionKind::camera && m_state->canOpenSettings())
            addButton(card, pick("Open System Settings (Camera)", "前往系统设置（摄像头）"),
                      [this] { m_state->openPane(PermissionsPageState::kCameraAnchor); });
    }

    const LocalNetworkPermissionState local = m_state->localNetwork();
    SettingsCard* localCard =
        makeCard(PermissionsPageState::localNetworkSymbol(local),
                 pick("Local Network Permission", "本地网络权限"),
                 statusControl(PermissionsPageState::localNetworkText(local, en),
                               m_state->isLocalNetworkGranted(), this));
    localCard->setObjectName(QStringLiteral("localNetworkPermissionCard"));
    // Local network access has no request button, so opening the settings is the one action
    // offered.
    if (!m_state->isLocalNetworkGranted() && m_state->canOpenSettings())
        addButton(localCard,
                  pick("Open System Settings (Local Network)", "前往系统设置（本地网络）"),
                  [this] { m_state->openPane(PermissionsPageState::kLocalNetworkAnchor); });

    // With the microphone missing, anythingMissing() true and settings that can be opened, this
    // card follows the other four. It has neither symbol nor status, and its button opens the
    // microphone pane.
    if (m_state->anythingMissing() && m_state->canOpenSettings()) {
        SettingsCard* system = makeCard(QString(), pick("System Settings", "系统设置"), nullptr);
        system->setObjectName(QStringLiteral("systemSettingsCard"));
        addButton(system, pick("Open System Settings", "前往系统设置"),
                  [this] { m_state->openPane(PermissionsPageState::kMicrophoneAnchor); });
    }
}
