/*
 * Offers icons on two pages, symbols and emoji, and passes each click to the IconPicker, which
 * holds the target and carries out the change; the panel itself keeps only the page shown. A page
 * is built the first time its category is chosen and kept from then on. The symbol source both
 * draws the icons and decides which names are offered; it may be empty, and is tested before each
 * call. relabel() sets the texts that depend on the language: it runs at the end of construction,
 * after a page is built and whenever the interface language changes, so it has to cope with pages
 * that do not exist yet.
 */
#include "transcript/ui/icon_editor_panel.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStringListModel>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QVBoxLayout>

#include "model/language_manager.h"
#include "platform/symbol_catalog.h"
#include "transcript/icon_catalog.h"

namespace {

// Both pages use these measures, so symbols and emoji sit at the same pitch: 56 + 12 = 68 pixels
// across and 56 + 8 = 64 down.
constexpr int kCell = 56;
constexpr int kCellSpacing = 12;
constexpr int kRowSpacing = 8;
constexpr int kCellRadius = 10;
// Asked for first: most of U+2600–U+27BF would otherwise come from a text font in their
// plain form.
const QString kEmojiFamily = QStringLiteral("Noto Color Emoji");

// An emoji cell: the emoji at 32 pixels on a rounded square of the control background.
class EmojiDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        return QSize(kCell, kCell);
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        // The view paints its other items with the same painter, so the pen, brush, font and
        // render hint set here are put back by restore().
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // The square is centred in the rectangle given and keeps its size whatever that
        // rectangle's size is. For one starting at 0 and 68 wide, the centre is 33 and the square
        // runs from 5 to 61.
        const QRectF cell(option.rect.center().x() - kCell / 2.0,
                          option.rect.center().y() - kCell / 2.0, kCell, kCell);
        QColor fill = option.palette.color(QPalette::Button);
        if (option.state & QStyle::State_MouseOver)
            fill = option.palette.color(QPalette::Midlight);
        painter->setPen(Qt::NoPen);
        painter->setBrush(fill);
        painter->drawRoundedRect(cell, kCellRadius, kCellRadius);
        QFont font = option.font;
        font.setFamilies({kEmojiFamily});
        font.setPixelSize(32);
        painter->setFont(font);
        painter->setPen(option.palette.color(QPalette::Text));
        painter->drawText(cell, Qt::AlignCenter, index.data().toString());
        painter->restore();
    }
};

// Makes the button for one symbol, owned by `parent`. The tooltip and the accessible name carry
// the symbol's name, since the button shows a picture only.
QToolButton* symbolCell(const QString& name, const QIcon& icon, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(QStringLiteral("iconSymbol:") + name);
    button->setFixedSize(kCell, kCell);
    button->setIcon(icon);
    button->setIconSize(QSize(26, 26));
    button->setToolTip(name);
    button->setAccessibleName(name);
    button->setAutoRaise(false);
    // The colours are palette roles rather than fixed values, the same two roles the emoji cells
    // are filled with, and %1 becomes the same corner radius.
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: %1px; "
                                         "background: palette(button); }"
                                         "QToolButton:hover { background: palette(midlight); }")
                              .arg(kCellRadius));
    return button;
}

}  // namespace

const QStringList& IconEditorPanel::availableSymbolNames(const SymbolSource& symbols) {
    // Filled on the first call and kept for the rest of the process, as it takes trying to draw
    // the catalogue's names. Later calls get this same list whatever source they pass, and the
    // reference returned stays valid.
    static const QStringList names = IconCatalog::availableSymbolNames(
        SymbolCatalog::shared(),
        [&symbols](const QString& name) { return symbols && !symbols(name, Qt::black).isNull(); });
    return names;
}

// A null icon is how the source says it cannot draw a name. The colour does not matter here,
// because the icon is only tested and then dropped.
bool IconEditorPanel::canDraw(const QString& name) const {
    return m_symbols && !m_symbols(name, Qt::black).isNull();
}

bool IconEditorPanel::isEnglish() const {
    return m_languages.interfaceLanguage() == LanguageManager::InterfaceLanguage::en;
}

IconEditorPanel::IconEditorPanel(ChannelManager& channels, LanguageManager& languages,
                                 SymbolSource symbols, IconPicker::Target target,
                                 std::function<void()> onClose, QWidget* parent)
    : QWidget(parent),
      m_languages(languages),
      m_symbols(std::move(symbols)),
      m_picker(std::make_unique<IconPicker>(channels, target,
                                            [this](const QString& name) { return canDraw(name); })),
      m_onClose(std::move(onClose)) {
    setObjectName(QStringLiteral("iconEditorPanel"));
    setFixedWidth(kWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(1, 0, 0, 0);  // room for the leading separator line
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(12, 12, 12, 12);
    m_title = new QLabel(QStringLiteral("图标编辑"), this);  // one form in both languages
    QFont headline = m_title->font();
    headline.setBold(true);
    headline.setPixelSize(15);
    m_title->setFont(headline);
    header->addWidget(m_title);
    header->addStretch();
    m_close = new QToolButton(this);
    m_close->setObjectName(QStringLiteral("iconEditorClose"));
    m_close->setAutoRaise(true);
    m_close->setIconSize(QSize(12, 12));
    // The panel does not hide itself: closing is left to the callback, and without one the click
    // does nothing.
    connect(m_close, &QToolButton::clicked, this, [this] {
        if (m_onClose)
            m_onClose();
    });
    header->addWidget(m_close);
    column->addLayout(header);

    auto* tabs = new QHBoxLayout;
    tabs->setContentsMargins(12, 0, 12, 8);
    tabs->setSpacing(8);
    m_symbolsTab = new QPushButton(QStringLiteral("Symbols"), this);
    m_symbolsTab->setObjectName(QStringLiteral("iconEditorSymbolsTab"));
    m_emojiTab = new QPushButton(QStringLiteral("Emoji"), this);
    m_emojiTab->setObjectName(QStringLiteral("iconEditorEmojiTab"));
    for (QPushButton* tab : {m_symbolsTab, m_emojiTab}) {
        tab->setCheckable(true);
        tab->setStyleSheet(QStringLiteral(
            "QPushButton { padding: 3px 12px; border: 1px solid palette(mid); border-radius: 5px; "
            "background: palette(button); color: palette(placeholder-text); }"
            "QPushButton:checked { background: palette(highlight); "
            "color: palette(highlighted-text); border-color: palette(highlight); }"));
        // Auto-exclusive buttons with the same parent form one group, so exactly one tab stays
        // checked and clicking the checked tab does not uncheck it. The close and clear buttons
        // are not auto-exclusive and stay outside the group.
        tab->setAutoExclusive(true);
        tabs->addWidget(tab);
    }
    connect(m_symbolsTab, &QPushButton::clicked, this,
            [this] { setCategory(IconPicker::Category::symbols); });
    connect(m_emojiTab, &QPushButton::clicked, this,
            [this] { setCategory(IconPicker::Category::emojis); });
    tabs->addStretch();
    m_clear = new QPushButton(QStringLiteral("清空"), this);  // one form in both languages
    m_clear->setObjectName(QStringLiteral("iconEditorClear"));
    m_clear->setFlat(true);
    connect(m_clear, &QPushButton::clicked, this, [this] { m_picker->clearIcon(); });
    tabs->addWidget(m_clear);
    column->addLayout(tabs);

    m_pages = new QStackedWidget(this);
    column->addWidget(m_pages, 1);
    connect(&m_languages, &LanguageManager::interfaceLanguageChanged, this,
            &IconEditorPanel::relabel);
    // Has to come after the header, both tabs, the clear button and the page stack are made: it
    // builds the symbols page, and that build already calls relabel(), which uses those buttons
    // without testing them.
    setCategory(IconPicker::Category::symbols);
    relabel();
}

IconEditorPanel::~IconEditorPanel() = default;

// The pages stay as they are, because their cells hold no target: a click asks the picker, which
// by then has the new one.
void IconEditorPanel::setTarget(const IconPicker::Target& target) {
    m_picker->setTarget(target);
}

void IconEditorPanel::setCategory(IconPicker::Category category) {
    m_category = category;
    // Qt ignores unchecking the checked button of an exclusive group, so on a move to emoji this
    // line changes nothing and checking the other tab then unchecks this one. setChecked() does
    // not emit clicked(), so the tabs' handlers do not call back into this method.
    m_symbolsTab->setChecked(category == IconPicker::Category::symbols);
    m_emojiTab->setChecked(category == IconPicker::Category::emojis);
    if (category == IconPicker::Category::symbols) {
        // Building only once matters beyond the cost: a second build would append its section
        // titles to m_sectionTitles again. The builder sets m_symbolsPage itself, and the page
        // must be in the stack before it can be made current.
        if (!m_symbolsPage)
            m_pages->addWidget(buildSymbolsPage());
        m_pages->setCurrentWidget(m_symbolsPage);
    } else {
        if (!m_emojiPage)
            m_pages->addWidget(buildEmojiPage());
        m_pages->setCurrentWidget(m_emojiPage);
    }
}

QWidget* IconEditorPanel::buildSymbolsPage() {
    m_symbolsPage = new QScrollArea(this);
    m_symbolsPage->setObjectName(QStringLiteral("iconEditorSymbols"));
    m_symbolsPage->setWidgetResizable(true);
    m_symbolsPage->setFrameShape(QFrame::NoFrame);
    m_symbolsPage->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(m_symbolsPage);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(12, 0, 12, 12);
    layout->setSpacing(14);
    const QColor secondary = palette().color(QPalette::PlaceholderText);
    const QColor tint = palette().color(QPalette::WindowText);
    // How many cells fit between the side margins (24) and beside the separator line (1). One
    // spacing is added because n cells need only n - 1 gaps: with 260 pixels left, (260 + 12) / 68
    // gives 4, and 4 * 56 + 3 * 12 is exactly 260.
    const int columns = (kWidth - 24 - 1 + kCellSpacing) / (kCell + kCellSpacing);
    const QList<IconCatalog::Section> sections =
        IconCatalog::sections(SymbolCatalog::shared(), availableSymbolNames(m_symbols));
    for (const IconCatalog::Section& section : sections) {
        auto* head = new QHBoxLayout;
        head->setContentsMargins(0, 2, 0, 0);
        head->setSpacing(8);
        auto* icon = new QLabel(content);
        // The fixed width keeps the section titles aligned even when there is no source and the
        // label stays blank.
        icon->setFixedWidth(22);
        if (m_symbols)
            icon->setPixmap(m_symbols(section.iconName, secondary).pixmap(13, 13));
        head->addWidget(icon);
        // Titled at once: the grid is laid out with the heights it will show.
        auto* title = new QLabel(SymbolCatalog::categoryTitle(section.key, isEnglish()), content);
        title->setTextFormat(Qt::PlainText);
        QFont bold = title->font();
        bold.setWeight(QFont::DemiBold);
        title->setFont(bold);
        // The key is kept with the label because the title depends on the language; relabel()
        // looks it up again from the key.
        m_sectionTitles.append({title, section.key});
        head->addWidget(title);
        head->addStretch();
        auto* count = new QLabel(QString::number(section.symbols.size()), content);
        QFont caption = count->font();
        caption.setPixelSize(11);
        count->setFont(caption);
        count->setStyleSheet(QStringLiteral("color: palette(placeholder-text);"));
        head->addWidget(count);
        layout->addLayout(head);

        auto* grid = new QGridLayout;
        grid->setHorizontalSpacing(kCellSpacing);
        grid->setVerticalSpacing(kRowSpacing);
        for (int i = 0; i < section.symbols.size(); ++i) {
            const QString name = section.symbols.at(i);
            // The list of names may have been made with another panel's source, so this panel's
            // own is asked again; a symbol it cannot draw gets a button without an icon.
            QToolButton* cell =
                symbolCell(name, canDraw(name) ? m_symbols(name, tint) : QIcon(), content);
            // The name is captured by value, as the loop's variable is gone by the time of a
            // click.
            connect(cell, &QToolButton::clicked, this,
                    [this, name] { m_picker->applySymbol(name); });
            // Fills row by row: with 4 columns, cell 5 goes to row 1, column 1.
            grid->addWidget(cell, i / columns, i % columns);
        }
        grid->setColumnStretch(columns, 1);  // a short last row stays at the leading edge
        layout->addLayout(grid);
    }
    layout->addStretch();
    m_symbolsPage->setWidget(content);
    relabel();
    return m_symbolsPage;
}

// Unlike the symbols page, this one makes no widget per entry: a single delegate paints the cells
// from a string list.
QWidget* IconEditorPanel::buildEmojiPage() {
    m_emojiPage = new QListView(this);
    m_emojiPage->setObjectName(QStringLiteral("iconEditorEmoji"));
    m_emojiPage->setViewMode(QListView::IconMode);
    m_emojiPage->setMovement(QListView::Static);
    m_emojiPage->setResizeMode(QListView::Adjust);
    m_emojiPage->setUniformItemSizes(true);
    // The grid size includes the gaps, which the delegate leaves unpainted around its smaller
    // square.
    m_emojiPage->setGridSize(QSize(kCell + kCellSpacing, kCell + kRowSpacing));
    m_emojiPage->setFrameShape(QFrame::NoFrame);
    m_emojiPage->setSelectionMode(QAbstractItemView::NoSelection);
    m_emojiPage->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_emojiPage->setContentsMargins(12, 0, 12, 12);
    m_emojiPage->setMouseTracking(true);
    // A view takes ownership of neither its delegate nor its model, so both are made children of
    // the page and go with it.
    m_emojiPage->setItemDelegate(new EmojiDelegate(m_emojiPage));
    m_emojiPage->setModel(new QStringListModel(IconCatalog::emojiCatalog(), m_emojiPage));
    // The item's text is the emoji itself, so what the delegate paints is also what is applied.
    connect(m_emojiPage, &QListView::clicked, this,
            [this](const QModelIndex& index) { m_picker->applyIcon(index.data().toString()); });
    relabel();
    return m_emojiPage;
}

void IconEditorPanel::relabel() {
    setAccessibleName(QStringLiteral("图标编辑"));
    const QString close = isEnglish() ? QStringLiteral("Close") : QStringLiteral("关闭");
    m_close->setAccessibleName(close);
    m_close->setToolTip(close);
    // Drawn anew at each call, in the window text colour of that moment.
    m_close->setIcon(m_symbols
                         ? m_symbols(QStringLiteral("xmark"), palette().color(QPalette::WindowText))
                         : QIcon());
    m_symbolsTab->setAccessibleName(m_symbolsTab->text());
    m_emojiTab->setAccessibleName(m_emojiTab->text());
    m_clear->setAccessibleName(m_clear->text());
    for (const SectionTitle& title : std::as_const(m_sectionTitles))
        title.label->setText(SymbolCatalog::categoryTitle(title.key, isEnglish()));
    // Titles of another script change the rows' heights: the column is laid out afresh, so
    // no section keeps the space it had before and its buttons never overlap.
    if (m_symbolsPage && m_symbolsPage->widget() && m_symbolsPage->widget()->layout()) {
        m_symbolsPage->widget()->layout()->invalidate();
        m_symbolsPage->widget()->updateGeometry();
    }
    if (m_emojiPage)
        m_emojiPage->setAccessibleName(m_emojiTab->text());
    if (m_symbolsPage)
        m_symbolsPage->setAccessibleName(m_symbolsTab->text());
}

// The separator is the one pixel column that the layout's left margin keeps free, so no child
// covers it. At half opacity it blends with the background, which therefore has to be filled
// first.
void IconEditorPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
    QColor line = palette().color(QPalette::Mid);
    line.setAlphaF(0.5f);
    painter.fillRect(QRect(0, 0, 1, height()), line);
}
