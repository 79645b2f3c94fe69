/*
 * Builds the whole sheet in its constructor: a row with the close button, the title and the clear
 * button, above the list. The list shows the model through the row delegate, and the clear button
 * is wired straight to the model, so the dialog holds no list state of its own. Model, delegate
 * and widgets are children of the dialog and go with it.
 */
#include "transcript/ui/missed_keywords_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QVBoxLayout>

#include "transcript/missed_keywords_model.h"
#include "transcript/ui/missed_keyword_row_delegate.h"
#include "widgets/point_font.h"

namespace {

constexpr int kWidth = 500;
constexpr int kHeight = 400;

}  // namespace

MissedKeywordsDialog::MissedKeywordsDialog(KeywordManager& keywords,
                                           IconGlyphPainter::SymbolSource symbols, QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("missedKeywordsDialog"));
    setWindowTitle(kTitle);
    setAccessibleName(kTitle);
    setWindowModality(Qt::WindowModal);
    setFixedSize(kWidth, kHeight);

    m_model = new MissedKeywordsModel(keywords, this);
    m_delegate = new MissedKeywordRowDelegate(std::move(symbols), this);

    auto* closeButton = new QPushButton(kCloseText, this);
    closeButton->setObjectName(QStringLiteral("missedKeywordsClose"));
    closeButton->setAccessibleName(kCloseText);
    // Push buttons in a dialog are auto-default unless told otherwise; switched off on both, so
    // that Enter does not close the sheet or empty the list.
    closeButton->setAutoDefault(false);
    auto* clearButton = new QPushButton(kClearText, this);
    clearButton->setObjectName(QStringLiteral("missedKeywordsClear"));
    clearButton->setAccessibleName(kClearText);
    clearButton->setAutoDefault(false);
    // Closes by the same path as the Escape key.
    connect(closeButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(clearButton, &QPushButton::clicked, m_model, &MissedKeywordsModel::clear);

    auto* title = new QLabel(kTitle, this);
    title->setFont(pointFont(15, QFont::DemiBold));
    title->setAlignment(Qt::AlignCenter);

    m_list = new QListView(this);
    m_list->setObjectName(QStringLiteral("missedKeywordsList"));
    m_list->setAccessibleName(kTitle);
    m_list->setModel(m_model);
    // The view does not take ownership of its delegate or model; their parent, the dialog, keeps
    // them alive.
    m_list->setItemDelegate(m_delegate);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // An always present bar keeps the viewport width the same however many rows there are, so
    // heights cached for that width stay usable.
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Message texts wrap to different numbers of lines, so the height of one row must not be used
    // for the others.
    m_list->setUniformItemSizes(false);
    m_list->setResizeMode(QListView::Adjust);

    // Cancellation on the leading side, confirmation on the trailing side.
    auto* top = new QHBoxLayout;
    top->addWidget(closeButton);
    top->addWidget(title, 1);
    top->addWidget(clearButton);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(m_list, 1);
}
