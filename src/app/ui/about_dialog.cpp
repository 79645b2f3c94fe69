/*
 * Shows the About dialog: a scrolling column with icon, name, version and description, in the
 * interface language. present() reuses the dialog while it is visible and otherwise builds a new
 * one, with g_current pointing to the latest. The constructor lays out the widgets and leaves the
 * texts that depend on the language to relabel(), which runs at its end, on each language change
 * and when a visible dialog is presented again.
 */
#include "app/ui/about_dialog.h"

#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/about_panel_text.h"
#include "app/ui/app_menus.h"
#include "app/ui/window_chrome.h"
#include "model/language_manager.h"
#include "widgets/language_text.h"

namespace {

// Becomes null by itself when the dialog is destroyed, so it does not dangle after a close.
QPointer<AboutDialog> g_current;

constexpr int kIconSize = 256;

}  // namespace

AboutDialog* AboutDialog::present(LanguageManager& languages, AppMenus& menus) {
    if (g_current != nullptr && g_current->isVisible()) {
        // The arguments are not used on this path: the dialog keeps the language manager and menus
        // it was built with.
        g_current->relabel();
        g_current->raise();
        g_current->activateWindow();
        return g_current;
    }
    // A closed dialog can be hidden and not yet deleted, since its deletion waits for the event
    // loop; it is given up here and replaced.
    if (g_current != nullptr) {
        g_current->deleteLater();
    }
    g_current = new AboutDialog(languages, menus);
    // Closing destroys the dialog, which in turn clears g_current; without this a closed dialog
    // would stay in memory until the next present().
    g_current->setAttribute(Qt::WA_DeleteOnClose);
    g_current->show();
    g_current->raise();
    g_current->activateWindow();
    return g_current;
}

// Null before the first present() and once the dialog is gone; between closing and deletion it can
// still return the hidden one.
AboutDialog* AboutDialog::current() {
    return g_current;
}

AboutDialog::AboutDialog(LanguageManager& languages, AppMenus& menus, QWidget* parent)
    : QDialog(parent), m_languages(languages) {
    setObjectName(QStringLiteral("aboutPanel"));
    WindowChrome::prepare(this, menus.isTranslucent());
    // Passing `this` as the context ends the connection with the dialog, so the lambda is not
    // called on a destroyed one.
    connect(&menus, &AppMenus::translucencyChanged, this,
            [this](bool on) { WindowChrome::setTranslucent(this, on); });
    setModal(false);
    setFixedSize(kSize);
    setWindowIcon(QIcon(QStringLiteral(":/app/murmelot.svg")));

    m_scroll = new QScrollArea(this);
    auto* scroll = m_scroll;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The window paints the background; the scroll area lets it show through.
    scroll->viewport()->setAutoFillBackground(false);

    // Has no parent yet: setWidget() below makes the scroll area its owner, and adding the labels
    // to its layout makes it theirs.
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(28, 28, 28, 28);
    column->setSpacing(20);
    column->setAlignment(Qt::AlignHCenter);

    m_icon = new QLabel;
    m_icon->setObjectName(QStringLiteral("aboutIcon"));
    m_icon->setFixedSize(kIconSize, kIconSize);
    m_icon->setAlignment(Qt::AlignCenter);
    const QIcon icon = QIcon(QStringLiteral(":/app/murmelot.svg"));
    m_icon->setPixmap(icon.pixmap(QSize(kIconSize, kIconSize)));
    column->addWidget(m_icon, 0, Qt::AlignHCenter);

    m_name = new QLabel(AboutPanelText::productName());
    m_name->setObjectName(QStringLiteral("aboutName"));
    QFont nameFont = m_name->font();
    nameFont.setPointSize(36);
    nameFont.setBold(true);
    m_name->setFont(nameFont);
    m_name->setAlignment(Qt::AlignCenter);
    column->addWidget(m_name);

    m_version = new QLabel;
    m_version->setObjectName(QStringLiteral("aboutVersion"));
    m_version->setTextFormat(Qt::PlainText);
    m_version->setAlignment(Qt::AlignCenter);
    m_version->setForegroundRole(QPalette::PlaceholderText);
    column->addWidget(m_version);

    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    column->addSpacing(4);
    column->addWidget(divider);
    column->addSpacing(4);

    m_description = new QLabel;
    m_description->setObjectName(QStringLiteral("aboutDescription"));
    m_description->setTextFormat(Qt::PlainText);
    m_description->setWordWrap(true);
    m_description->setAlignment(Qt::AlignCenter);
    m_description->setForegroundRole(QPalette::PlaceholderText);
    // A wrapped label picks a narrow width of its own; the column gives it its full width.
    m_description->setMinimumWidth(kSize.width() - 2 * 28 - 24);
    m_description->setMaximumWidth(480);
    column->addWidget(m_description);
    column->addStretch(1);

    scroll->setWidget(content);
    content->setAutoFillBackground(false);  // setWidget() turns it on
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);

    connect(&m_languages, &LanguageManager::interfaceLanguageChanged, this, &AboutDialog::relabel);
    // Comes last because it writes to the labels made above; the version and the description have
    // no text until then.
    relabel();
}

AboutDialog::~AboutDialog() = default;

void AboutDialog::paintEvent(QPaintEvent* event) {
    WindowChrome::paintBackground(this, event);
}

void AboutDialog::relabel() {
    const bool english = LanguageText(m_languages).isEnglish();
    setWindowTitle(AboutPanelText::title(english));
    setAccessibleName(windowTitle());
    m_scroll->setAccessibleName(windowTitle());
    m_icon->setAccessibleName(AboutPanelText::productName());
    m_name->setAccessibleName(AboutPanelText::productName());
    m_version->setText(AboutPanelText::versionLine(english));
    // Read back from the label, so that a screen reader is given just the text that is shown.
    m_version->setAccessibleName(m_version->text());
    m_description->setText(AboutPanelText::description(english));
    m_description->setAccessibleName(m_description->text());
}
