#pragma once

#include <QColor>
#include <QIcon>
#include <QList>
#include <QString>
#include <QUuid>
#include <QWidget>
#include <functional>

struct CustomGesture;
class GestureCameraPreview;
class GestureMessageManager;
class LanguageManager;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QSpinBox;
class QVBoxLayout;
class SettingsCard;
class SettingsRowLabel;
class ToggleSwitch;

// The gestures page: the camera preview, gesture input on and off, the camera, the status
// and the last gesture, the stable-frame count and the cooldown, the phrases of the three
// built-in gestures, and the recording, list and deletion of custom gestures.
//
// Every control writes the manager at once; the page holds nothing of its own but the name
// and phrase of the gesture about to be recorded, which start empty whenever the page is
// built. It never starts or stops the camera itself. Each time it is shown it has the
// manager list the cameras again.
//
// Thread rules: main thread only; the manager and the language manager outlive the page.
class GestureSettingsPage : public QWidget {
    Q_OBJECT

public:
    static constexpr int kRowLabelWidth = 200;

    // The icon of a symbol name drawn in a colour (a null icon for an unknown name).
    using SymbolIcon = std::function<QIcon(const QString& symbol, const QColor& tint)>;

    GestureSettingsPage(GestureMessageManager& manager, LanguageManager& languages,
                        SymbolIcon symbols, QWidget* parent = nullptr);

    void relabel();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* row(SettingsRowLabel*& label, const QString& symbol, QWidget* control);
    void updateEnabled();
    void updateCameras();
    void updateStatus();
    void updateLastGesture();
    void updateNumbers();
    void updatePhrases();
    void updateRecording();
    // Every row of the custom gestures made anew, in the interface language.
    void rebuildCustomList();
    // The rows made to follow the list: the row of a gesture still listed stays as it is, so
    // a change costs the rows it adds or removes.
    void updateCustomList();
    QWidget* customRow(const CustomGesture& gesture);

    bool isEnglish() const;
    QString pick(const QString& en, const QString& zh) const { return isEnglish() ? en : zh; }

    GestureMessageManager& m_manager;
    LanguageManager& m_languages;
    SymbolIcon m_symbols;

    SettingsCard* m_previewCard = nullptr;
    SettingsCard* m_inputCard = nullptr;
    SettingsCard* m_mappingCard = nullptr;
    SettingsCard* m_customCard = nullptr;
    GestureCameraPreview* m_preview = nullptr;

    SettingsRowLabel* m_enabledLabel = nullptr;
    SettingsRowLabel* m_cameraLabel = nullptr;
    SettingsRowLabel* m_statusLabel = nullptr;
    SettingsRowLabel* m_lastLabel = nullptr;
    SettingsRowLabel* m_stableLabel = nullptr;
    SettingsRowLabel* m_cooldownLabel = nullptr;
    ToggleSwitch* m_enabled = nullptr;
    QComboBox* m_camera = nullptr;
    QLabel* m_status = nullptr;
    QLabel* m_lastGesture = nullptr;
    QSpinBox* m_stableFrames = nullptr;
    QSlider* m_cooldown = nullptr;
    QLabel* m_cooldownValue = nullptr;

    SettingsRowLabel* m_phraseLabels[3] = {};
    QLineEdit* m_phrases[3] = {};

    SettingsRowLabel* m_nameLabel = nullptr;
    SettingsRowLabel* m_sendLabel = nullptr;
    SettingsRowLabel* m_recordLabel = nullptr;
    QLineEdit* m_customName = nullptr;
    QLineEdit* m_customPhrase = nullptr;
    QPushButton* m_record = nullptr;
    QLabel* m_progress = nullptr;
    QLabel* m_recordingRefusal = nullptr;
    QWidget* m_customList = nullptr;
    QVBoxLayout* m_customListLayout = nullptr;
    // The row of each custom gesture listed, in the list's order, with what it shows and acts
    // on; the line that says there is none when there is none.
    struct CustomRow {
        QUuid id;
        QString name;
        QString phrase;
        QWidget* row = nullptr;
    };
    QList<CustomRow> m_customRows;
    QLabel* m_customEmpty = nullptr;
};
