#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

// Reads the head of one HTTP request from a byte stream that arrives in pieces of any size.
//
// A request line that names no HTTP version ends the request at its line feed. A request
// line with a version is read to the end of its head (the empty line), so that every Host
// header a browser sends is seen before the request is answered. Only the first
// kMaxKeptBytes bytes are kept (the answer is chosen from them); later bytes are only
// scanned, with the same line rules, for the end of the head and Host headers, so memory
// stays bounded however much a client sends. Time limits are the caller's.
//
// Not thread-safe; one reader per connection.
class DashboardRequest {
public:
    static constexpr qsizetype kMaxKeptBytes = 64 * 1024;
    // Longer header lines are looked at only this far; a Host value cut here matches no name.
    static constexpr qsizetype kMaxScannedLine = 1024;
    // A request with more Host headers than this names no host the dashboard accepts.
    static constexpr qsizetype kMaxHostValues = 8;

    // Takes the next bytes; returns true once the request is complete (later bytes are
    // ignored).
    bool append(QByteArrayView bytes);

    bool isComplete() const { return m_complete; }
    // The first kMaxKeptBytes bytes of the request.
    const QByteArray& keptBytes() const { return m_kept; }
    // The values of the Host headers seen, trimmed, in order.
    const QList<QByteArray>& hostValues() const { return m_hostValues; }
    // More than kMaxHostValues Host headers, or one longer than kMaxScannedLine.
    bool hasUnreadableHost() const { return m_unreadableHost; }
    // The client may send more after the head: bytes followed it, or it announced a body.
    // Closing a socket with unread bytes resets the connection, which can cut the answer.
    bool mayHaveMore() const { return m_bytesAfterHead || m_announcesBody; }

private:
    void endLine();

    QByteArray m_kept;
    QByteArray m_line;  // the current line, at most kMaxScannedLine bytes of it
    bool m_lineCut = false;
    qsizetype m_linesEnded = 0;
    QList<QByteArray> m_hostValues;
    bool m_unreadableHost = false;
    bool m_complete = false;
    bool m_bytesAfterHead = false;
    bool m_announcesBody = false;
};
