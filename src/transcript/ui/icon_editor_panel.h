#pragma once

#include <QList>
#include <QWidget>
#include <functional>
#include <memory>

#include "transcript/icon_picker.h"
#include "transcript/ui/symbol_source.h"

class ChannelManager;
class LanguageManager;
class QLabel;
class QListView;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;

// The panel in which the operator picks the icon of the selected channel or group: a
// symbol from the application's catalogue, by category, or an emoji. A pick is stored at
// once and the panel stays open; "清空" removes the icon. The window decides the target,
// places the panel (320 wide, at its trailing edge) and hides it through `onClose`.
//
// Each tab is built the first time it is shown; the panel always opens on the symbols tab.
//
// Thread rules: main thread. `channels` and `languages` must outlive the panel.
class IconEditorPanel : public QWidget {
    Q_OBJECT

public:
    static constexpr int kWidth = 320;

    IconEditorPanel(ChannelManager& channels, LanguageManager& languages, SymbolSource symbols,
                    IconPicker::Target target, std::function<void()> onClose,
                    QWidget* parent = nullptr);
    ~IconEditorPanel() override;

    IconPicker::Category category() const { return m_category; }
    void setCategory(IconPicker::Category category);
    void setTarget(const IconPicker::Target& target);
    IconPicker& picker() const { return *m_picker; }

    // The catalogue names this desktop can draw, worked out once per process (asking the
    // first panel's symbol source about every name is slow).
    static const QStringList& availableSymbolNames(const SymbolSource& symbols);

    void relabel();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* buildSymbolsPage();
    QWidget* buildEmojiPage();
    bool isEnglish() const;
    bool canDraw(const QString& name) const;

    LanguageManager& m_languages;
    SymbolSource m_symbols;
    std::unique_ptr<IconPicker> m_picker;
    std::function<void()> m_onClose;
    IconPicker::Category m_category = IconPicker::Category::symbols;
    QLabel* m_title = nullptr;
    QToolButton* m_close = nullptr;
    QPushButton* m_symbolsTab = nullptr;
    QPushButton* m_emojiTab = nullptr;
    QPushButton* m_clear = nullptr;
    QStackedWidget* m_pages = nullptr;
    QScrollArea* m_symbolsPage = nullptr;
    QListView* m_emojiPage = nullptr;
    struct SectionTitle {
        QLabel* label;
        QString key;
    };
    QList<SectionTitle> m_sectionTitles;
};
