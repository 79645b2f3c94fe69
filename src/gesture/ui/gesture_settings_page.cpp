/*
 * Builds the gesture settings as four cards (preview, input, phrases, custom gestures) and keeps
 * them in step with the manager, which holds the settings themselves. A user's change goes from
 * the control to the manager; the manager's change signals lead back to the update functions,
 * which read the current values again. Signal blockers, comparisons and user-only signals keep
 * that way back from being taken for new input. Rows are built without titles: relabel() supplies
 * the texts at the end of construction and again at a language change, so it needs every widget to
 * exist.
 */
#include "gesture/ui/gesture_settings_page.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

#include "gesture/gesture_message_manager.h"
#include "gesture/gesture_page_text.h"
#include "gesture/ui/gesture_camera_preview.h"
#include "model/language_manager.h"
#include "platform/stored_record_list.h"
#include "widgets/settings_card.h"
#include "widgets/settings_page.h"
#include "widgets/settings_row.h"
#include "widgets/settings_row_label.h"
#include "widgets/toggle_switch.h"

namespace {

constexpr int kFieldWidth = 220;
const QColor kRunningGreen(0x34, 0xa8, 0x53);

QColor secondaryColor(const QWidget* widget) {
    return widget->palette().color(QPalette::PlaceholderText);
}

void setSecondary(QLabel* label) {
    label->setForegroundRole(QPalette::PlaceholderText);
}

// The slider counts half seconds: 1 … 20 stand for 0.5 … 10.
int sliderPosition(double seconds) {
    // Rounds to the nearest half second: 2.5 gives 5, while 1.3 gives lround(2.6) = 3, the
    // position for 1.5.
    return int(std::lround(seconds * 2));
}

}  // namespace

GestureSettingsPage::GestureSettingsPage(GestureMessageManager& manager, LanguageManager& languages,
                                         SymbolIcon symbols, QWidget* parent)
    : QWidget(parent), m_manager(manager), m_languages(languages), m_symbols(std::move(symbols)) {
    auto* page = new SettingsPage(SettingsPage::Placement::centered, this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(page);

    // Camera preview
    m_previewCard = new SettingsCard;
    m_preview = new GestureCameraPreview(m_manager);
    m_preview->setObjectName(QStringLiteral("gesturePreview"));
    m_previewCard->addRow(m_preview);
    page->addCard(m_previewCard);

    // Gesture input
    m_inputCard = new SettingsCard;
    m_enabled = new ToggleSwitch;
    m_enabled->setObjectName(QStringLiteral("gestureEnabled"));
    // The new state is passed on only if the manager does not have it already, so a toggle that
    // merely catches up with the manager sets nothing.
    connect(m_enabled, &QAbstractButton::toggled, this, [this](bool on) {
        if (on != m_manager.isEnabled())
            m_manager.setEnabled(on);
    });
    m_inputCard->addRow(row(m_enabledLabel, QStringLiteral("hand.raised.fill"), m_enabled));

    m_camera = new QComboBox;
    m_camera->setObjectName(QStringLiteral("gestureCamera"));
    m_camera->setFixedWidth(kFieldWidth);
    // activated comes only from a choice by the user, not from setCurrentIndex(), so refilling the
    // list in updateCameras() cannot select a camera. The device's id travels as the item's data;
    // the visible name plays no part in the choice.
    connect(m_camera, &QComboBox::activated, this, [this](int index) {
        m_manager.setSelectedVideoDeviceUniqueID(m_camera->itemData(index).toString());
    });
    m_inputCard->addRow(row(m_cameraLabel, QStringLiteral("video.fill"), m_camera));

    m_status = new QLabel;
    m_status->setObjectName(QStringLiteral("gestureStatus"));
    m_status->setTextFormat(Qt::PlainText);  // carries the camera's own name
    m_inputCard->addRow(row(m_statusLabel, QStringLiteral("waveform.path.ecg"), m_status));

    m_lastGesture = new QLabel;
    m_lastGesture->setObjectName(QStringLiteral("gestureLastRecognition"));
    m_lastGesture->setTextFormat(Qt::PlainText);
    setSecondary(m_lastGesture);
    m_inputCard->addRow(row(m_lastLabel, QStringLiteral("sparkles"), m_lastGesture));

    m_stableFrames = new QSpinBox;
    m_stableFrames->setObjectName(QStringLiteral("gestureStableFrames"));
    m_stableFrames->setRange(GestureMessageManager::kMinStableFrames,
                             GestureMessageManager::kMaxStableFrames);
    m_stableFrames->setAlignment(Qt::AlignRight);
    m_stableFrames->setFixedWidth(180);
    connect(m_stableFrames, &QSpinBox::valueChanged, this, [this](int frames) {
        if (frames != m_manager.stableFrameThreshold())
            m_manager.setStableFrameThreshold(frames);
    });
    m_inputCard->addRow(row(m_stableLabel, QStringLiteral("slider.horizontal.3"), m_stableFrames));

    auto* cooldown = new QWidget;
    auto* cooldownLayout = new QHBoxLayout(cooldown);
    cooldownLayout->setContentsMargins(0, 0, 0, 0);
    cooldownLayout->setSpacing(8);
    m_cooldown = new QSlider(Qt::Horizontal);
    m_cooldown->setObjectName(QStringLiteral("gestureCooldown"));
    // The limits pass through the same conversion as the value, so slider and manager agree on
    // both ends of the range.
    m_cooldown->setRange(sliderPosition(GestureMessageManager::kMinCooldown),
                         sliderPosition(GestureMessageManager::kMaxCooldown));
    // One step is half a second, a page step a whole one.
    m_cooldown->setSingleStep(1);
    m_cooldown->setPageStep(2);
    m_cooldown->setFixedWidth(120);
    connect(m_cooldown, &QSlider::valueChanged, this, [this](int position) {
        // Halves are exact in a double, so comparing with != is reliable for a value that came
        // from this slider: position 5 is 2.5 on both sides. The number beside the slider is not
        // set here; it follows when cooldownSecondsChanged reaches updateNumbers().
        const double seconds = position / 2.0;
        if (seconds != m_manager.cooldownSeconds())
            m_manager.setCooldownSeconds(seconds);
    });
    m_cooldownValue = new QLabel;
    m_cooldownValue->setObjectName(QStringLiteral("gestureCooldownValue"));
    // A fixed width and digits of equal width keep the slider from shifting as the number changes.
    // The style hint lets Qt choose another monospaced font where no family has that name.
    m_cooldownValue->setFixedWidth(36);
    m_cooldownValue->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QFont digits = m_cooldownValue->font();
    digits.setFamily(QStringLiteral("monospace"));
    digits.setStyleHint(QFont::Monospace);
    m_cooldownValue->setFont(digits);
    cooldownLayout->addWidget(m_cooldown);
    cooldownLayout->addWidget(m_cooldownValue);
    m_inputCard->addRow(row(m_cooldownLabel, QStringLiteral("timer"), cooldown));
    page->addCard(m_inputCard);

    // Gesture text mapping
    m_mappingCard = new SettingsCard;
    // In the order of kGestureKinds, as are phraseTitles in relabel(): the three are joined by
    // index alone, so a change of order has to be made in all of them.
    static const char* const kPhraseNames[] = {"gesturePhraseOpenPalm", "gesturePhraseThumbsUp",
                                               "gesturePhraseOK"};
    for (int i = 0; i < 3; ++i) {
        const GestureKind kind = kGestureKinds[size_t(i)];
        m_phrases[i] = new QLineEdit;
        m_phrases[i]->setObjectName(QString::fromLatin1(kPhraseNames[i]));
        m_phrases[i]->setFixedWidth(kFieldWidth);
        // textEdited is sent for typing but not for setText(), so updatePhrases() can fill the
        // field without storing the text again. The kind is captured by value because it ends with
        // this turn of the loop.
        connect(m_phrases[i], &QLineEdit::textEdited, this,
                [this, kind](const QString& text) { m_manager.setStoredPhrase(kind, text); });
        m_mappingCard->addRow(row(m_phraseLabels[i], QString(), m_phrases[i]));
    }
    page->addCard(m_mappingCard);

    // Custom gestures
    m_customCard = new SettingsCard;
    m_customName = new QLineEdit;
    m_customName->setObjectName(QStringLiteral("gestureCustomName"));
    m_customName->setFixedWidth(kFieldWidth);
    m_customCard->addRow(row(m_nameLabel, QString(), m_customName));
    m_customPhrase = new QLineEdit;
    m_customPhrase->setObjectName(QStringLiteral("gestureCustomPhrase"));
    m_customPhrase->setFixedWidth(kFieldWidth);
    m_customCard->addRow(row(m_sendLabel, QString(), m_customPhrase));
    // textChanged rather than textEdited: whether recording may start depends on the two texts,
    // whoever set them.
    connect(m_customName, &QLineEdit::textChanged, this, &GestureSettingsPage::updateRecording);
    connect(m_customPhrase, &QLineEdit::textChanged, this, &GestureSettingsPage::updateRecording);

    auto* recording = new QWidget;
    auto* recordingLayout = new QHBoxLayout(recording);
    recordingLayout->setContentsMargins(0, 0, 0, 0);
    recordingLayout->setSpacing(8);
    m_record = new QPushButton;
    m_record->setObjectName(QStringLiteral("gestureRecord"));
    // One button starts and cancels. The manager is asked at the click, so there is no flag here
    // that could fall behind when a recording ends by itself. Name and phrase are read at the
    // start only; later typing does not reach the running recording through this handler.
    connect(m_record, &QPushButton::clicked, this, [this] {
        if (m_manager.isRecordingCustomGesture())
            m_manager.cancelRecordingCustomGesture();
        else
            m_manager.startRecordingCustomGesture(m_customName->text(), m_customPhrase->text());
    });
    m_progress = new QLabel;
    m_progress->setObjectName(QStringLiteral("gestureRecordingProgress"));
    setSecondary(m_progress);
    QFont caption = m_progress->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    m_progress->setFont(caption);
    recordingLayout->addWidget(m_record);
    recordingLayout->addWidget(m_progress);
    recordingLayout->addStretch();
    m_customCard->addRow(row(m_recordLabel, QString(), recording));
    // A recording the settings file had no room for, told at length under its row.
    m_recordingRefusal = new QLabel;
    m_recordingRefusal->setObjectName(QStringLiteral("gestureRecordingRefusal"));
    m_recordingRefusal->setWordWrap(true);
    m_recordingRefusal->setFont(caption);
    setSecondary(m_recordingRefusal);
    m_customCard->addRow(m_recordingRefusal);

    // The rows have a container and layout of their own, so that a row's index in m_customRows is
    // also its index in the layout; updateCustomList() relies on this.
    m_customList = new QWidget;
    m_customList->setObjectName(QStringLiteral("gestureCustomList"));
    m_customListLayout = new QVBoxLayout(m_customList);
    m_customListLayout->setContentsMargins(0, 0, 0, 0);
    m_customListLayout->setSpacing(SettingsCard::kSpacing);
    m_customCard->addRow(m_customList);
    page->addCard(m_customCard);

    // The slots take no values from the signals but read the manager again. That lets two signals
    // share one slot, such as the text and the running state that together make up the status
    // line, and makes an extra call harmless.
    connect(&m_manager, &GestureMessageManager::isEnabledChanged, this,
            &GestureSettingsPage::updateEnabled);
    connect(&m_manager, &GestureMessageManager::availableVideoDevicesChanged, this,
            &GestureSettingsPage::updateCameras);
    connect(&m_manager, &GestureMessageManager::selectedVideoDeviceUniqueIDChanged, this,
            &GestureSettingsPage::updateCameras);
    connect(&m_manager, &GestureMessageManager::statusTextChanged, this,
            &GestureSettingsPage::updateStatus);
    connect(&m_manager, &GestureMessageManager::isRunningChanged, this,
            &GestureSettingsPage::updateStatus);
    connect(&m_manager, &GestureMessageManager::lastGestureLabelChanged, this,
            &GestureSettingsPage::updateLastGesture);
    connect(&m_manager, &GestureMessageManager::stableFrameThresholdChanged, this,
            &GestureSettingsPage::updateNumbers);
    connect(&m_manager, &GestureMessageManager::cooldownSecondsChanged, this,
            &GestureSettingsPage::updateNumbers);
    connect(&m_manager, &GestureMessageManager::phrasesChanged, this,
            &GestureSettingsPage::updatePhrases);
    connect(&m_manager, &GestureMessageManager::recordingChanged, this,
            &GestureSettingsPage::updateRecording);
    connect(&m_manager, &GestureMessageManager::customGesturesChanged, this,
            &GestureSettingsPage::updateCustomList);
    connect(&m_languages, &LanguageManager::interfaceLanguageChanged, this,
            &GestureSettingsPage::relabel);

    // These three show nothing that depends on the language, so relabel() leaves them out; it
    // fills in the cameras, the status, the last gesture, the recording state and the custom list
    // itself.
    updateEnabled();
    updateNumbers();
    updatePhrases();
    relabel();
}

bool GestureSettingsPage::isEnglish() const {
    return m_languages.interfaceLanguage() == LanguageManager::InterfaceLanguage::en;
}

// Makes a settings row and hands its label back through the reference, so that relabel() can set
// the title later. An empty symbol name gives a row without an icon and does not call m_symbols.
QWidget* GestureSettingsPage::row(SettingsRowLabel*& label, const QString& symbol,
                                  QWidget* control) {
    label =
        new SettingsRowLabel(symbol.isEmpty() ? QIcon() : m_symbols(symbol, secondaryColor(this)),
                             QString(), SettingsRowLabel::Lines::single);
    return new SettingsRow(label, control, kRowLabelWidth);
}

// Cameras may have come or gone while the page was hidden. The refreshed list arrives through
// availableVideoDevicesChanged, not as a result of this call.
void GestureSettingsPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    m_manager.refreshVideoDevices();
}

void GestureSettingsPage::relabel() {
    m_previewCard->setTitle(pick(QStringLiteral("Camera Preview"), QStringLiteral("摄像头预览")));
    m_preview->setAccessibleName(
        pick(QStringLiteral("Camera Preview"), QStringLiteral("摄像头预览")));
    m_preview->setEnglish(isEnglish());
    m_inputCard->setTitle(pick(QStringLiteral("Gesture Input"), QStringLiteral("手势输入")));
    m_mappingCard->setTitle(
        pick(QStringLiteral("Gesture Text Mapping"), QStringLiteral("手势文本映射")));
    m_customCard->setTitle(pick(QStringLiteral("Custom Gestures"), QStringLiteral("自定义手势")));

    // Gives the control its visible title as accessible name too, since the title belongs to a
    // separate label.
    auto name = [](SettingsRowLabel* label, QWidget* control, const QString& title) {
        label->setTitle(title);
        control->setAccessibleName(title);
    };
    name(m_enabledLabel, m_enabled, pick(QStringLiteral("Enabled"), QStringLiteral("启用")));
    name(m_cameraLabel, m_camera, pick(QStringLiteral("Input Source"), QStringLiteral("输入源")));
    name(m_statusLabel, m_status, pick(QStringLiteral("Status"), QStringLiteral("状态")));
    name(m_lastLabel, m_lastGesture,
         pick(QStringLiteral("Last Recognition"), QStringLiteral("最近识别")));
    name(m_stableLabel, m_stableFrames,
         pick(QStringLiteral("Stable Frames"), QStringLiteral("稳定帧")));
    name(m_cooldownLabel, m_cooldown,
         pick(QStringLiteral("Cooldown Seconds"), QStringLiteral("冷却秒数")));
    // Copied from the slider, so this has to follow the slider's own naming above.
    m_cooldownValue->setAccessibleName(m_cooldown->accessibleName());

    const QString phraseTitles[3] = {pick(QStringLiteral("Open Palm"), QStringLiteral("张开手掌")),
                                     pick(QStringLiteral("Thumbs Up"), QStringLiteral("点赞")),
                                     QStringLiteral("OK")};
    for (int i = 0; i < 3; ++i) {
        name(m_phraseLabels[i], m_phrases[i], phraseTitles[i]);
        // Seen only while the field is empty; it is never stored as the user's phrase.
        m_phrases[i]->setPlaceholderText(
            defaultGesturePhrase(kGestureKinds[size_t(i)], isEnglish()));
    }

    name(m_nameLabel, m_customName,
         pick(QStringLiteral("Gesture Name"), QStringLiteral("手势名称")));
    m_customName->setPlaceholderText(
        pick(QStringLiteral("e.g. Pause Gesture"), QStringLiteral("例如：暂停手势")));
    name(m_sendLabel, m_customPhrase,
         pick(QStringLiteral("Send Text"), QStringLiteral("发送文本")));
    m_customPhrase->setPlaceholderText(
        pick(QStringLiteral("e.g. Please pause"), QStringLiteral("例如：请暂停")));
    // The record button is not named here: its accessible name follows its changing caption in
    // updateRecording().
    m_recordLabel->setTitle(pick(QStringLiteral("Recording"), QStringLiteral("录制")));
    m_progress->setAccessibleName(m_recordLabel->title());
    m_recordingRefusal->setAccessibleName(m_recordLabel->title());

    // These functions choose their texts by language as they run, so running them again is enough
    // to translate them.
    updateCameras();
    updateStatus();
    updateLastGesture();
    updateRecording();
    // A plain updateCustomList() would keep rows whose gesture is unchanged, together with their
    // delete texts in the old language.
    rebuildCustomList();
}

void GestureSettingsPage::updateEnabled() {
    const QSignalBlocker blocker(m_enabled);
    m_enabled->setChecked(m_manager.isEnabled());
}

void GestureSettingsPage::updateCameras() {
    // Clearing and refilling moves the current index several times; blocked, none of these steps
    // is announced.
    const QSignalBlocker blocker(m_camera);
    m_camera->clear();
    const QList<VideoDeviceOption> devices = m_manager.availableVideoDevices();
    if (devices.isEmpty())
        m_camera->addItem(
            pick(QStringLiteral("No camera detected"), QStringLiteral("未检测到摄像头")),
            QString());
    for (const VideoDeviceOption& device : devices)
        m_camera->addItem(device.name, device.id);
    // findData() gives -1 for an id that is not in the list, which max() turns into row 0. The box
    // then shows its first entry, while the manager's selection stays as it was.
    m_camera->setCurrentIndex(
        std::max(0, m_camera->findData(m_manager.selectedVideoDeviceUniqueID())));
}

void GestureSettingsPage::updateStatus() {
    m_status->setText(GesturePageText::displayStatus(m_manager.statusText(), isEnglish()));
    QPalette palette = m_status->palette();
    // Only the text colour is replaced in a copy of the label's palette; its other roles stay.
    palette.setColor(QPalette::WindowText,
                     m_manager.isRunning() ? kRunningGreen : secondaryColor(this));
    m_status->setPalette(palette);
}

void GestureSettingsPage::updateLastGesture() {
    m_lastGesture->setText(
        GesturePageText::displayLastGesture(m_manager.lastGestureLabel(), isEnglish()));
}

void GestureSettingsPage::updateNumbers() {
    {
        // Each blocker lives in its own braces, so the control is silent only while it is being
        // set.
        const QSignalBlocker blocker(m_stableFrames);
        m_stableFrames->setValue(m_manager.stableFrameThreshold());
    }
    {
        // Without the blocker, merely showing a value between two steps would change it: 1.3
        // seconds puts the slider at 3, whose handler would store 1.5.
        const QSignalBlocker blocker(m_cooldown);
        m_cooldown->setValue(sliderPosition(m_manager.cooldownSeconds()));
    }
    // Taken from the manager, not from the slider's rounded position.
    m_cooldownValue->setText(GesturePageText::cooldownText(m_manager.cooldownSeconds()));
}

void GestureSettingsPage::updatePhrases() {
    for (int i = 0; i < 3; ++i) {
        const QString stored = m_manager.storedPhrase(kGestureKinds[size_t(i)]);
        // setText() moves the cursor to the end. Typing comes back here through phrasesChanged, so
        // without this test a letter put into the middle of a phrase would send the cursor away
        // from it.
        if (m_phrases[i]->text() != stored)
            m_phrases[i]->setText(stored);
    }
}

// Runs at each change of the name or phrase as well as on the manager's notice, and works out the
// whole row anew: the button's caption and state, the progress and the refusal.
void GestureSettingsPage::updateRecording() {
    const bool recording = m_manager.isRecordingCustomGesture();
    m_record->setText(recording
                          ? pick(QStringLiteral("Cancel Recording"), QStringLiteral("取消录制"))
                          : pick(QStringLiteral("Start Recording"), QStringLiteral("开始录制")));
    m_record->setAccessibleName(m_record->text());
    m_record->setEnabled(GesturePageText::recordButtonEnabled(recording, m_customName->text(),
                                                              m_customPhrase->text()));
    // A refusal takes the place of the progress text, so the two are not shown together. Both
    // labels are hidden when they have nothing to say and then take no room in the layout.
    const bool refused = m_manager.recordingRefused();
    m_progress->setText(refused ? QString() : m_manager.recordingProgressText());
    m_progress->setVisible(!m_progress->text().isEmpty());
    m_recordingRefusal->setText(refused ? StoredRecordList::fileFullMessage(isEnglish())
                                        : QString());
    m_recordingRefusal->setVisible(refused);
}

// Deletes each row and then empties the list before updateCustomList() runs, because that function
// compares with m_customRows and would otherwise reuse deleted widgets. The label for the empty
// list goes too, as its text is fixed when it is made.
void GestureSettingsPage::rebuildCustomList() {
    for (const CustomRow& row : std::as_const(m_customRows))
        delete row.row;
    m_customRows.clear();
    delete m_customEmpty;
    m_customEmpty = nullptr;
    updateCustomList();
}

// Brings the rows in line with the manager's gestures while keeping the widgets that still fit.
// With old rows A B C and gestures A C D, A is kept, C is found past B, so B is deleted, and D
// gets a new row. A change of order costs a widget: from A B to B A, B is kept while A is deleted
// and made anew.
void GestureSettingsPage::updateCustomList() {
    const QList<CustomGesture> gestures = m_manager.customGestures();
    // Name and phrase count as well as the id: a row's texts are fixed when it is built, so an
    // edited gesture needs a new row.
    const auto shows = [](const CustomRow& row, const CustomGesture& gesture) {
        return row.id == gesture.id && row.name == gesture.name && row.phrase == gesture.phrase;
    };
    // Rows kept in their order; a gesture with none after the last kept one gets a new row.
    QList<CustomRow> rows;
    rows.reserve(gestures.size());
    qsizetype next = 0;  // the first of the old rows neither kept nor removed yet
    for (const CustomGesture& gesture : gestures) {
        // The search starts behind the last kept row, so kept rows stay in their old relative
        // order and no old row is used twice.
        qsizetype found = next;
        while (found < m_customRows.size() && !shows(m_customRows.at(found), gesture))
            ++found;
        // next stays where it is: the rows just searched may still match a later gesture.
        if (found == m_customRows.size()) {
            rows.append(CustomRow{gesture.id, gesture.name, gesture.phrase, customRow(gesture)});
            continue;
        }
        // Rows passed over on the way to the match can no longer be kept, since the search does
        // not go back.
        for (qsizetype gone = next; gone < found; ++gone)
            delete m_customRows.at(gone).row;
        rows.append(m_customRows.at(found));
        next = found + 1;
    }
    // What remains behind the last match belongs to no current gesture.
    for (qsizetype gone = next; gone < m_customRows.size(); ++gone)
        delete m_customRows.at(gone).row;
    m_customRows = std::move(rows);
    // Deleted widgets have left the layout by now and kept ones are in order, so only new rows
    // need inserting. With A C shown and A B C wanted, A fits at 0, B goes in at 1 and pushes C to
    // 2, where it already fits. itemAt() gives null past the end, which also leads to an
    // insertion.
    for (qsizetype i = 0; i < m_customRows.size(); ++i) {
        QWidget* row = m_customRows.at(i).row;
        const QLayoutItem* item = m_customListLayout->itemAt(int(i));
        if (!item || item->widget() != row)
            m_customListLayout->insertWidget(int(i), row);
    }

    // The label for the empty list exists only while there are no rows. When a first row comes, it
    // was inserted above the label, which is removed here; when the list stays empty, the present
    // label is kept.
    if (!m_customRows.isEmpty()) {
        delete m_customEmpty;
        m_customEmpty = nullptr;
    } else if (!m_customEmpty) {
        m_customEmpty = new QLabel(
            pick(QStringLiteral("No custom gestures yet"), QStringLiteral("暂无自定义手势")));
        m_customEmpty->setObjectName(QStringLiteral("gestureCustomEmpty"));
        setSecondary(m_customEmpty);
        QFont caption = m_customEmpty->font();
        caption.setPointSizeF(caption.pointSizeF() * 0.85);
        m_customEmpty->setFont(caption);
        m_customListLayout->addWidget(m_customEmpty);
    }
}

// Builds the row for one gesture: icon and name in front, phrase and delete button behind. Nothing
// in it is updated later; updateCustomList() replaces the whole row instead.
QWidget* GestureSettingsPage::customRow(const CustomGesture& gesture) {
    auto* control = new QWidget;
    auto* layout = new QHBoxLayout(control);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* phrase = new QLabel(gesture.phrase);
    // The phrase is free text, and a QLabel left to itself would render anything that looks like
    // markup; the name in the title is treated likewise below.
    phrase->setTextFormat(Qt::PlainText);
    setSecondary(phrase);
    auto* remove = new QToolButton;
    remove->setObjectName(QStringLiteral("gestureDelete"));
    remove->setAutoRaise(true);
    remove->setIcon(m_symbols(QStringLiteral("trash"), QColor(0xd7, 0x3a, 0x49)));
    // With the gesture's name in it, a screen reader can tell one row's delete button from
    // another's.
    remove->setAccessibleName(pick(QStringLiteral("Delete "), QStringLiteral("删除 ")) +
                              gesture.name);
    remove->setToolTip(remove->accessibleName());
    // A deletion the store refuses is told where a refused recording is.
    connect(remove, &QToolButton::clicked, this, [this, id = gesture.id] {
        if (m_manager.deleteCustomGesture(id))
            return;
        // Written straight into the label, so it lasts only until the next updateRecording(),
        // which sets the text again from recordingRefused(); typing in the name field is enough
        // for that.
        m_recordingRefusal->setText(StoredRecordList::fileFullMessage(isEnglish()));
        m_recordingRefusal->setVisible(true);
    });
    layout->addWidget(phrase);
    layout->addWidget(remove);
    auto* label = new SettingsRowLabel(m_symbols(QStringLiteral("hand.tap"), secondaryColor(this)),
                                       gesture.name, SettingsRowLabel::Lines::single);
    label->titleLabel()->setTextFormat(Qt::PlainText);
    return new SettingsRow(label, control, kRowLabelWidth);
}
