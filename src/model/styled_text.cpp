#include "model/styled_text.h"

StyledText::StyledText(const QString& text, const Attributes& attributes) : m_text(text) {
    if (!text.isEmpty())
        m_runs.append(Run{0, text.size(), attributes});
}

StyledText::Attributes StyledText::attributesAt(qsizetype position) const {
    for (const Run& run : m_runs)
        if (position >= run.start && position < run.start + run.length)
            return run.attributes;
    return {};
}

void StyledText::splitAt(qsizetype position) {
    for (qsizetype i = 0; i < m_runs.size(); ++i) {
        Run& run = m_runs[i];
        if (position > run.start && position < run.start + run.length) {
            Run tail{position, run.start + run.length - position, run.attributes};
            run.length = position - run.start;
            m_runs.insert(i + 1, tail);
            return;
        }
    }
}

void StyledText::coalesce() {
    QList<Run> merged;
    for (const Run& run : m_runs) {
        if (run.length <= 0)
            continue;
        if (!merged.isEmpty() && merged.last().attributes == run.attributes)
            merged.last().length += run.length;
        else
            merged.append(run);
    }
    m_runs = merged;
}

void StyledText::merge(qsizetype start, qsizetype length, const Attributes& overlay) {
    if (length <= 0)
        return;
    splitAt(start);
    splitAt(start + length);
    for (Run& run : m_runs) {
        if (run.start >= start && run.start + run.length <= start + length) {
            if (overlay.font)
                run.attributes.font = overlay.font;
            if (overlay.foreground)
                run.attributes.foreground = overlay.foreground;
            if (overlay.background)
                run.attributes.background = overlay.background;
        }
    }
    coalesce();
}

void StyledText::replace(qsizetype start, qsizetype length, const StyledText& replacement) {
    splitAt(start);
    splitAt(start + length);
    QList<Run> runs;
    const qsizetype delta = replacement.m_text.size() - length;
    bool inserted = false;
    auto insertReplacement = [&] {
        for (const Run& r : replacement.m_runs)
            runs.append(Run{r.start + start, r.length, r.attributes});
        inserted = true;
    };
    for (const Run& run : m_runs) {
        if (run.start + run.length <= start) {
            runs.append(run);
        } else if (run.start >= start + length) {
            if (!inserted)
                insertReplacement();
            runs.append(Run{run.start + delta, run.length, run.attributes});
        }
    }
    if (!inserted)
        insertReplacement();
    m_text.replace(start, length, replacement.m_text);
    m_runs = runs;
    coalesce();
}
