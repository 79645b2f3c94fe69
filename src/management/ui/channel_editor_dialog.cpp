/*
 * Builds the channel editor's form in code and keeps it in step with a ChannelEditorState that the
 * dialog does not own. The constructor creates the widgets, fills the lists, sets the texts and
 * then copies the state in, each step using what the earlier ones made. From then on an edit goes
 * from a widget to a setter of the state, and the state's changed signal leads back to refresh(),
 * which writes the state's values into the widgets. Signal blockers and signals sent only for user
 * input keep that way back from being taken for a new edit.
 */
#include "management/ui/channel_editor_dialog.h"

#include <QCheckBox>
#include <QCollator>
#include <QColorDialog>
#include <QComboBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>

#include "management/channel_editor_state.h"
#include "management/channel_input_level_monitor.h"
#include "management/ui/channel_level_threshold_bar.h"
#include "model/channel_manager.h"
#include "model/language_manager.h"
#include "recognition/audio_device_manager.h"

namespace {

// The English or Chinese text of a pair, by the language manager's interface language.
class Pick {
public:
    // The language is read once, here, so a Pick serves a single call; relabel() and refresh()
    // each make a new one. An interface language other than en gets the Chinese text.
    explicit Pick(const LanguageManager& languages)
        : m_english(languages.interfaceLanguage() == LanguageManager::InterfaceLanguage::en) {}
    QString pick(const QString& en, const QString& zh) const { return m_english ? en : zh; }
    bool isEnglish() const { return m_english; }

private:
    bool m_english;
};

// Leaves out the alpha, so the colour button and the picker work with an opaque colour. The
// components must be fractions from 0 to 1, as fromRgbF() expects.
QColor toQColor(const RgbaColor& color) {
    return QColor::fromRgbF(float(color.red), float(color.green), float(color.blue));
}

// Selects the row whose data is `value`; a value no row has is added as an extra row (so
// a held choice is shown and kept rather than silently blank).
void selectData(QComboBox* box, const QVariant& value, const QString& extraText) {
    // With three rows and a held value that none of them carries, findData() gives -1, the value
    // becomes row 3 and that row is selected. An empty value that is not found adds nothing, and
    // index -1 shows a blank box.
    int index = box->findData(value);
    if (index < 0 && value.isValid() && !value.toString().isEmpty()) {
        // The extra row stays when another one is chosen later, so the user can go back to it, and
        // the next refresh() finds it instead of adding a second.
        box->addItem(extraText, value);
        index = box->count() - 1;
    }
    box->setCurrentIndex(index);
}

}  // namespace

// The state is held twice: m_state is for use, and m_alive is a QPointer that turns null when the
// state is destroyed, to be tested before the reference is touched.
ChannelEditorDialog::ChannelEditorDialog(ChannelEditorState& state, QWidget* parent)
    : QDialog(parent), m_state(state), m_alive(&state) {
    setObjectName(QStringLiteral("channelEditor"));
    setWindowModality(Qt::WindowModal);
    resize(kSize);
    // build() must come first, and fillLanguages() must come before relabel(), which sets the text
    // of row 0 in the translation list.
    build();
    fillDevices();
    fillFonts();
    fillLanguages();
    relabel();
    refresh();

    connect(&m_state, &ChannelEditorState::changed, this, &ChannelEditorDialog::refresh);
    // The level has its own short path to the bar, so a new reading needs no refresh(), which
    // would rebuild the input list.
    connect(&m_state.monitor(), &ChannelInputLevelMonitor::levelChanged, this,
            [this] { m_bar->setLevel(m_state.monitor().level()); });
    connect(&m_state.languages(), &LanguageManager::interfaceLanguageChanged, this,
            &ChannelEditorDialog::relabel);
    connect(&m_state.devices(), &AudioDeviceManager::availableInputDevicesChanged, this,
            &ChannelEditorDialog::fillDevices);
    // Qt clears QPointers before it emits destroyed, so m_alive is already null here and the
    // hideEvent() caused by hide() leaves the dead state alone. deleteLater() puts the deletion
    // off until control is back in the event loop, outside the state's destructor.
    connect(&m_state, &QObject::destroyed, this, [this] {
        hide();
        deleteLater();
    });
}

// A dialog destroyed while shown is hidden by the base class destructor, when this class's
// hideEvent() can no longer run, so the state is deactivated here. After a normal close this is a
// second deactivate(), which the state has to tolerate.
ChannelEditorDialog::~ChannelEditorDialog() {
    if (m_alive)
        m_alive->deactivate();
}

// Creates the widgets without their texts, which relabel() supplies, and connects them at the end.
// Only the form sits in the scroll area; the refusal and the buttons are outside it and stay in
// view.
void ChannelEditorDialog::build() {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* scroll = new QScrollArea(this);
    // Makes the form follow the size of the scroll area; otherwise it would keep its own size when
    // the dialog is resized.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* form = new QWidget(scroll);
    auto* formLayout = new QVBoxLayout(form);
    formLayout->setContentsMargins(16, 16, 16, 16);
    formLayout->setSpacing(12);
    scroll->setWidget(form);
    outer->addWidget(scroll, 1);

    // `label` is a reference to a member pointer, so one call both creates the label and stores it
    // for relabel() and refresh(). The buddy link ties the label to its field.
    auto addRow = [](QFormLayout* layout, QLabel*& label, QWidget* field, QWidget* parent) {
        label = new QLabel(parent);
        label->setBuddy(field);
        layout->addRow(label, field);
    };

    m_channelSection = new QGroupBox(form);
    auto* channel = new QFormLayout(m_channelSection);
    channel->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    m_name = new QLineEdit(m_channelSection);
    m_name->setObjectName(QStringLiteral("channelName"));
    addRow(channel, m_nameLabel, m_name, m_channelSection);
    m_abbreviation = new QLineEdit(m_channelSection);
    m_abbreviation->setObjectName(QStringLiteral("channelAbbreviation"));
    addRow(channel, m_abbreviationLabel, m_abbreviation, m_channelSection);
    m_wendrel = new QCheckBox(m_channelSection);
    m_wendrel->setObjectName(QStringLiteral("allowWendrel"));
    channel->addRow(m_wendrel);
    m_device = new QComboBox(m_channelSection);
    m_device->setObjectName(QStringLiteral("audioInputDevice"));
    addRow(channel, m_deviceLabel, m_device, m_channelSection);
    m_input = new QComboBox(m_channelSection);
    m_input->setObjectName(QStringLiteral("audioInputChannel"));
    addRow(channel, m_inputLabel, m_input, m_channelSection);
    m_bar = new ChannelLevelThresholdBar(m_channelSection);
    channel->addRow(m_bar);
    m_intercom = new QCheckBox(m_channelSection);
    m_intercom->setObjectName(QStringLiteral("intercomOptimization"));
    channel->addRow(m_intercom);
    m_color = new QPushButton(m_channelSection);
    m_color->setObjectName(QStringLiteral("channelColor"));
    m_color->setFixedSize(44, 22);
    addRow(channel, m_colorLabel, m_color, m_channelSection);
    m_useFont = new QCheckBox(m_channelSection);
    m_useFont->setObjectName(QStringLiteral("useCustomFont"));
    channel->addRow(m_useFont);
    m_font = new QComboBox(m_channelSection);
    m_font->setObjectName(QStringLiteral("font"));
    addRow(channel, m_fontLabel, m_font, m_channelSection);
    formLayout->addWidget(m_channelSection);

    m_recognitionSection = new QGroupBox(form);
    auto* recognition = new QFormLayout(m_recognitionSection);
    m_useRecognition = new QCheckBox(m_recognitionSection);
    m_useRecognition->setObjectName(QStringLiteral("useCustomLanguage"));
    recognition->addRow(m_useRecognition);
    m_recognition = new QComboBox(m_recognitionSection);
    m_recognition->setObjectName(QStringLiteral("recognitionLanguage"));
    addRow(recognition, m_recognitionLabel, m_recognition, m_recognitionSection);
    formLayout->addWidget(m_recognitionSection);

    m_translationSection = new QGroupBox(form);
    auto* translation = new QFormLayout(m_translationSection);
    m_useTranslation = new QCheckBox(m_translationSection);
    m_useTranslation->setObjectName(QStringLiteral("enableTranslation"));
    translation->addRow(m_useTranslation);
    m_translation = new QComboBox(m_translationSection);
    m_translation->setObjectName(QStringLiteral("translateTo"));
    addRow(translation, m_translationLabel, m_translation, m_translationSection);
    formLayout->addWidget(m_translationSection);
    // Takes up the spare height, so the sections stay together at the top when optional rows are
    // hidden.
    formLayout->addStretch();

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    outer->addWidget(divider);

    auto* bar = new QWidget(this);
    bar->setAutoFillBackground(true);
    bar->setBackgroundRole(QPalette::Button);
    auto* buttons = new QHBoxLayout(bar);
    buttons->setContentsMargins(16, 16, 16, 16);
    // Why the last save was refused: takes the free space while shown.
    m_refusal = new QLabel(bar);
    m_refusal->setObjectName(QStringLiteral("refusal"));
    // Plain text shows characters such as < in the message as they are, instead of reading them as
    // markup.
    m_refusal->setTextFormat(Qt::PlainText);
    m_refusal->setWordWrap(true);
    m_refusal->hide();
    buttons->addWidget(m_refusal, 1);
    // Pushes the buttons to the far end while the refusal is hidden. Its stretch factor is 0, so
    // the label's factor of 1 wins the space once the label is shown.
    buttons->addStretch();
    m_cancel = new QPushButton(bar);
    m_cancel->setObjectName(QStringLiteral("cancel"));
    // With auto-default off, this button cannot become the dialog's default, so plain Return in a
    // field does not press it. The same holds for Save below.
    m_cancel->setAutoDefault(false);
    m_save = new QPushButton(bar);
    m_save->setObjectName(QStringLiteral("save"));
    m_save->setAutoDefault(false);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_save);
    outer->addWidget(bar);

    // textEdited is sent for typing but not for setText(), so refresh() can write the two text
    // fields without calling their setters.
    connect(m_name, &QLineEdit::textEdited, &m_state, &ChannelEditorState::setName);
    connect(m_abbreviation, &QLineEdit::textEdited, &m_state, &ChannelEditorState::setAbbreviation);
    // toggled is sent for setChecked() too, which is why refresh() blocks each check box before
    // setting it.
    connect(m_wendrel, &QCheckBox::toggled, &m_state, &ChannelEditorState::setWendrelEnabled);
    // activated is sent only when the user picks a row, so the setCurrentIndex() calls in
    // refresh() and fillDevices() do not come back as a choice.
    connect(m_device, &QComboBox::activated, this, [this](int index) {
        const QVariant uid = m_device->itemData(index);
        m_state.chooseDevice(uid.isValid() ? std::optional(uid.toString()) : std::nullopt);
    });
    connect(m_input, &QComboBox::activated, this,
            [this](int index) { m_state.setAudioInputChannel(m_input->itemData(index).toInt()); });
    connect(m_bar, &ChannelLevelThresholdBar::thresholdDragged, &m_state,
            &ChannelEditorState::dragThreshold);
    connect(m_intercom, &QCheckBox::toggled, &m_state,
            &ChannelEditorState::setIntercomOptimizationEnabled);
    connect(m_color, &QPushButton::clicked, this, &ChannelEditorDialog::chooseColor);
    connect(m_useFont, &QCheckBox::toggled, &m_state, &ChannelEditorState::setUseCustomFont);
    connect(m_font, &QComboBox::activated, this,
            [this](int index) { m_state.setSelectedFontName(m_font->itemData(index).toString()); });
    connect(m_useRecognition, &QCheckBox::toggled, &m_state,
            &ChannelEditorState::setUseCustomRecognitionLanguage);
    connect(m_recognition, &QComboBox::activated, this, [this](int index) {
        m_state.setSelectedRecognitionLocale(m_recognition->itemData(index).toString());
    });
    connect(m_useTranslation, &QCheckBox::toggled, &m_state,
            &ChannelEditorState::setUseTranslation);
    connect(m_translation, &QComboBox::activated, this, [this](int index) {
        const QString locale = m_translation->itemData(index).toString();
        // Row 0 carries an empty string as its data; it means no translation and reaches the state
        // as nullopt.
        m_state.setSelectedTranslationLocale(locale.isEmpty() ? std::nullopt
                                                              : std::optional(locale));
    });
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_save, &QPushButton::clicked, this, &ChannelEditorDialog::save);
}

void ChannelEditorDialog::keyPressEvent(QKeyEvent* event) {
    // Ctrl+Return saves from any field: the fields pass Return on to the dialog.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        (event->modifiers() & Qt::ControlModifier)) {
        // Ctrl only has to be among the modifiers, so Ctrl+Shift+Return saves as well. The key
        // does not pass through the Save button, so save() has to check canSave() itself.
        save();
        return;
    }
    QDialog::keyPressEvent(event);
}

// Runs at construction and again whenever the device list changes. The selection is found again by
// id, because a device's row can differ after a refill.
void ChannelEditorDialog::fillDevices() {
    if (!m_alive)
        return;
    // The first addItem() into an empty box makes row 0 current, so the blocker spans the whole
    // refill and the index must be set at the end even when no device is selected.
    const QSignalBlocker blocker(m_device);
    m_device->clear();
    for (const AudioDevice& device : m_state.devices().availableInputDevices())
        m_device->addItem(device.name, device.id);
    const auto uid = m_state.selectedAudioDeviceUID();
    // A selected device that left the list stays selected, without a row of its own.
    m_device->setCurrentIndex(uid ? m_device->findData(*uid) : -1);
}

void ChannelEditorDialog::fillFonts() {
    QStringList families = QFontDatabase::families();
    // Case is ignored in the sort, so "beta" comes between "Alpha" and "Gamma"; plain code point
    // order would put it after both.
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::sort(families.begin(), families.end(),
              [&](const QString& a, const QString& b) { return collator.compare(a, b) < 0; });
    // unique() drops only equal neighbours, so it needs the sort first. It compares exact strings,
    // so names that differ in case both keep a row.
    families.erase(std::unique(families.begin(), families.end()), families.end());
    const QSignalBlocker blocker(m_font);
    m_font->clear();
    for (const QString& family : families)
        m_font->addItem(family, family);
}

// Each language row shows the display name and carries the locale, which is what the state is
// given. No selection is restored here; the refresh() that follows in the constructor does it.
void ChannelEditorDialog::fillLanguages() {
    LanguageManager& languages = m_state.languages();
    {
        const QSignalBlocker blocker(m_recognition);
        m_recognition->clear();
        for (const LanguageInfo& info : languages.commonRecognitionLanguagesCache())
            m_recognition->addItem(info.displayName, info.locale);
    }
    const QSignalBlocker blocker(m_translation);
    m_translation->clear();
    m_translation->addItem(QString(), QString());  // "No Translation", labelled by relabel()
    for (const LanguageInfo& info : languages.commonTranslationLanguagesCache())
        m_translation->addItem(info.displayName, info.locale);
}

// Sets the texts anew and ends with refresh(), because the rows of the input list and the refusal
// message also depend on the language but are made there.
void ChannelEditorDialog::relabel() {
    if (!m_alive)
        return;
    const Pick t(m_state.languages());
    setWindowTitle(t.pick(QStringLiteral("Channel Settings"), QStringLiteral("频道设置")));
    setAccessibleName(windowTitle());
    m_channelSection->setTitle(
        t.pick(QStringLiteral("Channel Settings"), QStringLiteral("频道设置")));
    m_recognitionSection->setTitle(
        t.pick(QStringLiteral("Recognition Language"), QStringLiteral("识别语言")));
    m_translationSection->setTitle(t.pick(QStringLiteral("Translation"), QStringLiteral("翻译")));

    // One text serves as the visible label and as the field's accessible name, so a screen reader
    // announces a field by what is written beside it.
    auto label = [&](QLabel* l, QWidget* field, const char* en, const char* zh) {
        const QString text = t.pick(QString::fromUtf8(en), QString::fromUtf8(zh));
        l->setText(text);
        field->setAccessibleName(text);
    };
    label(m_nameLabel, m_name, "Channel Name", "频道名称");
    label(m_abbreviationLabel, m_abbreviation, "Abbreviation (Optional)", "缩写（可选）");
    label(m_deviceLabel, m_device, "Audio Input Device", "音频输入设备");
    label(m_inputLabel, m_input, "Audio Input Channel", "音频输入通道");
    label(m_colorLabel, m_color, "Color", "颜色");
    label(m_fontLabel, m_font, "Font", "字体");
    label(m_recognitionLabel, m_recognition, "Language", "语言");
    label(m_translationLabel, m_translation, "Translate To", "翻译到");

    auto check = [&](QCheckBox* box, const char* en, const char* zh) {
        box->setText(t.pick(QString::fromUtf8(en), QString::fromUtf8(zh)));
        box->setAccessibleName(box->text());
    };
    check(m_wendrel, "Allow Wendrel", "允许 Wendrel");
    m_wendrel->setToolTip(t.pick(
        QStringLiteral("When enabled, audio comes from Murmelot Wendrel (VST); local audio input "
                       "is disabled"),
        QStringLiteral("开启后由 Murmelot Wendrel（VST）送入音频，本地音频输入将不可用")));
    check(m_intercom, "Intercom Recognition Optimization", "对讲机识别优化");
    check(m_useFont, "Use Custom Font", "使用自定义字体");
    check(m_useRecognition, "Use Custom Language", "使用自定义语言");
    check(m_useTranslation, "Enable Translation", "启用翻译");

    m_bar->setLabel(t.pick(QStringLiteral("Noise Threshold"), QStringLiteral("噪声阈值")));
    // Relies on fillLanguages() adding the empty row before the languages; an item put ahead of it
    // would get this text instead.
    m_translation->setItemText(0,
                               t.pick(QStringLiteral("No Translation"), QStringLiteral("不翻译")));
    m_cancel->setText(t.pick(QStringLiteral("Cancel"), QStringLiteral("取消")));
    m_cancel->setAccessibleName(m_cancel->text());
    m_save->setText(t.pick(QStringLiteral("Save"), QStringLiteral("保存")));
    m_save->setAccessibleName(m_save->text());
    refresh();
}

// Copies the values afresh on every call, whichever of them changed, and calls no setter of the
// state, so it can run after any change.
void ChannelEditorDialog::refresh() {
    if (!m_alive)
        return;
    const Pick t(m_state.languages());
    const ChannelEditorState& s = m_state;
    // setText() moves the cursor to the end, so a field that already holds the state's text is
    // left alone. Otherwise typing in the middle of a name would throw the cursor to the end at
    // each letter.
    if (m_name->text() != s.name())
        m_name->setText(s.name());
    if (m_abbreviation->text() != s.abbreviation())
        m_abbreviation->setText(s.abbreviation());
    {
        const QSignalBlocker blocker(m_wendrel);
        m_wendrel->setChecked(s.wendrelEnabled());
    }
    {
        const auto uid = s.selectedAudioDeviceUID();
        // An id without a row gives -1 and a blank box, but the id in the state is not touched, so
        // fillDevices() can select the device again when it returns.
        m_device->setCurrentIndex(uid ? m_device->findData(*uid) : -1);
        m_device->setEnabled(s.devicePickersEnabled());
    }
    {
        const QSignalBlocker blocker(m_input);
        // Rebuilt each time, since the channels on offer come from the state and their texts
        // follow the language. Input 2 reads "Channel 2" and carries the number 2, so it is found
        // by number and not by row.
        m_input->clear();
        for (const int n : s.availableChannels())
            m_input->addItem(t.pick(QStringLiteral("Channel"), QStringLiteral("通道")) + u' ' +
                                 QString::number(n),
                             n);
        const auto input = s.selectedAudioInputChannel();
        // Filling the list made row 0 current, so -1 has to be set outright when no input is
        // chosen.
        m_input->setCurrentIndex(input ? m_input->findData(*input) : -1);
        m_input->setEnabled(s.inputPickerEnabled());
    }
    m_bar->setThreshold(s.noiseGateThreshold(), s.thresholdText());
    m_bar->setLevel(s.monitor().level());
    {
        const QSignalBlocker blocker(m_intercom);
        m_intercom->setChecked(s.intercomOptimizationEnabled());
    }
    const QColor color = toQColor(s.customColor());
    // name() gives the colour as #rrggbb: red 1, green 0.5 and blue 0 become #ff8000. The same
    // text is the accessible description, since the button has no caption.
    m_color->setStyleSheet(QStringLiteral("QPushButton { background-color: %1; border: 1px solid "
                                          "palette(mid); border-radius: 4px; }")
                               .arg(color.name()));
    m_color->setAccessibleDescription(color.name());
    {
        const QSignalBlocker blocker(m_useFont);
        m_useFont->setChecked(s.useCustomFont());
        const QSignalBlocker fontBlocker(m_font);
        // The held font is selected even while its list is hidden, so the list already shows it
        // when the check box brings it up.
        selectData(m_font, s.selectedFontName(), s.selectedFontName());
        m_font->setVisible(s.useCustomFont());
        m_fontLabel->setVisible(s.useCustomFont());
    }
    {
        const QSignalBlocker blocker(m_useRecognition);
        m_useRecognition->setChecked(s.useCustomRecognitionLanguage());
        const QSignalBlocker listBlocker(m_recognition);
        selectData(m_recognition, s.selectedRecognitionLocale(), s.selectedRecognitionLocale());
        m_recognition->setVisible(s.useCustomRecognitionLanguage());
        m_recognitionLabel->setVisible(s.useCustomRecognitionLanguage());
    }
    {
        const QSignalBlocker blocker(m_useTranslation);
        m_useTranslation->setChecked(s.useTranslation());
        const QSignalBlocker listBlocker(m_translation);
        // No locale selects row 0 directly. A locale missing from the common languages gets an
        // extra row from selectData(), with the locale itself as its text.
        const QString locale = s.selectedTranslationLocale().value_or(QString());
        if (locale.isEmpty())
            m_translation->setCurrentIndex(0);
        else
            selectData(m_translation, locale, locale);
        m_translation->setVisible(s.useTranslation());
        m_translationLabel->setVisible(s.useTranslation());
    }
    m_save->setEnabled(s.canSave());
    const std::optional<ChannelManager::Refusal> refusal = s.refusal();
    m_refusal->setText(refusal ? ChannelManager::refusalAlert(*refusal, t.isEnglish()).message
                               : QString());
    m_refusal->setVisible(refusal.has_value());
}

// Both the button and Ctrl+Return end here. On success accept() hides the dialog, and hideEvent()
// then deactivates the state.
void ChannelEditorDialog::save() {
    if (!m_alive || !m_state.canSave())
        return;
    // A refused save keeps the dialog open with its edits; refresh() shows why.
    if (m_state.save())
        accept();
}

// open() returns at once and the choice arrives later through colorSelected, which is sent only
// when the user confirms, so cancelling changes nothing. Each click makes a new picker, which
// deletes itself on closing.
void ChannelEditorDialog::chooseColor() {
    auto* dialog = new QColorDialog(toQColor(m_state.customColor()), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setOption(QColorDialog::ShowAlphaChannel, false);
    dialog->setAccessibleName(m_colorLabel->text());
    connect(dialog, &QColorDialog::colorSelected, this, [this](const QColor& color) {
        const QColor srgb = color.toRgb();
        // Alpha is stored as 1, in line with the picker, which offers no alpha.
        m_state.setCustomColor(RgbaColor{srgb.redF(), srgb.greenF(), srgb.blueF(), 1});
    });
    dialog->open();
}

// activate() here and deactivate() in hideEvent() form a pair, so a dialog that is built but not
// yet shown does not activate the state.
void ChannelEditorDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (m_alive)
        m_state.activate();
}

void ChannelEditorDialog::hideEvent(QHideEvent* event) {
    if (m_alive)
        m_state.deactivate();
    QDialog::hideEvent(event);
}
