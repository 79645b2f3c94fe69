/*
 * Splits incoming bytes into lines and notes the Host values, signs of a body and the end of the
 * request. append() keeps the bytes, gathers the current line across calls and hands each finished
 * line to endLine(), which may mark the request complete.
 */
#include "network/dashboard_request.h"

#include <algorithm>

namespace {

bool namesVersion(QByteArrayView requestLine) {
    int pieces = 0;
    bool inPiece = false;
    for (const char c : requestLine) {
        const bool blank = c == ' ';
        if (!blank && !inPiece)
            ++pieces;
        inPiece = !blank;
    }
    return pieces >= 3;
}

bool startsWithName(QByteArrayView line, QByteArrayView name) {
    return line.size() >= name.size() &&
           line.first(name.size()).compare(name, Qt::CaseInsensitive) == 0;
}

}  // namespace

bool DashboardRequest::append(QByteArrayView bytes) {
    if (m_complete)
        return true;
    // Kept before the scan, because endLine() looks for the request line in m_kept.
    const qsizetype keep = std::min(bytes.size(), kMaxKeptBytes - m_kept.size());
    if (keep > 0)
        m_kept.append(bytes.first(keep));

    while (!bytes.isEmpty() && !m_complete) {
        const qsizetype lineFeed = bytes.indexOf('\n');
        const QByteArrayView part = lineFeed < 0 ? bytes : bytes.first(lineFeed);
        const qsizetype room = kMaxScannedLine - m_line.size();
        if (part.size() > room)
            m_lineCut = true;
        if (room > 0)
            m_line.append(part.first(std::min(room, part.size())));
        if (lineFeed < 0)
            break;
        endLine();
        bytes = bytes.sliced(lineFeed + 1);
    }
    if (m_complete && !bytes.isEmpty())
        m_bytesAfterHead = true;
    return m_complete;
}

void DashboardRequest::endLine() {
    QByteArrayView line(m_line);
    if (line.endsWith('\r'))
        line.chop(1);
    // A blank first line has fewer than three pieces, so it completes the request.
    if (m_linesEnded++ == 0) {
        // The request line: judged from the kept bytes, where it is whole unless it is
        // longer than they are; an over-long line is read to the end of its head.
        const qsizetype lineFeed = m_kept.indexOf('\n');
        if (lineFeed >= 0 && !namesVersion(QByteArrayView(m_kept).first(lineFeed)))
            m_complete = true;
    } else if (line.isEmpty()) {
        m_complete = true;
    } else if (startsWithName(line, "content-length:")) {
        // 15 is the length of the name with its colon. Any value but "0" counts as a body.
        if (line.sliced(15).trimmed() != "0")
            m_announcesBody = true;
    } else if (startsWithName(line, "transfer-encoding:")) {
        m_announcesBody = true;
    } else if (startsWithName(line, "host:")) {
        // A ninth Host header or a cut one is not stored; it only sets the flag.
        if (m_lineCut || m_hostValues.size() >= kMaxHostValues)
            m_unreadableHost = true;
        else
            m_hostValues.append(line.sliced(5).trimmed().toByteArray());
    }
    // Comes last, since `line` is a view into m_line.
    m_line.clear();
    m_lineCut = false;
}
