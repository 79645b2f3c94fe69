/*
 * Draws the export and backup settings page and passes clicks and edits on to its
 * ExportBackupPageState. Control runs in a loop: a button calls the state, the state emits
 * changed(), and refresh() reads flags, count and backup list back into the widgets. relabel()
 * does the same for texts and icons when the interface language changes. The stored backups are
 * shown by BackupRow widgets, which are replaced only when the ids or the renamed entry change.
 * The build functions have to run before relabel() and refresh(), since those write to the widgets
 * they create.
 */
#include "backup/ui/export_backup_settings_view.h"

#include <QEvent>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "model/language_manager.h"
#include "model/message_list.h"
#include "widgets/settings_card.h"
#include "widgets/settings_row.h"
#include "widgets/settings_row_label.h"
#include "widgets/symbol_icons.h"

namespace {

constexpr int kRowLabelWidth = 120;
constexpr int kButtonSpacing = 8;

QColor secondaryColor(const QWidget* widget) {
    return widget->palette().color(QPalette::PlaceholderText);
}

QIcon symbolFor(const QWidget* widget, const QString& name, const QColor& tint = {}) {
    return SymbolIcons::symbol(name, tint.isValid() ? tint : secondaryColor(widget));
}

// A small indeterminate spinner and its caption, shown while an export or a backup runs.
QWidget* makeProgressRow(QLabel*& caption, QWidget* parent) {
    // `caption` is an output: it hands the label back so that relabel() can set its text later.
    // The row is a child of `parent` and starts hidden; refresh() shows it.
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kButtonSpacing);
    auto* spinner = new QProgressBar(row);
    // A range from 0 to 0 puts QProgressBar into its busy display, which needs no progress value.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(48, 10);
    caption = new QLabel(row);
    QFont font = caption->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    caption->setFont(font);
    QPalette palette = caption->palette();
    palette.setColor(QPalette::WindowText, secondaryColor(caption));
    caption->setPalette(palette);
    layout->addWidget(spinner);
    layout->addWidget(caption);
    layout->addStretch(1);
    row->hide();
    return row;
}

// Returns the button without icon, tooltip or accessible name; BackupRow::relabel() sets them, so
// that they follow the language and the palette.
QToolButton* makeSymbolButton(const QString& objectName, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setObjectName(objectName);
    button->setAutoRaise(true);
    button->setIconSize(QSize(16, 16));
    return button;
}

}  // namespace

// One stored backup: its name (or the rename field and checkmark), the pencil, and the
// delete, restore and export buttons. The item is a copy: the row acts on that file even if
// the list is refreshed meanwhile.
class ExportBackupSettingsView::BackupRow : public QWidget {
public:
    BackupRow(ExportBackupPageState& state, const StoredBackupItem& item, bool renaming,
              QWidget* parent)
        : QWidget(parent), m_state(state), m_item(item), m_renaming(renaming) {
        // `renaming` decides for the row's whole life which half exists: field and checkmark, or
        // name, missing-file label and pencil. The pointers of the other half stay null, and the
        // methods below test for that. Switching between the two takes a new row, which
        // rebuildRowsIfNeeded() builds.
        setObjectName(QStringLiteral("backupRow"));
        setProperty("backupId", item.id);
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(kButtonSpacing);
        if (renaming) {
            m_nameField = new QLineEdit(this);
            m_nameField->setObjectName(QStringLiteral("backupNameField"));
            m_nameField->setText(state.editingBackupName());
            // Return commits nothing: only the checkmark renames.
            connect(m_nameField, &QLineEdit::textEdited, this,
                    [this](const QString& text) { m_state.setEditingBackupName(text); });
            m_commit = makeSymbolButton(QStringLiteral("renameCommitButton"), this);
            m_commit->setAutoRaise(false);
            connect(m_commit, &QToolButton::clicked, this, [this] {
                const StoredBackupItem item = m_item;
                m_state.renameStoredBackup(item);
            });
            layout->addWidget(m_nameField, 1);
            layout->addWidget(m_commit);
        } else {
            auto* column = new QWidget(this);
            auto* columnLayout = new QVBoxLayout(column);
            columnLayout->setContentsMargins(0, 0, 0, 0);
            columnLayout->setSpacing(2);
            m_name = new QLabel(column);
            m_name->setObjectName(QStringLiteral("backupName"));
            // Without a fixed format QLabel guesses, and a name that looks like HTML would be
            // rendered as markup.
            m_name->setTextFormat(Qt::PlainText);
            m_name->setText(item.name);
            m_missing = new QLabel(column);
            m_missing->setObjectName(QStringLiteral("missingFileLabel"));
            QFont small = m_missing->font();
            small.setPointSizeF(small.pointSizeF() * 0.8);
            m_missing->setFont(small);
            QPalette red = m_missing->palette();
            red.setColor(QPalette::WindowText, QColor(0xff, 0x3b, 0x30));
            m_missing->setPalette(red);
            columnLayout->addWidget(m_name);
            columnLayout->addWidget(m_missing);
            m_pencil = makeSymbolButton(QStringLiteral("renameButton"), this);
            connect(m_pencil, &QToolButton::clicked, this, [this] {
                const StoredBackupItem item = m_item;
                m_state.beginRename(item);
            });
            layout->addWidget(column, 1);
            layout->addWidget(m_pencil);
        }
        m_delete = makeSymbolButton(QStringLiteral("deleteBackupButton"), this);
        m_restore = makeSymbolButton(QStringLiteral("restoreBackupButton"), this);
        m_export = makeSymbolButton(QStringLiteral("exportBackupButton"), this);
        // Each press may rebuild the rows and delete this one: act on a copy of the item.
        connect(m_delete, &QToolButton::clicked, this, [this] {
            const StoredBackupItem item = m_item;
            m_state.deleteStoredBackup(item);
        });
        connect(m_restore, &QToolButton::clicked, this, [this] {
            const StoredBackupItem item = m_item;
            m_state.restoreStoredBackup(item);
        });
        connect(m_export, &QToolButton::clicked, this, [this] {
            const StoredBackupItem item = m_item;
            m_state.exportStoredBackup(item);
        });
        layout->addWidget(m_delete);
        layout->addWidget(m_restore);
        layout->addWidget(m_export);
        // Has to come before updateFromState(), which uses m_fileMissing; otherwise a new row
        // would treat its file as present until it is painted.
        m_fileMissing = state.isFileMissing(item);
        relabel();
        updateFromState();
    }

    QString id() const { return m_item.id; }

    // Runs at construction and again on a language change. Icons are made anew as well, so they
    // take the palette colours of that moment.
    void relabel() {
        const auto texts = m_state.texts();
        const bool english = m_state.isEnglish();
        const auto pick = [english](const char* en, const char* zh) {
            return QString::fromUtf8(english ? en : zh);
        };
        // m_commit exists exactly when m_nameField does, so one test covers both; the else branch
        // relies on m_missing and m_pencil in the same way.
        if (m_nameField) {
            m_nameField->setPlaceholderText(texts.backupNamePlaceholder);
            m_nameField->setAccessibleName(texts.backupNamePlaceholder);
            m_commit->setIcon(
                symbolFor(this, QStringLiteral("checkmark"), palette().color(QPalette::Highlight)));
            m_commit->setToolTip(pick("Rename", "重命名"));
            m_commit->setAccessibleName(m_commit->toolTip());
        } else {
            m_missing->setText(texts.missingFile);
            m_pencil->setIcon(symbolFor(this, QStringLiteral("pencil")));
            m_pencil->setToolTip(pick("Rename this backup", "重命名此备份"));
            m_pencil->setAccessibleName(m_pencil->toolTip());
        }
        m_delete->setIcon(symbolFor(this, QStringLiteral("trash"), QColor(0xff, 0x3b, 0x30)));
        m_delete->setToolTip(pick("Delete this backup", "删除此备份"));
        m_delete->setAccessibleName(m_delete->toolTip());
        m_restore->setIcon(symbolFor(this, QStringLiteral("arrow.clockwise")));
        m_restore->setToolTip(texts.restoreHelp);
        m_restore->setAccessibleName(texts.restoreHelp);
        m_export->setIcon(symbolFor(this, QStringLiteral("square.and.arrow.up")));
        m_export->setToolTip(texts.exportHelp);
        m_export->setAccessibleName(texts.exportHelp);
    }

    // Works from the m_fileMissing value stored last, which paintEvent() keeps current. A missing
    // file switches off restore and export, while the delete button is left enabled so that the
    // entry can still be removed.
    void updateFromState() {
        if (m_missing)
            m_missing->setVisible(m_fileMissing);
        m_restore->setEnabled(!m_fileMissing && m_state.rowRestoreEnabled(m_item));
        m_export->setEnabled(!m_fileMissing && m_state.rowExportEnabled(m_item));
    }

protected:
    // The file may come and go outside the application: look again at every painting and
    // redraw the row's marks on the next turn when it changed.
    void paintEvent(QPaintEvent* event) override {
        QWidget::paintEvent(event);
        const bool missing = m_state.isFileMissing(m_item);
        // Ends the chain: showing or hiding the label causes another painting, which stops here as
        // long as the answer is the same.
        if (missing == m_fileMissing)
            return;
        // Stored before the call is queued, so a second painting in between does not queue it
        // again.
        m_fileMissing = missing;
        // Changing visibility or enabled state inside a paint event would ask for new layout and
        // painting in the middle of one. With `this` as context, Qt drops the call if the row is
        // deleted first.
        QMetaObject::invokeMethod(
            this, [this] { updateFromState(); }, Qt::QueuedConnection);
    }

private:
    ExportBackupPageState& m_state;
    const StoredBackupItem m_item;
    const bool m_renaming;
    bool m_fileMissing = false;
    // The field and the checkmark are set only in a renaming row, the next three only in the
    // others, and the last three in both.
    QLineEdit* m_nameField = nullptr;
    QToolButton* m_commit = nullptr;
    QLabel* m_name = nullptr;
    QLabel* m_missing = nullptr;
    QToolButton* m_pencil = nullptr;
    QToolButton* m_delete = nullptr;
    QToolButton* m_restore = nullptr;
    QToolButton* m_export = nullptr;
};

// The list is read through the captured reference whenever the state asks, so `messages` has to
// outlive the page. The state's changed() is connected before appeared() is called, so a signal
// raised there already reaches refresh(). The closing refresh() fills the widgets even if no
// signal came.
ExportBackupSettingsView::ExportBackupSettingsView(const ExportBackupPageState::Managers& managers,
                                                   MessageList& messages,
                                                   const SettingsStore& settings,
                                                   AlertPresenter& alerts, QWidget* parent)
    : SettingsPage(Placement::centered, parent),
      m_state(std::make_unique<ExportBackupPageState>(
          managers, [&messages] { return messages.messages(); }, settings, alerts)),
      m_languages(managers.languageManager) {
    setObjectName(QStringLiteral("exportBackupSettingsPage"));
    buildExportCard();
    buildBackupCard();
    connect(&messages, &MessageList::messagesChanged, m_state.get(),
            &ExportBackupPageState::messagesChanged);
    connect(m_state.get(), &ExportBackupPageState::changed, this,
            &ExportBackupSettingsView::refresh);
    connect(&m_languages, &LanguageManager::interfaceLanguageChanged, this,
            &ExportBackupSettingsView::relabel);
    relabel();
    m_state->appeared();
    refresh();
}

// m_state is a member and is destroyed before the QWidget base deletes the child widgets. The rows
// hold a reference to it, so nothing that runs during their destruction may use it.
ExportBackupSettingsView::~ExportBackupSettingsView() = default;

void ExportBackupSettingsView::buildExportCard() {
    m_exportCard = new SettingsCard(this);
    m_exportCard->setObjectName(QStringLiteral("exportCard"));

    m_formatLabel = new SettingsRowLabel(symbolFor(this, QStringLiteral("square.and.arrow.up")),
                                         QString(), SettingsRowLabel::Lines::wrap);
    auto* buttons = new QWidget;
    auto* buttonLayout = new QHBoxLayout(buttons);
    buttonLayout->setContentsMargins(0, 0, 0, 0);
    buttonLayout->setSpacing(kButtonSpacing);
    buttonLayout->addStretch(1);
    // This lambda borrows the locals and is used only inside this function. The click handler
    // lives as long as the button, so it takes `format` by value.
    const auto addFormat = [&](const char* name, TranscriptExportFormat format) {
        auto* button = new QPushButton(buttons);
        button->setObjectName(QString::fromLatin1(name));
        connect(button, &QPushButton::clicked, this,
                [this, format] { m_state->exportTranscripts(format); });
        buttonLayout->addWidget(button);
        return button;
    };
    m_textButton = addFormat("exportTextButton", TranscriptExportFormat::text);
    m_csvButton = addFormat("exportCsvButton", TranscriptExportFormat::csv);
    m_jsonButton = addFormat("exportJsonButton", TranscriptExportFormat::json);
    m_exportCard->addRow(new SettingsRow(m_formatLabel, buttons, kRowLabelWidth));

    m_exportProgress = makeProgressRow(m_exportProgressText, m_exportCard);
    m_exportProgress->setObjectName(QStringLiteral("exportProgressRow"));
    m_exportCard->addRow(m_exportProgress);

    m_countLabel = new SettingsRowLabel(symbolFor(this, QStringLiteral("text.bubble")), QString(),
                                        SettingsRowLabel::Lines::wrap);
    // Written from two sides: refresh() when the state changes and relabel() when the language
    // does, since an empty list shows words instead of a number.
    m_countValue = new QLabel;
    m_countValue->setObjectName(QStringLiteral("messageCountLabel"));
    m_countValue->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QPalette secondary = m_countValue->palette();
    secondary.setColor(QPalette::WindowText, secondaryColor(this));
    m_countValue->setPalette(secondary);
    m_exportCard->addRow(new SettingsRow(m_countLabel, m_countValue, kRowLabelWidth));
    addCard(m_exportCard);
}

void ExportBackupSettingsView::buildBackupCard() {
    m_backupCard = new SettingsCard(this);
    m_backupCard->setObjectName(QStringLiteral("backupCard"));

    auto* buttons = new QWidget;
    auto* buttonLayout = new QHBoxLayout(buttons);
    buttonLayout->setContentsMargins(0, 0, 0, 0);
    buttonLayout->setSpacing(kButtonSpacing);
    buttonLayout->addStretch(1);
    m_createButton = new QPushButton(buttons);
    m_createButton->setObjectName(QStringLiteral("createBackupButton"));
    connect(m_createButton, &QPushButton::clicked, this, [this] { m_state->createBackup(); });
    m_restoreButton = new QPushButton(buttons);
    m_restoreButton->setObjectName(QStringLiteral("restoreFromFileButton"));
    connect(m_restoreButton, &QPushButton::clicked, this,
            [this] { m_state->restoreBackupFromFile(); });
    buttonLayout->addWidget(m_createButton);
    buttonLayout->addWidget(m_restoreButton);
    // The empty label column lines the buttons up with the other rows' controls.
    auto* emptyLabel = new SettingsRowLabel(QIcon(), QString(), SettingsRowLabel::Lines::wrap);
    m_backupCard->addRow(new SettingsRow(emptyLabel, buttons, kRowLabelWidth));

    m_backupProgress = makeProgressRow(m_backupProgressText, m_backupCard);
    m_backupProgress->setObjectName(QStringLiteral("backupProgressRow"));
    m_backupCard->addRow(m_backupProgress);

    auto* divider = new QFrame(m_backupCard);
    divider->setObjectName(QStringLiteral("backupDivider"));
    divider->setFrameShape(QFrame::HLine);
    // A plain frame draws its line in the WindowText colour, which is why the palette below sets
    // that role.
    divider->setFrameShadow(QFrame::Plain);
    QColor line = secondaryColor(this);
    line.setAlphaF(0.35);
    QPalette dividerPalette = divider->palette();
    dividerPalette.setColor(QPalette::WindowText, line);
    divider->setPalette(dividerPalette);
    m_backupCard->addRow(divider);

    // Starts empty. rebuildRowsIfNeeded() reaches this container again through
    // m_rowsLayout->parentWidget() and makes it the parent of the rows.
    auto* rows = new QWidget(m_backupCard);
    rows->setObjectName(QStringLiteral("storedBackups"));
    m_rowsLayout = new QVBoxLayout(rows);
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(SettingsCard::kSpacing);
    m_backupCard->addRow(rows);
    addCard(m_backupCard);
}

void ExportBackupSettingsView::relabel() {
    const auto texts = m_state->texts();
    m_exportCard->setTitle(texts.exportTitle);
    m_formatLabel->setTitle(texts.exportFormat);
    m_textButton->setText(texts.textButton);
    m_csvButton->setText(texts.csvButton);
    m_jsonButton->setText(texts.jsonButton);
    m_exportProgressText->setText(texts.exporting);
    m_countLabel->setTitle(texts.messageCount);
    m_backupCard->setTitle(texts.backupTitle);
    m_createButton->setText(texts.createButton);
    m_restoreButton->setText(texts.restoreButton);
    m_backupProgressText->setText(texts.backingUp);
    m_countValue->setText(m_state->messageCountText());
    for (BackupRow* row : std::as_const(m_rows))
        row->relabel();
    // One column: both cards as wide as the wider one needs in this language.
    m_exportCard->setMinimumWidth(0);
    m_backupCard->setMinimumWidth(0);
    const int width = std::max(m_exportCard->sizeHint().width(), m_backupCard->sizeHint().width());
    m_exportCard->setMinimumWidth(width);
    m_backupCard->setMinimumWidth(width);
}

// Reads the whole state again instead of tracking what changed, so it can be called at any time
// after the cards are built.
void ExportBackupSettingsView::refresh() {
    const bool exportEnabled = m_state->exportButtonsEnabled();
    m_textButton->setEnabled(exportEnabled);
    m_csvButton->setEnabled(exportEnabled);
    m_jsonButton->setEnabled(exportEnabled);
    m_exportProgress->setVisible(m_state->exportProgressVisible());
    m_countValue->setText(m_state->messageCountText());
    m_createButton->setEnabled(m_state->createEnabled());
    m_restoreButton->setEnabled(m_state->restoreEnabled());
    m_backupProgress->setVisible(m_state->backupProgressVisible());
    // Rows come first, so the loop below also reaches the ones just made.
    rebuildRowsIfNeeded();
    for (BackupRow* row : std::as_const(m_rows))
        row->updateFromState();
}

// Keeps the existing rows unless it must replace them: a rebuild on each changed() would take away
// the rename field, with its focus and cursor, while the operator types. Ids are compared in
// order, so a reordered list also counts as different: rows built for a, b are replaced when the
// list becomes b, a.
void ExportBackupSettingsView::rebuildRowsIfNeeded() {
    QStringList ids;
    for (const StoredBackupItem& item : m_state->storedBackups())
        ids.append(item.id);
    const std::optional<QString> editing = m_state->editingBackupId();
    if (ids == m_builtIds && editing == m_builtEditingId && m_rows.size() == ids.size())
        return;
    // A row's button may be the one whose press got us here: delete the old rows later.
    for (BackupRow* row : std::as_const(m_rows)) {
        // deleteLater() leaves the old row in the layout until control is back in the event loop.
        // A hidden widget takes no space there, so old and new rows are not shown together.
        row->hide();
        row->deleteLater();
    }
    m_rows.clear();
    QWidget* field = nullptr;
    for (const StoredBackupItem& item : m_state->storedBackups()) {
        const bool renaming = editing && *editing == item.id;
        auto* row = new BackupRow(*m_state, item, renaming, m_rowsLayout->parentWidget());
        m_rowsLayout->addWidget(row);
        m_rows.append(row);
        // Found by the object name that the BackupRow constructor gives the field; the two texts
        // have to match.
        if (renaming)
            field = row->findChild<QLineEdit*>(QStringLiteral("backupNameField"));
    }
    m_builtIds = ids;
    m_builtEditingId = editing;
    // The field is new, so it needs the focus before the operator can type into it. A page that is
    // not visible leaves the focus where it is.
    if (field && isVisible())
        field->setFocus();
}

void ExportBackupSettingsView::showEvent(QShowEvent* event) {
    // The constructor has already called appeared() once, so the first showing lists the backups a
    // second time.
    SettingsPage::showEvent(event);
    // Every appearance lists the folder again (files may have come or gone meanwhile).
    m_state->appeared();
}
