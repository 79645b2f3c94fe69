#pragma once

#include <QList>
#include <QRegularExpression>
#include <QString>

// Reads the parts of the dashboard's markup the tests check, from the page as served or as
// a browser left it.

// The text inside the element with `id` (up to its first child or end tag).
inline QString elementText(const QString& html, const QString& id) {
    const QRegularExpression pattern(QStringLiteral("id=\"%1\">([^<]*)<").arg(id));
    return pattern.match(html).captured(1);
}

struct MessageItem {
    QString meta;
    QString text;
};

// The message list's items in document order.
inline QList<MessageItem> messageItems(const QString& html) {
    static const QRegularExpression pattern(QStringLiteral(
        "<div class=\"msg-meta\">([^<]*)</div><div class=\"msg-text\">([^<]*)</div>"));
    QList<MessageItem> items;
    for (const QRegularExpressionMatch& match : pattern.globalMatch(html))
        items.append({match.captured(1), match.captured(2)});
    return items;
}
