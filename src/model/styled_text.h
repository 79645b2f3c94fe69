#pragma once

#include <QList>
#include <QString>
#include <optional>

#include "model/font_descriptor.h"
#include "model/rgba_color.h"

// Text with character styles, as core code hands it to views (which turn it into their
// own rich-text form). Runs cover the whole text without gaps, in order.
class StyledText {
public:
    struct Attributes {
        std::optional<FontDescriptor> font;
        std::optional<RgbaColor> foreground;
        std::optional<RgbaColor> background;
        friend bool operator==(const Attributes&, const Attributes&) = default;
    };
    struct Run {
        qsizetype start = 0;
        qsizetype length = 0;
        Attributes attributes;
        friend bool operator==(const Run&, const Run&) = default;
    };

    StyledText() = default;
    StyledText(const QString& text, const Attributes& attributes);

    const QString& text() const { return m_text; }
    const QList<Run>& runs() const { return m_runs; }
    // The attributes at one character position.
    Attributes attributesAt(qsizetype position) const;

    // Sets the present attributes of `overlay` on [start, start+length); others stay.
    void merge(qsizetype start, qsizetype length, const Attributes& overlay);
    // Replaces [start, start+length) with `replacement`, text and styles.
    void replace(qsizetype start, qsizetype length, const StyledText& replacement);

    friend bool operator==(const StyledText&, const StyledText&) = default;

private:
    void splitAt(qsizetype position);
    void coalesce();

    QString m_text;
    QList<Run> m_runs;
};
