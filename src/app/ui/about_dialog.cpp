#include "app/ui/about_dialog.h"

#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/ui/language_text.h"
#include "model/language_manager.h"

namespace {

QPointer<AboutDialog> g_current;

constexpr int kIconSize = 256;

}  // namespace

AboutDialog* AboutDialog::present(LanguageManager& languages, VersionLine versionLine) {
    if (g_current != nullptr && g_current->isVisible()) {
        g_current->m_versionLine = std::move(versionLine);
        g_current->relabel();
        g_current->raise();
        g_current->activateWindow();
        return g_current;
    }
    if (g_current != nullptr) {
        g_current->deleteLater();
    }
    g_current = new AboutDialog(languages, std::move(versionLine));
    g_current->setAttribute(Qt::WA_DeleteOnClose);
    g_current->show();
    g_current->raise();
    g_current->activateWindow();
    return g_current;
}

AboutDialog* AboutDialog::current() {
    return g_current;
}

AboutDialog::AboutDialog(LanguageManager& languages, VersionLine versionLine, QWidget* parent)
    : QDialog(parent), m_languages(languages), m_versionLine(std::move(versionLine)) {
    setObjectName(QStringLiteral("aboutPanel"));
    setModal(false);
    setFixedSize(460, 600);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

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

    m_name = new QLabel(QStringLiteral("Murmelot"));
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
    m_description->setMaximumWidth(480);
    column->addWidget(m_description);
    column->addStretch(1);

    scroll->setWidget(content);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(scroll);

    connect(&m_languages, &LanguageManager::interfaceLanguageChanged, this, &AboutDialog::relabel);
    relabel();
}

AboutDialog::~AboutDialog() = default;

void AboutDialog::relabel() {
    const LanguageText text(m_languages);
    setWindowTitle(text.pick(QStringLiteral("About Murmelot"), QStringLiteral("关于 Murmelot")));
    setAccessibleName(windowTitle());
    m_icon->setAccessibleName(QStringLiteral("Murmelot"));
    m_name->setAccessibleName(QStringLiteral("Murmelot"));
    m_version->setText(m_versionLine ? m_versionLine() : QString());
    m_version->setAccessibleName(m_version->text());
    m_description->setText(text.pick(
        QStringLiteral("Murmelot is a Linux app for live speech-to-text, multi-channel "
                       "messaging, and team coordination\u2014suited to shows, intercom, and "
                       "production workflows."),
        QStringLiteral("Murmelot 是 Linux 上的实时语音转文字与多频道协作工具，适用于演出对讲、"
                       "导播与会议记录等场景。")));
    m_description->setAccessibleName(m_description->text());
}
