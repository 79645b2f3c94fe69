#pragma once

#include <QDialog>

#include "transcript/ui/icon_glyph_painter.h"

class KeywordManager;
class MissedKeywordRowDelegate;
class MissedKeywordsModel;
class QListView;
class QPushButton;

// The missed-keywords sheet of a transcript window: the recorded keyword detections,
// oldest first, with "关闭" to close it and "清除" to empty the shared list (it stays open).
// Its texts are shown as written under both interface languages. Open it with open(): it is
// modal to its window only.
//
// Thread rules: main thread only. The keyword manager must outlive the dialog.
class MissedKeywordsDialog : public QDialog {
    Q_OBJECT

public:
    static inline const QString kTitle = QStringLiteral("错过的关键词");
    static inline const QString kCloseText = QStringLiteral("关闭");
    static inline const QString kClearText = QStringLiteral("清除");

    MissedKeywordsDialog(KeywordManager& keywords, IconGlyphPainter::SymbolSource symbols,
                         QWidget* parent = nullptr);

    MissedKeywordsModel& model() const { return *m_model; }
    QListView* list() const { return m_list; }
    MissedKeywordRowDelegate& delegate() const { return *m_delegate; }

private:
    MissedKeywordsModel* m_model = nullptr;
    MissedKeywordRowDelegate* m_delegate = nullptr;
    QListView* m_list = nullptr;
};
