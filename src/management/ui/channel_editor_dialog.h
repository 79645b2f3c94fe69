#pragma once

#include <QDialog>
#include <QPointer>

class ChannelEditorState;
class ChannelLevelThresholdBar;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The channel editor sheet: a window-modal dialog over a ChannelEditorState, opened with
// open(). Save (Ctrl+Return) writes the state's record and accepts (a save the store refuses
// keeps the dialog open and says why beside the buttons); Cancel (Escape) writes nothing. The meter
// captures while the dialog is shown. Labels follow the language manager's interface language at
// once.
//
// When the state is destroyed first the dialog hides and deletes itself later.
// Thread rules: main thread only.
class ChannelEditorDialog : public QDialog {
    Q_OBJECT

public:
    static constexpr QSize kSize{500, 600};

    explicit ChannelEditorDialog(ChannelEditorState& state, QWidget* parent = nullptr);
    ~ChannelEditorDialog() override;

    ChannelEditorState& state() const { return m_state; }
    void relabel();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void build();
    void refresh();
    void fillDevices();
    void fillFonts();
    void fillLanguages();
    void save();
    void chooseColor();

    ChannelEditorState& m_state;
    QPointer<ChannelEditorState> m_alive;
    QGroupBox* m_channelSection = nullptr;
    QGroupBox* m_recognitionSection = nullptr;
    QGroupBox* m_translationSection = nullptr;
    QLabel* m_nameLabel = nullptr;
    QLineEdit* m_name = nullptr;
    QLabel* m_abbreviationLabel = nullptr;
    QLineEdit* m_abbreviation = nullptr;
    QCheckBox* m_wendrel = nullptr;
    QLabel* m_deviceLabel = nullptr;
    QComboBox* m_device = nullptr;
    QLabel* m_inputLabel = nullptr;
    QComboBox* m_input = nullptr;
    ChannelLevelThresholdBar* m_bar = nullptr;
    QCheckBox* m_intercom = nullptr;
    QLabel* m_colorLabel = nullptr;
    QPushButton* m_color = nullptr;
    QCheckBox* m_useFont = nullptr;
    QLabel* m_fontLabel = nullptr;
    QComboBox* m_font = nullptr;
    QCheckBox* m_useRecognition = nullptr;
    QLabel* m_recognitionLabel = nullptr;
    QComboBox* m_recognition = nullptr;
    QCheckBox* m_useTranslation = nullptr;
    QLabel* m_translationLabel = nullptr;
    QComboBox* m_translation = nullptr;
    QLabel* m_refusal = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_save = nullptr;
};
