/*
 * Puts a word-wrapped message above a text-free progress bar and fills both from each progress
 * report. The accessible names stay empty until relabel() is called, as the constructor sets none.
 */
#include "transcript/ui/download_banner.h"

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>
#include <cmath>

#include "engines/model_download_progress.h"
#include "transcript/download_banner_fraction.h"
#include "widgets/appearance_palette.h"

namespace {
// The bar takes whole numbers only, so it moves in thousandths of the fraction: 0.4567 times 1000
// is 456.7, which lround() makes step 457.
constexpr int kBarSteps = 1000;
}

DownloadBanner::DownloadBanner(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("downloadBanner"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 10, 14, 10);
    layout->setSpacing(8);
    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("downloadMessage"));
    m_message->setTextFormat(Qt::PlainText);
    m_message->setWordWrap(true);
    layout->addWidget(m_message);
    m_bar = new QProgressBar(this);
    m_bar->setObjectName(QStringLiteral("downloadProgress"));
    m_bar->setRange(0, kBarSteps);
    m_bar->setTextVisible(false);
    layout->addWidget(m_bar);
}

void DownloadBanner::showProgress(const ModelDownloadProgress& progress) {
    m_message->setText(progress.message);
    m_bar->setValue(
        static_cast<int>(std::lround(downloadBannerFraction(progress.fraction) * kBarSteps)));
}

// The bar shows no text, so this name is what tells a screen reader what it measures; the banner
// copies it to read the same.
void DownloadBanner::relabel(bool english) {
    m_bar->setAccessibleName(english ? QStringLiteral("Model download progress")
                                     : QStringLiteral("模型下载进度"));
    setAccessibleName(m_bar->accessibleName());
}

void DownloadBanner::paintEvent(QPaintEvent*) {
    AppearancePalette::paintTranscriptBackground(this, true);
}
