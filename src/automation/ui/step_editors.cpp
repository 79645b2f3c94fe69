/*
 * Builds the small forms that edit one step of an automation rule, one form for each kind of
 * action that has settings. StepEditor::create() picks the form; its constructor lays out the
 * controls, wires them to setters on the shared RuleEditorState and fills them in. Data goes one
 * way round: user input calls a setter with the step's id, and refresh() reads the step back and
 * redraws the controls. No form keeps its own copy of the step, so it is looked up by id every
 * time, and a refresh() for an id the state no longer has leaves the controls alone.
 */
#include "automation/ui/step_editors.h"

#include <QColorDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>

#include "automation/rule_channel_menu_model.h"
#include "automation/rule_editor_state.h"
#include "automation/rule_texts.h"
#include "automation/ui/stepper_field.h"
#include "model/channel_manager.h"
#include "platform/interface_text.h"
#include "platform/uuid_text.h"

namespace {
// The width of a channel menu, in characters, when nothing wider is asked of it.
constexpr int kChannelMenuCharacters = 20;
}  // namespace

// Picks between the two wordings through the settings. The pointer is dereferenced unchecked, so a
// context must have its settings set before any editor is built from it.
QString StepEditorContext::text(const QString& en, const QString& zh) const {
    return InterfaceText::pick(en, zh, *settings);
}

// Tries the default locale first and the C form only when that fails, so the locale wins where
// both could read the text. Under a German locale "1,5" gives 1.5, and "1.500" gives 1500, not
// 1.5. Text neither form accepts gives nullopt, which callers treat as "leave the value alone".
std::optional<double> readLocaleNumber(const QString& text) {
    bool ok = false;
    const double value = QLocale().toDouble(text.trimmed(), &ok);
    if (ok)
        return value;
    const double plain = QLocale::c().toDouble(text.trimmed(), &ok);
    return ok ? std::optional<double>(plain) : std::nullopt;
}

// Gives the combo box a channel menu model and returns it so the caller can fill it. The combo box
// is the model's parent and deletes it, so the returned pointer must not outlive the combo box.
RuleChannelMenuModel* attachChannelMenu(QComboBox* combo) {
    auto* model = new RuleChannelMenuModel(combo);
    combo->setModel(model);
    // Uniform heights let the list measure one item rather than every channel. The cast is checked
    // because a combo box's view need not be a QListView.
    if (auto* list = qobject_cast<QListView*>(combo->view()))
        list->setUniformItemSizes(true);
    // The preferred width comes from the character count instead of the longest item, so a long
    // channel name cannot widen the form.
    combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    combo->setMinimumContentsLength(kChannelMenuCharacters);
    return model;
}

// The callback runs each time the menu is about to open. It usually captures the editor that owns
// this box, so the box must not outlive what the callback refers to.
RefreshingComboBox::RefreshingComboBox(std::function<void()> refill, QWidget* parent)
    : QComboBox(parent), m_refill(std::move(refill)) {}

// Refills before the base class opens the list, so the popup shows current items and is never
// rebuilt while it is on screen. The check matters because calling an empty std::function throws.
void RefreshingComboBox::showPopup() {
    if (m_refill)
        m_refill();
    QComboBox::showPopup();
}

// Only stores the context and the id. The derived constructors build the controls and call
// refresh() themselves once those exist.
StepEditor::StepEditor(const StepEditorContext& context, const QUuid& stepId, QWidget* parent)
    : QWidget(parent), m_context(context), m_stepId(stepId) {}

namespace {

constexpr int kPickerWidth = 220;

// Whole numbers as the operator's locale writes them; the C form is understood as well.
std::optional<qint64> readLocaleWhole(const QString& text) {
    bool ok = false;
    const qint64 value = QLocale().toLongLong(text.trimmed(), &ok);
    if (ok)
        return value;
    const qint64 plain = QLocale::c().toLongLong(text.trimmed(), &ok);
    return ok ? std::optional<qint64>(plain) : std::nullopt;
}

std::optional<double> readLocaleReal(const QString& text) {
    return readLocaleNumber(text);
}

// Writes the number with the locale's digit grouping, for instance 1200 as "1,200" in US English.
// readLocaleWhole() reads that form back, so shown text can be committed unchanged.
QString wholeText(qint64 value) {
    return QLocale().toString(value);
}

// Rounds halves away from zero, so 24.5 gives 25. Infinity and NaN give 0, because converting them
// to an integer is undefined.
qint64 roundedWhole(double value) {
    return std::isfinite(value) ? static_cast<qint64>(std::round(value)) : 0;
}

// A column of rows separated by dividers, each padded 6 points above and below.
class RowColumn {
public:
    // Installs the layout on the owner, which then owns it along with the rows and dividers. The
    // RowColumn itself can therefore be a local that ends with the editor's constructor.
    explicit RowColumn(QWidget* owner) : m_layout(new QVBoxLayout(owner)), m_owner(owner) {
        m_layout->setContentsMargins(0, 0, 0, 0);
        m_layout->setSpacing(0);
    }
    // Label and control are both optional. The stretch between them pushes the control to the far
    // edge, and the returned row lets a caller insert something else.
    QHBoxLayout* add(QLabel* label, QWidget* control = nullptr) {
        // The count is tested before it goes up, so the first row gets no divider and each later
        // one gets a line above it. Three rows give two lines.
        if (m_rows++ > 0) {
            auto* line = new QFrame(m_owner);
            line->setFrameShape(QFrame::HLine);
            line->setFrameShadow(QFrame::Plain);
            line->setForegroundRole(QPalette::Mid);
            m_layout->addWidget(line);
        }
        auto* row = new QHBoxLayout;
        row->setContentsMargins(0, 6, 0, 6);
        if (label != nullptr)
            row->addWidget(label);
        row->addStretch(1);
        if (control != nullptr)
            row->addWidget(control);
        m_layout->addLayout(row);
        return row;
    }

private:
    QVBoxLayout* m_layout;
    QWidget* m_owner;
    int m_rows = 0;
};

// Edits the address, host and port of an OSC step. Address and host go to the state as typed; the
// port goes as text, and the state decides which number it becomes.
class OscStepEditor : public StepEditor {
public:
    OscStepEditor(const StepEditorContext& c, const QUuid& id, QWidget* parent)
        : StepEditor(c, id, parent) {
        RowColumn rows(this);
        m_address = new QLineEdit(this);
        m_host = new QLineEdit(this);
        m_port = new QLineEdit(this);
        m_address->setFixedWidth(kPickerWidth);
        m_host->setFixedWidth(kPickerWidth);
        m_port->setFixedWidth(120);
        for (QLineEdit* edit : {m_address, m_host, m_port})
            edit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        const QString addressText = text(QStringLiteral("OSC Command"), QStringLiteral("OSC 命令"));
        const QString hostText = text(QStringLiteral("IP Address"), QStringLiteral("IP 地址"));
        const QString portText = text(QStringLiteral("Port"), QStringLiteral("端口"));
        rows.add(new QLabel(addressText, this), m_address);
        rows.add(new QLabel(hostText, this), m_host);
        rows.add(new QLabel(portText, this), m_port);
        m_address->setAccessibleName(addressText);
        m_host->setAccessibleName(hostText);
        m_port->setAccessibleName(portText);
        m_address->setObjectName(QStringLiteral("oscAddressField"));
        m_host->setObjectName(QStringLiteral("oscHostField"));
        m_port->setObjectName(QStringLiteral("oscPortField"));

        // These handlers listen to textEdited, which Qt emits for the user's typing but not for
        // setText(). A refresh() therefore cannot write back into the state.
        connect(m_address, &QLineEdit::textEdited, this,
                [this](const QString& t) { state().setStepOscAddress(stepId(), t); });
        connect(m_host, &QLineEdit::textEdited, this,
                [this](const QString& t) { state().setStepOscHost(stepId(), t); });
        connect(m_port, &QLineEdit::textEdited, this, [this](const QString& t) {
            state().setStepOscPortText(stepId(), t);
            refresh();  // the field shows the port held, whatever was typed
        });
        refresh();
    }

    void refresh() override {
        const std::optional<AutomationActionStep> s = state().step(stepId());
        if (!s)
            return;
        setText(m_address, s->oscAddress);
        setText(m_host, s->oscHost);
        // Plain digits without grouping, so port 8000 reads "8000" in every locale.
        setText(m_port, QString::number(s->oscPort));
    }

private:
    // Leaves the field alone when the text already matches, since setText() would move the caret
    // and clear the undo history while the user types. Otherwise the caret stays where it was, cut
    // to the new length: if "80x" with the caret at 3 is replaced by "80", the caret lands at 2.
    static void setText(QLineEdit* edit, const QString& text) {
        if (edit->text() == text)
            return;
        const int caret = edit->cursorPosition();
        const QSignalBlocker block(edit);
        edit->setText(text);
        edit->setCursorPosition(std::min(caret, static_cast<int>(text.size())));
    }

    QLineEdit* m_address;
    QLineEdit* m_host;
    QLineEdit* m_port;
};

// A bounded whole-number field of a step editor: shown clamped, taken on commit.
StepperField* wholeField(StepEditor* owner, int width, const QString& name,
                         const StepEditorContext& c) {
    // The owner is the field's parent and deletes it. The field only hands over text and step
    // counts; parsing is left to the connected handlers, which is why the font size, duration and
    // cooldown can take fractions through it.
    auto* field = new StepperField(width, owner);
    field->setAccessibleNames(name,
                              c.text(QStringLiteral("Increase "), QStringLiteral("增加")) + name,
                              c.text(QStringLiteral("Decrease "), QStringLiteral("减少")) + name);
    return field;
}

// Edits the device, event, channel, note and velocity of a MIDI step. The device list is read
// again whenever its menu opens, so a device plugged in while the form is up can be picked.
class MidiStepEditor : public StepEditor {
public:
    MidiStepEditor(const StepEditorContext& c, const QUuid& id, QWidget* parent)
        : StepEditor(c, id, parent) {
        RowColumn rows(this);
        const QString deviceText = text(QStringLiteral("Device"), QStringLiteral("设备"));
        const QString eventText = text(QStringLiteral("Event"), QStringLiteral("事件"));
        const QString channelText = text(QStringLiteral("Channel"), QStringLiteral("通道"));
        const QString noteText = text(QStringLiteral("Note"), QStringLiteral("音符"));
        const QString velocityText = text(QStringLiteral("Velocity"), QStringLiteral("力度"));

        m_device = new RefreshingComboBox([this] { fillDevices(); }, this);
        m_device->setObjectName(QStringLiteral("midiDevicePicker"));
        m_event = new QComboBox(this);
        m_channel = new QComboBox(this);
        for (QComboBox* box : {static_cast<QComboBox*>(m_device), m_event, m_channel})
            box->setFixedWidth(kPickerWidth);
        m_device->setAccessibleName(deviceText);
        m_event->setAccessibleName(eventText);
        m_channel->setAccessibleName(channelText);
        // Each item carries its enum value as data. Reading and selecting both go by that data, so
        // the order of the items can change without altering what is stored.
        for (const AutomationMIDIEventType type : allCases<AutomationMIDIEventType>())
            m_event->addItem(RuleTexts::midiEventName(type), static_cast<int>(type));
        for (int n = 1; n <= 16; ++n)
            m_channel->addItem(channelText + QStringLiteral(" ") + QString::number(n), n);
        m_note = wholeField(this, 60, noteText, c);
        m_velocity = wholeField(this, 60, velocityText, c);
        m_note->setObjectName(QStringLiteral("midiNoteField"));
        m_velocity->setObjectName(QStringLiteral("midiVelocityField"));

        rows.add(new QLabel(deviceText, this), m_device);
        rows.add(new QLabel(eventText, this), m_event);
        rows.add(new QLabel(channelText, this), m_channel);
        rows.add(new QLabel(noteText, this), m_note);
        rows.add(new QLabel(velocityText, this), m_velocity);

        connect(m_device, &QComboBox::activated, this, [this](int index) {
            const QString id = m_device->itemData(index).toString();
            // The "Select Device" item carries an empty id, which is stored as no device at all
            // rather than as an empty string.
            state().setStepMidiDevice(stepId(),
                                      id.isEmpty() ? std::nullopt : std::optional<QString>(id));
        });
        connect(m_event, &QComboBox::activated, this, [this](int index) {
            state().setStepMidiEventType(
                stepId(), static_cast<AutomationMIDIEventType>(m_event->itemData(index).toInt()));
        });
        connect(m_channel, &QComboBox::activated, this, [this](int index) {
            state().setStepMidiChannel(stepId(), m_channel->itemData(index).toInt());
        });
        connectWhole(m_note, &RuleEditorState::setStepMidiNote,
                     [](const AutomationActionStep& s) { return s.midiNote; });
        connectWhole(m_velocity, &RuleEditorState::setStepMidiVelocity,
                     [](const AutomationActionStep& s) { return s.midiVelocity; });
        // Must come before refresh(): it adds the "Select Device" item that a step without a
        // device selects. Without that item selectDevice() would find no match and append a blank
        // one.
        fillDevices();
        refresh();
    }

    void refresh() override {
        const std::optional<AutomationActionStep> s = state().step(stepId());
        if (!s)
            return;
        selectDevice(s->midiInputDeviceID.value_or(QString()));
        const QSignalBlocker blockEvent(m_event);
        m_event->setCurrentIndex(m_event->findData(static_cast<int>(s->midiEventType)));
        const QSignalBlocker blockChannel(m_channel);
        // A stored channel outside 1 to 16 is looked up as -1, which no item carries, so the box
        // shows nothing selected instead of a channel the step does not have.
        m_channel->setCurrentIndex(m_channel->findData(
            static_cast<int>(s->midiChannel >= 1 && s->midiChannel <= 16 ? s->midiChannel : -1)));
        // The clamp affects only what is shown. A stored note of 200 reads 127 while the state
        // keeps 200 until the user changes the field.
        m_note->showText(wholeText(std::clamp<qint64>(s->midiNote, 0, 127)));
        m_velocity->showText(wholeText(std::clamp<qint64>(s->midiVelocity, 0, 127)));
    }

private:
    using Setter = void (RuleEditorState::*)(const QUuid&, qint64);

    // Wires one field to one setter, so note and velocity share the same logic. `read` fetches the
    // held number from the step and is copied into the handler, as it has to outlive this call.
    void connectWhole(StepperField* field, Setter setter,
                      std::function<qint64(const AutomationActionStep&)> read) {
        connect(field, &StepperField::committed, this, [this, setter](const QString& t) {
            if (const std::optional<qint64> value = readLocaleWhole(t))
                (state().*setter)(stepId(), *value);
            // Runs even when the text was not a number, which puts the held value back in place of
            // the rejected text.
            refresh();
        });
        connect(field, &StepperField::stepped, this, [this, setter, read](int delta) {
            const std::optional<AutomationActionStep> s = state().step(stepId());
            if (s)
                (state().*setter)(stepId(), std::clamp<qint64>(read(*s), 0, 127) + delta);
            refresh();
        });
    }

    // Rebuilds the menu from the sources listed now. Clearing also loses the selection and any
    // item selectDevice() added, so the step's device is selected again at the end.
    void fillDevices() {
        const QSignalBlocker block(m_device);
        m_device->clear();
        m_device->addItem(text(QStringLiteral("Select Device"), QStringLiteral("请选择设备")),
                          QString());
        if (context().listSources) {
            for (const MIDIInputSourceInfo& source : context().listSources())
                m_device->addItem(source.name, source.id);
        }
        const std::optional<AutomationActionStep> s = state().step(stepId());
        if (s)
            selectDevice(s->midiInputDeviceID.value_or(QString()));
    }

    // A stored id no listed source has stays visible as an item of its own until changed.
    void selectDevice(const QString& id) {
        const QSignalBlocker block(m_device);
        int index = m_device->findData(id);
        if (index < 0) {
            m_device->addItem(id, id);
            index = m_device->count() - 1;
        }
        m_device->setCurrentIndex(index);
    }

    RefreshingComboBox* m_device;
    QComboBox* m_event;
    QComboBox* m_channel;
    StepperField* m_note;
    StepperField* m_velocity;
};

// Edits a screen flash. Only the duration and the repeat count belong to the step; colour,
// opacity, text, font size and cooldown live in the state's fields(), so changing them is not tied
// to this step's id.
class FlashStepEditor : public StepEditor {
public:
    FlashStepEditor(const StepEditorContext& c, const QUuid& id, QWidget* parent)
        : StepEditor(c, id, parent) {
        RowColumn rows(this);
        const QString colourText = text(QStringLiteral("Flash Color"), QStringLiteral("闪烁颜色"));
        const QString opacityText = text(QStringLiteral("Opacity"), QStringLiteral("不透明度"));
        const QString overlayText =
            text(QStringLiteral("Text (Optional)"), QStringLiteral("文字（可选）"));
        const QString fontText = text(QStringLiteral("Font Size"), QStringLiteral("字号"));
        const QString durationText = text(QStringLiteral("Duration"), QStringLiteral("持续时间"));
        const QString repeatsText = text(QStringLiteral("Repeats"), QStringLiteral("重复"));
        const QString cooldownText = text(QStringLiteral("Cooldown"), QStringLiteral("冷静时间"));
        const QString seconds = text(QStringLiteral("s"), QStringLiteral("秒"));

        m_colour = new QPushButton(this);
        m_colour->setObjectName(QStringLiteral("flashColorWell"));
        m_colour->setAccessibleName(colourText);
        m_colour->setToolTip(colourText);
        m_colour->setFixedSize(44, 24);
        // Push buttons in a dialog are auto-default unless told otherwise, and Return in a text
        // field could then open the colour dialog.
        m_colour->setAutoDefault(false);
        rows.add(new QLabel(colourText, this), m_colour);

        m_opacity = wholeField(this, 80, opacityText, c);
        m_opacity->setObjectName(QStringLiteral("flashOpacityField"));
        m_opacity->setUnit(QStringLiteral("%"));
        rows.add(new QLabel(opacityText, this), m_opacity);

        m_text = new QLineEdit(this);
        m_text->setPlaceholderText(overlayText);
        m_text->setAccessibleName(overlayText);
        // A row with no label holds just its stretch of 1. Inserting the text field before it with
        // a stretch of 100 gives the field nearly the whole width.
        rows.add(nullptr)->insertWidget(0, m_text, 100);

        m_font = wholeField(this, 80, fontText, c);
        rows.add(new QLabel(fontText, this), m_font);
        m_duration = wholeField(this, 80, durationText, c);
        m_duration->setObjectName(QStringLiteral("flashDurationField"));
        m_duration->setUnit(seconds);
        rows.add(new QLabel(durationText, this), m_duration);
        m_repeats = wholeField(this, 80, repeatsText, c);
        rows.add(new QLabel(repeatsText, this), m_repeats);
        m_cooldown = wholeField(this, 80, cooldownText, c);
        m_cooldown->setUnit(seconds);
        rows.add(new QLabel(cooldownText, this), m_cooldown);

        connect(m_colour, &QPushButton::clicked, this, &FlashStepEditor::chooseColour);
        connect(m_text, &QLineEdit::textEdited, this, [this](const QString& t) {
            // The text is captured by reference, so the callable has to run before editFields()
            // returns and must not be kept.
            state().editFields([&t](RuleEditorState::Fields& f) { f.flashText = t; });
        });
        connect(m_opacity, &StepperField::committed, this, [this](const QString& t) {
            if (const auto v = readLocaleWhole(t))
                state().setFlashOpacityPercent(*v);
            refresh();
        });
        connect(m_opacity, &StepperField::stepped, this, [this](int d) {
            // Adds to the held percentage without a bound of its own, so limiting the result is up
            // to the setter.
            state().setFlashOpacityPercent(state().fields().flashOpacityPercent + d);
        });
        connect(m_font, &StepperField::committed, this, [this](const QString& t) {
            if (const auto v = readLocaleReal(t))
                state().setFlashTextFontSize(*v);
            refresh();
        });
        connect(m_font, &StepperField::stepped, this, [this](int d) {
            // Rounds before stepping so the step starts from the number shown: a held 24.5 is
            // shown as 25, and one step up sends 26.
            state().setFlashTextFontSize(
                static_cast<double>(roundedWhole(state().fields().flashTextFontSize) + d));
        });
        connect(m_duration, &StepperField::committed, this, [this](const QString& t) {
            if (const auto v = readLocaleReal(t))
                state().setStepFlashDuration(stepId(), *v);
            refresh();
        });
        connect(m_duration, &StepperField::stepped, this, [this](int d) {
            if (const auto s = state().step(stepId()))
                state().setStepFlashDuration(stepId(), s->flashDuration + 0.1 * d);
        });
        connect(m_repeats, &StepperField::committed, this, [this](const QString& t) {
            if (const auto v = readLocaleWhole(t))
                state().setStepFlashCount(stepId(), *v);
            refresh();
        });
        connect(m_repeats, &StepperField::stepped, this, [this](int d) {
            if (const auto s = state().step(stepId()))
                state().setStepFlashCount(stepId(), std::clamp<qint64>(s->flashCount, 1, 10) + d);
        });
        connect(m_cooldown, &StepperField::committed, this, [this](const QString& t) {
            if (const auto v = readLocaleReal(t))
                state().setFlashCooldownSeconds(*v);
            refresh();
        });
        connect(m_cooldown, &StepperField::stepped, this, [this](int d) {
            // One step is ten seconds. The held value is not rounded first, so 12.4 becomes 22.4
            // and is shown as 22.
            state().setFlashCooldownSeconds(state().fields().flashCooldownSeconds + 10.0 * d);
        });
        refresh();
    }

    // Needs the step for duration and repeats, and the state's fields for the rest. A missing step
    // returns before anything is drawn, so the shared fields are not redrawn either.
    void refresh() override {
        const std::optional<AutomationActionStep> s = state().step(stepId());
        if (!s)
            return;
        const RuleEditorState::Fields& f = state().fields();
        QPixmap swatch(28, 14);
        // The swatch is painted opaque from red, green and blue alone; opacity has its own field
        // and does not tint the button.
        swatch.fill(QColor::fromRgbF(static_cast<float>(f.flashColor.red),
                                     static_cast<float>(f.flashColor.green),
                                     static_cast<float>(f.flashColor.blue)));
        m_colour->setIcon(QIcon(swatch));
        m_colour->setIconSize(swatch.size());
        m_opacity->showText(wholeText(f.flashOpacityPercent));
        // Setting the same text again would move the caret to the end while the user is typing in
        // the middle.
        if (m_text->text() != f.flashText) {
            const QSignalBlocker block(m_text);
            m_text->setText(f.flashText);
        }
        m_font->showText(wholeText(roundedWhole(f.flashTextFontSize)));
        // Duration keeps its fraction, in the fewest digits that still identify the value, while
        // font size and cooldown are rounded to whole numbers for display.
        m_duration->showText(
            QLocale().toString(s->flashDuration, 'f', QLocale::FloatingPointShortest));
        m_repeats->showText(wholeText(s->flashCount));
        m_cooldown->showText(wholeText(roundedWhole(f.flashCooldownSeconds)));
    }

private:
    // Opens the colour dialog without waiting for it; the choice arrives later through
    // colorSelected, and cancelling changes nothing. The dialog deletes itself when closed, and as
    // a child of this editor it also goes if the editor is destroyed first.
    void chooseColour() {
        const RgbaColor& c = state().fields().flashColor;
        auto* dialog = new QColorDialog(
            QColor::fromRgbF(static_cast<float>(c.red), static_cast<float>(c.green),
                             static_cast<float>(c.blue)),
            this);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setOption(QColorDialog::ShowAlphaChannel, false);
        dialog->setWindowTitle(text(QStringLiteral("Flash Color"), QStringLiteral("闪烁颜色")));
        connect(dialog, &QColorDialog::colorSelected, this, [this](const QColor& chosen) {
            // Converted to RGB because the chosen colour may be held in another model, such as
            // HSV.
            const QColor rgb = chosen.toRgb();
            state().editFields([&rgb](RuleEditorState::Fields& f) {
                // Alpha is fixed at 1, since the dialog offers no alpha channel and opacity is
                // held as a separate percentage.
                f.flashColor = RgbaColor{rgb.redF(), rgb.greenF(), rgb.blueF(), 1};
            });
        });
        dialog->open();
    }

    QPushButton* m_colour;
    StepperField* m_opacity;
    QLineEdit* m_text;
    StepperField* m_font;
    StepperField* m_duration;
    StepperField* m_repeats;
    StepperField* m_cooldown;
};

// The one row of an editor that picks a channel: "Channel", then `picker` at the far end.
void addChannelPickerRow(StepEditor* owner, QComboBox* picker, const StepEditorContext& c) {
    auto* row = new QHBoxLayout(owner);
    row->setContentsMargins(0, 0, 0, 0);
    const QString label = c.text(QStringLiteral("Channel"), QStringLiteral("频道"));
    picker->setFixedWidth(kPickerWidth);
    picker->setAccessibleName(label);
    row->addWidget(new QLabel(label, owner));
    row->addStretch(1);
    row->addWidget(picker);
}

// Edits which channel a step selects. The menu is filled at construction and again each time it
// opens, so added or renamed channels appear without the form being rebuilt.
class SelectChannelEditor : public StepEditor {
public:
    SelectChannelEditor(const StepEditorContext& c, const QUuid& id, QWidget* parent)
        : StepEditor(c, id, parent) {
        m_picker = new RefreshingComboBox([this] { fill(); }, this);
        m_picker->setObjectName(QStringLiteral("stepChannelPicker"));
        m_menu = attachChannelMenu(m_picker);
        addChannelPickerRow(this, m_picker, c);
        connect(m_picker, &QComboBox::activated, this, [this](int index) {
            // Items carry the channel id as text, so the pick is turned back into a UUID here.
            // refresh() searches with uuidString(), and the two have to agree on the format.
            state().setStepTargetChannel(stepId(), parseUuid(m_picker->itemData(index).toString()));
        });
        fill();
    }

    void refresh() override {
        const std::optional<AutomationActionStep> s = state().step(stepId());
        if (!s)
            return;
        const QSignalBlocker block(m_picker);
        // No target selects the "Select Channel" item. An id the menu does not hold finds nothing,
        // and the box is left without a selection.
        m_picker->setCurrentIndex(
            m_picker->findData(s->targetChannelId ? uuidString(*s->targetChannelId) : QString()));
    }

private:
    void fill() {
        {
            const QSignalBlocker block(m_picker);
            const ChannelManager* channels = state().channelManager();
            // Without a channel manager the menu is filled from an empty list, so only the "Select
            // Channel" item is offered.
            m_menu->fill(text(QStringLiteral("Select Channel"), QStringLiteral("请选择频道")),
                         QString(), channels ? channels->channels() : QList<Channel>());
        }
        // Filling replaces the items, so the step's channel has to be selected again afterwards.
        refresh();
    }

    RefreshingComboBox* m_picker;
    RuleChannelMenuModel* m_menu;
};

// Chooses between the currently selected channel and all channels, for both marking messages read
// and clearing them. The flag decides whether a single stored channel can be shown as a third
// choice.
class TargetScopeEditor : public StepEditor {
public:
    TargetScopeEditor(const StepEditorContext& c, const QUuid& id, bool markRead, QWidget* parent)
        : StepEditor(c, id, parent), m_markRead(markRead) {
        m_picker = new QComboBox(this);
        addChannelPickerRow(this, m_picker, c);
        connect(m_picker, &QComboBox::activated, this, [this](int index) {
            const QString choice = m_picker->itemData(index).toString();
            // The item for a single stored channel carries other data and is ignored here, so
            // picking it again leaves the step as it is.
            if (choice == QStringLiteral("__current__") || choice == QStringLiteral("__all__"))
                state().setStepTargetScope(stepId(), choice == QStringLiteral("__current__"));
        });
        refresh();
    }

    void refresh() override {
        const std::optional<AutomationActionStep> s = state().step(stepId());
        if (!s)
            return;
        const QSignalBlocker block(m_picker);
        // Rebuilt from nothing each time so the third item disappears once the step no longer
        // names a channel. The indexes set below depend on this order: current is 0, all is 1, the
        // single channel is 2.
        m_picker->clear();
        m_picker->addItem(
            text(QStringLiteral("Current Selected Channel"), QStringLiteral("当前选中的频道")),
            QStringLiteral("__current__"));
        m_picker->addItem(text(QStringLiteral("All Channels"), QStringLiteral("所有频道")),
                          QStringLiteral("__all__"));
        if (s->markReadUseCurrentSelection) {
            m_picker->setCurrentIndex(0);
        } else if (m_markRead && s->markReadChannelId) {
            // Set elsewhere (a restored backup): shown as its own item until changed.
            const ChannelManager* channels = state().channelManager();
            const std::optional<Channel> channel =
                channels ? channels->channel(*s->markReadChannelId) : std::nullopt;
            // Falls back to the id as text when the channel cannot be found, so the stored target
            // stays visible.
            m_picker->addItem(channel ? channel->displayName() : uuidString(*s->markReadChannelId),
                              QStringLiteral("__channel__"));
            m_picker->setCurrentIndex(2);
        } else {
            m_picker->setCurrentIndex(1);
        }
    }

private:
    // True for marking messages read, false for clearing them. When false, a stored channel id is
    // not looked at and the box shows "All Channels".
    bool m_markRead;
    QComboBox* m_picker;
};

}  // namespace

// Creates the form for an action type as a child of `parent`, which owns it. Marking read and
// clearing share one class and differ only in the flag passed.
StepEditor* StepEditor::create(AutomationActionType operation, const StepEditorContext& context,
                               const QUuid& stepId, QWidget* parent) {
    switch (operation) {
        case AutomationActionType::osc:
            return new OscStepEditor(context, stepId, parent);
        case AutomationActionType::midi:
            return new MidiStepEditor(context, stepId, parent);
        case AutomationActionType::flashScreen:
            return new FlashStepEditor(context, stepId, parent);
        case AutomationActionType::selectChannel:
            return new SelectChannelEditor(context, stepId, parent);
        case AutomationActionType::markMessagesRead:
            return new TargetScopeEditor(context, stepId, true, parent);
        case AutomationActionType::clearMessages:
            return new TargetScopeEditor(context, stepId, false, parent);
        // Other action types have no form here, so callers must be ready for a null result.
        default:
            return nullptr;
    }
}
