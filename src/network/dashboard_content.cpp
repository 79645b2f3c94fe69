/*
 * Turns a dashboard snapshot into complete HTTP responses: a JSON document, a health reply or an
 * HTML page. A request's bytes become a line, the line a path, the path an answer, and the answer
 * a body that response() wraps in headers. The page is filled in here first; its embedded script
 * then fetches "/api" every second and redraws the same elements, so element ids, JSON keys and
 * the message window have to agree between the two. Only DashboardAPIWriter remembers anything
 * between calls: the encoded messages of its last document.
 */
#include "network/dashboard_content.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStringDecoder>
#include <QUuid>
#include <algorithm>

#include "platform/uuid_key.h"
#include "platform/uuid_text.h"

namespace {

// Qt::ISODate writes whole seconds and a UTC time ends in "Z", so the page's script reads an exact
// instant and shows it in the browser's own time zone.
QString isoUTC(const QDateTime& time) {
    return time.toUTC().toString(Qt::ISODate);
}

// The pattern matches fmtTime() in kScript, so a time keeps its form when the script redraws it.
QString localTime(const QDateTime& time) {
    return time.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Works in one pass over the UTF-16 units, so an ampersand it has just written is not escaped
// again. A surrogate pair passes through the default case as two units in order. Snapshot text has
// to come through here before it joins the page.
void appendEscaped(QString& out, QStringView text) {
    for (const QChar c : text) {
        switch (c.unicode()) {
            case '&':
                out += QLatin1String("&amp;");
                break;
            case '<':
                out += QLatin1String("&lt;");
                break;
            case '>':
                out += QLatin1String("&gt;");
                break;
            case '"':
                out += QLatin1String("&quot;");
                break;
            case '\'':
                out += QLatin1String("&#39;");
                break;
            default:
                out += c;
        }
    }
}

// Index of the oldest message still shown. With 450 messages it is 450 - 300 = 150; with 120 the
// difference is -180 and the clamp gives 0. For an empty list it equals the size, which callers
// read as an empty window.
qsizetype firstShownMessage(const DashboardSnapshot& snapshot) {
    return std::max<qsizetype>(0, snapshot.messages.size() - kDashboardMessageWindow);
}

// Whether two messages are served alike. A text is most often the very string seen before,
// shared: compared by identity before its characters.
bool sameServedMessage(const Message& a, const Message& b) {
    // These are the fields dashboardMessageObject() writes. A field added there has to be compared
    // here too, or DashboardAPIWriter would go on serving the old encoding after that field
    // changed.
    return (a.text.isSharedWith(b.text) || a.text == b.text) && a.id == b.id &&
           a.timestamp == b.timestamp && a.channelId == b.channelId && a.groupId == b.groupId &&
           a.isKeyboardInput == b.isKeyboardInput && a.isGestureInput == b.isGestureInput;
}

// A message as the indented "/api" document holds it in its "messages" list: written alone,
// then indented by the two levels it sits at. No string holds a raw line feed.
QByteArray nestedMessageJSON(const Message& message) {
    const QByteArray alone =
        QJsonDocument(dashboardMessageObject(message)).toJson(QJsonDocument::Indented);
    static const QByteArray kIndent(8, ' ');
    QByteArray nested;
    nested.reserve(alone.size() + 16 * kIndent.size());
    nested += kIndent;
    // Without it the piece ends at the closing brace, and json() can put a comma or the list's end
    // after it.
    const QByteArrayView body = QByteArrayView(alone).chopped(1);  // its last line feed
    qsizetype from = 0;
    // Each line is copied with its line feed and the indent of the line after it. The closing
    // brace has no line feed left, so it is copied after the loop.
    for (qsizetype lineFeed = body.indexOf('\n'); lineFeed >= 0;
         lineFeed = body.indexOf('\n', from)) {
        nested.append(body.sliced(from, lineFeed + 1 - from));
        nested += kIndent;
        from = lineFeed + 1;
    }
    nested.append(body.sliced(from));
    return nested;
}

// Content-Length counts bytes, so the body has to be encoded already; a length in characters would
// be too short for the page's Chinese text. The extra 200 bytes are a size hint for the status
// line and headers, not a limit.
QByteArray response(QByteArrayView status, QByteArrayView contentType, const QByteArray& body) {
    QByteArray out;
    out.reserve(body.size() + 200);
    out += "HTTP/1.1 ";
    out += status;
    out += "\r\nContent-Type: ";
    out += contentType;
    out += "\r\nContent-Length: ";
    out += QByteArray::number(body.size());
    out +=
        "\r\nCache-Control: no-store, no-cache, must-revalidate\r\n"
        "Pragma: no-cache\r\n"
        "Connection: close\r\n\r\n";
    out += body;
    return out;
}

// Colours are custom properties on the root element, and the dark rule replaces them when the
// script sets data-theme to "dark". dashboardHTML() reads this text as Latin-1, so it has to stay
// ASCII.
const char kStyle[] = R"CSS(
:root{--bg:#f4f7fb;--card:#ffffff;--text:#0f172a;--muted:#64748b;--line:#e2e8f0;--primary:#2563eb;--chip:#eef2ff;--shadow:0 6px 20px rgba(15, 23, 42, 0.08)}
:root[data-theme="dark"]{--bg:#0b1220;--card:#111a2b;--text:#e5e7eb;--muted:#94a3b8;--line:#223049;--primary:#60a5fa;--chip:#1f2a44;--shadow:none}
*{box-sizing:border-box}
body{margin:0;background:var(--bg);color:var(--text);font-family:system-ui,-apple-system,"Segoe UI","Noto Sans CJK SC","PingFang SC",sans-serif}
.wrap{max-width:1200px;margin:0 auto;padding:24px}
.topbar{display:flex;align-items:center;justify-content:space-between;gap:12px}
h1{margin:0;font-size:24px}
button{border:1px solid var(--line);background:var(--card);color:var(--text);border-radius:8px;padding:8px 14px;cursor:pointer;font:inherit}
.meta{color:var(--muted);font-size:13px;margin:8px 0 16px}
code{color:var(--primary)}
.stats{display:grid;grid-template-columns:repeat(3,1fr);gap:12px;margin-bottom:16px}
.stat,.card{background:var(--card);border:1px solid var(--line);border-radius:12px;box-shadow:var(--shadow)}
.stat{padding:14px 16px}
.stat-label{color:var(--muted);font-size:13px}
.stat-value{font-size:24px;font-weight:600;margin-top:4px}
.grid{display:grid;grid-template-columns:320px 1fr;gap:16px}
.card{padding:16px;min-width:0}
.card h2{margin:0 0 12px;font-size:16px}
.list{max-height:72vh;overflow:auto}
.chip{display:inline-block;background:var(--chip);border-radius:999px;padding:6px 12px;margin:0 6px 8px 0}
.msg{padding:10px 0;border-bottom:1px solid var(--line)}
.msg:last-child{border-bottom:none}
.msg-meta{color:var(--muted);font-size:12px;margin-bottom:4px}
.msg-text{white-space:pre-wrap;word-break:break-word}
@media (max-width:900px){.stats,.grid{grid-template-columns:1fr}}
)CSS";

// Runs at the end of the body, when the elements it looks up by id exist. It applies the stored
// theme or else the system's preference, then refreshes at once and every 1000 ms. A failed fetch
// leaves the shown content in place until the next try. CAP repeats kDashboardMessageWindow and
// has to change with it. Snapshot text set through innerHTML goes through esc() first. The script
// must not contain a closing script tag, even in a string, since that would end the element early.
const char kScript[] = R"JS(
(function () {
  var CAP = 300;
  var THEME_KEY = 'murmelot.dashboard.theme';
  var root = document.documentElement;
  function esc(value) {
    return String(value == null ? '' : value)
      .replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
      .replace(/"/g, '&quot;').replace(/'/g, '&#39;');
  }
  function applyTheme(theme) { root.setAttribute('data-theme', theme === 'dark' ? 'dark' : 'light'); }
  var stored = null;
  try { stored = localStorage.getItem(THEME_KEY); } catch (e) {}
  if (stored === 'dark' || stored === 'light') {
    applyTheme(stored);
  } else {
    applyTheme(window.matchMedia && window.matchMedia('(prefers-color-scheme: dark)').matches ? 'dark' : 'light');
  }
  document.getElementById('themeToggle').addEventListener('click', function () {
    var next = root.getAttribute('data-theme') === 'dark' ? 'light' : 'dark';
    applyTheme(next);
    try { localStorage.setItem(THEME_KEY, next); } catch (e) {}
  });
  function two(n) { return (n < 10 ? '0' : '') + n; }
  function fmtTime(value) {
    if (!value) return '';
    var d = new Date(value);
    if (isNaN(d.getTime())) return String(value);
    return d.getFullYear() + '-' + two(d.getMonth() + 1) + '-' + two(d.getDate()) + ' ' +
      two(d.getHours()) + ':' + two(d.getMinutes()) + ':' + two(d.getSeconds());
  }
  async function refreshDashboard() {
    try {
      var res = await fetch('/api', { cache: 'no-store' });
      if (!res.ok) return;
      var data = await res.json();
      var channels = Array.isArray(data.channels) ? data.channels : [];
      var messages = Array.isArray(data.messages) ? data.messages : [];
      var names = {};
      channels.forEach(function (c) { names[c.id] = c.name || '未知频道'; });
      var shown = Math.min(messages.length, CAP);
      document.getElementById('updatedAt').innerHTML = '最近更新时间：' + esc(fmtTime(data.updatedAt)) +
        ' · API: <code>/api</code> · 健康检查: <code>/health</code>';
      document.getElementById('channelsTitle').textContent = '频道（' + channels.length + '）';
      document.getElementById('messagesTitle').textContent = '聊天消息（最近 ' + shown + ' 条）';
      document.getElementById('statChannels').textContent = String(channels.length);
      document.getElementById('statMessages').textContent = String(shown);
      document.getElementById('channelsList').innerHTML = channels.length === 0
        ? '<span class="chip">暂无频道</span>'
        : channels.map(function (c) { return '<span class="chip">' + esc(c.name || '未命名频道') + '</span>'; }).join('');
      document.getElementById('messagesList').innerHTML = messages.length === 0
        ? '<div class="msg"><div class="msg-meta">暂无消息</div></div>'
        : messages.slice().reverse().map(function (m) {
            var name = (m.channelId && names[m.channelId]) || '未知频道';
            var badge = m.isGestureInput ? '🖐️' : (m.isKeyboardInput ? '⌨️' : '');
            return '<div class="msg"><div class="msg-meta">[' + esc(fmtTime(m.timestamp)) + '] ' + esc(name) + ' ' +
              badge + '</div><div class="msg-text">' + esc(m.text) + '</div></div>';
          }).join('');
    } catch (e) {}
  }
  refreshDashboard();
  setInterval(refreshDashboard, 1000);
})();
)JS";

}  // namespace

QString dashboardRequestPath(const QString& text) {
    QStringView line(text);
    const qsizetype lineFeed = line.indexOf(QLatin1Char('\n'));
    if (lineFeed >= 0)
        line = line.first(lineFeed);
    if (line.endsWith(QLatin1Char('\r')))
        line.chop(1);
    // Runs of blanks count as one separator. For "GET /api?x=1 HTTP/1.1" the second piece is
    // "/api?x=1", and the split at "?" below leaves "/api".
    const QList<QStringView> pieces = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (pieces.size() < 2)
        return QStringLiteral("/");
    const QList<QStringView> parts = pieces[1].split(QLatin1Char('?'), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return QStringLiteral("/");
    return parts.first().toString();
}

QString dashboardRequestLine(QByteArrayView bytes) {
    // Only the first line is decoded, so later bytes that are not UTF-8 do not spoil it. Without a
    // line feed, all the bytes are taken as the line.
    const qsizetype lineFeed = bytes.indexOf('\n');
    if (lineFeed >= 0)
        bytes = bytes.first(lineFeed + 1);
    // Stateless makes a sequence cut off at the end an error instead of a state kept for a next
    // call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() returns a proxy that does its work when converted, so the result has to become a
    // QString before hasError() is asked.
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return {};
    return text;
}

QJsonObject dashboardMessageObject(const Message& message) {
    QJsonObject object;
    object.insert(QStringLiteral("id"), uuidString(message.id));
    object.insert(QStringLiteral("text"), message.text);
    object.insert(QStringLiteral("timestamp"), isoUTC(message.timestamp));
    // A message without a channel or group still has the key, with null, so a reader finds the
    // same seven keys in every message.
    object.insert(QStringLiteral("channelId"),
                  message.channelId ? QJsonValue(uuidString(*message.channelId)) : QJsonValue());
    object.insert(QStringLiteral("groupId"),
                  message.groupId ? QJsonValue(uuidString(*message.groupId)) : QJsonValue());
    object.insert(QStringLiteral("isKeyboardInput"), message.isKeyboardInput);
    object.insert(QStringLiteral("isGestureInput"), message.isGestureInput);
    return object;
}

QByteArray dashboardAPIJSON(const DashboardSnapshot& snapshot) {
    return DashboardAPIWriter().json(snapshot);
}

// Writes everything but the messages as one small document, then splices the messages in. Each
// shown message is looked up among those already handled in this call, then among those of the
// last document, and is encoded only when neither holds it unchanged.
QByteArray DashboardAPIWriter::json(const DashboardSnapshot& snapshot) {
    QJsonArray channels;
    for (const Channel& channel : snapshot.channels) {
        channels.append(QJsonObject{{QStringLiteral("id"), uuidString(channel.id)},
                                    {QStringLiteral("name"), channel.displayName()}});
    }
    QJsonArray groups;
    for (const Group& group : snapshot.groups) {
        QJsonArray channelIds;
        for (const QUuid& id : group.channelIds)
            channelIds.append(uuidString(id));
        groups.append(QJsonObject{{QStringLiteral("id"), uuidString(group.id)},
                                  {QStringLiteral("name"), group.name},
                                  {QStringLiteral("channelIds"), channelIds}});
    }
    const qsizetype first = firstShownMessage(snapshot);
    // The document is written with one stand-in element where the messages go, and the
    // messages are joined in its place as the writer would have indented them.
    const bool any = first < snapshot.messages.size();
    // QJsonObject sorts its keys, so "messages" lands between "groups" and "updatedAt" and the
    // splice has text on both sides.
    const QJsonObject document{{QStringLiteral("updatedAt"), isoUTC(snapshot.updatedAt)},
                               {QStringLiteral("channels"), channels},
                               {QStringLiteral("groups"), groups},
                               {QStringLiteral("messages"), any ? QJsonArray{0} : QJsonArray()}};
    const QByteArray shell = QJsonDocument(document).toJson(QJsonDocument::Indented);
    if (!any) {
        // With nothing shown there is nothing to remember; a message that comes back later is
        // encoded again.
        m_written.clear();
        return shell;
    }
    // No string holds a raw line feed, so the stand-in is found only where it was put.
    static const QByteArray kStandIn("\"messages\": [\n        0\n");
    const qsizetype at = shell.indexOf(kStandIn);
    Q_ASSERT(at >= 0);
    // The 10 bytes are eight blanks, the 0 and its line feed. The pattern has 24 bytes, so the
    // head ends at + 14 and the tail starts at + 24, at the indent of the closing bracket.
    const qsizetype headEnd = at + kStandIn.size() - 10;  // after "[\n"
    const qsizetype tailStart = at + kStandIn.size();

    // Built anew instead of updating m_written, so messages that left the window drop out and
    // memory stays bounded by one window.
    UuidHash<Written> written;
    written.reserve(snapshot.messages.size() - first);
    QList<QByteArray> pieces;
    pieces.reserve(snapshot.messages.size() - first);
    qsizetype size = shell.size();
    for (qsizetype i = first; i < snapshot.messages.size(); ++i) {
        const Message& message = snapshot.messages[i];
        // An id may occur twice in one window. An equal repeat reuses the entry made earlier in
        // this loop; a differing one falls through and replaces it.
        auto found = written.constFind(message.id);
        if (found == written.cend() || !sameServedMessage(found->message, message)) {
            found = m_written.constFind(message.id);
            if (found == m_written.cend() || !sameServedMessage(found->message, message)) {
                ++m_encodings;
                // Replacing an entry leaves `pieces` intact, since it holds its own QByteArray for
                // each earlier occurrence.
                found = written.insert(message.id, {message, nestedMessageJSON(message)});
            } else {
                // Carried over because the old table is dropped after the loop.
                found = written.insert(message.id, *found);
            }
        }
        pieces.append(found->json);
        size += found->json.size() + 2;
    }
    // Has to wait until here, since the loop still reads the old entries.
    m_written = std::move(written);

    QByteArray out;
    out.reserve(size);
    out.append(QByteArrayView(shell).first(headEnd));
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        if (i > 0)
            out += ",\n";
        out += pieces[i];
    }
    out += '\n';
    out.append(QByteArrayView(shell).sliced(tailStart));
    return out;
}

// Writes the page from top to bottom with the snapshot's values in place, so it has content before
// the first refresh. The ids and the markup of chips and messages mirror what kScript writes; a
// change to one needs the same change in the other.
QByteArray dashboardHTML(const DashboardSnapshot& snapshot) {
    // Later channels win on a repeated id, as in the page's own script.
    UuidHash<QString> channelNames;
    channelNames.reserve(snapshot.channels.size());
    for (const Channel& channel : snapshot.channels)
        channelNames.insert(channel.id, channel.displayName());

    const qsizetype first = firstShownMessage(snapshot);
    const qsizetype shown = snapshot.messages.size() - first;
    const QString channelCount = QString::number(snapshot.channels.size());
    const QString shownCount = QString::number(shown);

    QString page;
    // An estimate that saves regrowing: 300 shown messages reserve 16384 + 76800 = 93184
    // characters.
    page.reserve(16 * 1024 + shown * 256);
    page += QLatin1String(
        "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        "<title>Murmelot Dashboard</title>\n<style>");
    page += QLatin1String(kStyle);
    page += QStringLiteral(
        "</style>\n</head>\n<body>\n<div class=\"wrap\">\n"
        "<div class=\"topbar\"><h1>Murmelot Dashboard</h1>"
        "<button id=\"themeToggle\" type=\"button\">切换深浅色</button></div>\n"
        "<div class=\"meta\" id=\"updatedAt\">最近更新时间：");
    appendEscaped(page, localTime(snapshot.updatedAt));
    page += QStringLiteral(
        " · API: <code>/api</code> · 健康检查: <code>/health</code></div>\n"
        "<div class=\"stats\">\n"
        "<div class=\"stat\"><div class=\"stat-label\">频道数</div>"
        "<div class=\"stat-value\" id=\"statChannels\">");
    page += channelCount;
    page += QStringLiteral(
        "</div></div>\n<div class=\"stat\"><div class=\"stat-label\">消息数（最近窗口）</div>"
        "<div class=\"stat-value\" id=\"statMessages\">");
    page += shownCount;
    // The "1s" is fixed text and has to follow the setInterval() period in kScript.
    page += QStringLiteral(
        "</div></div>\n<div class=\"stat\"><div class=\"stat-label\">刷新间隔</div>"
        "<div class=\"stat-value\">1s</div></div>\n</div>\n<div class=\"grid\">\n"
        "<div class=\"card\"><h2 id=\"channelsTitle\">频道（");
    page += channelCount;
    page += QStringLiteral("）</h2><div class=\"list\" id=\"channelsList\">");
    if (snapshot.channels.isEmpty()) {
        page += QStringLiteral("<span class=\"chip\">暂无频道</span>");
    } else {
        for (const Channel& channel : snapshot.channels) {
            page += QLatin1String("<span class=\"chip\">");
            appendEscaped(page, channel.displayName());
            page += QLatin1String("</span>");
        }
    }
    page += QStringLiteral(
        "</div></div>\n<div class=\"card\"><h2 id=\"messagesTitle\">聊天消息（最近 ");
    page += shownCount;
    page += QStringLiteral(" 条）</h2><div class=\"list\" id=\"messagesList\">");
    if (shown == 0) {
        page += QStringLiteral("<div class=\"msg\"><div class=\"msg-meta\">暂无消息</div></div>");
    } else {
        // Newest first, as the script shows them. The index is signed, so with `first` at 0 the
        // loop ends when it reaches -1.
        for (qsizetype i = snapshot.messages.size() - 1; i >= first; --i) {
            const Message& message = snapshot.messages[i];
            QString name;
            // An override on the message wins over the channel's name. A message with no channel,
            // or with one the snapshot does not list, gets the fixed label.
            if (message.channelDisplayNameOverride)
                name = *message.channelDisplayNameOverride;
            else if (message.channelId && channelNames.contains(*message.channelId))
                name = channelNames.value(*message.channelId);
            else
                name = QStringLiteral("未知频道");
            page += QLatin1String("<div class=\"msg\"><div class=\"msg-meta\">[");
            appendEscaped(page, localTime(message.timestamp));
            page += QLatin1String("] ");
            appendEscaped(page, name);
            page += QLatin1Char(' ');
            if (message.isGestureInput)
                page += QStringLiteral("🖐️");
            else if (message.isKeyboardInput)
                page += QStringLiteral("⌨️");
            page += QLatin1String("</div><div class=\"msg-text\">");
            appendEscaped(page, message.text);
            page += QLatin1String("</div></div>\n");
        }
    }
    page += QLatin1String("</div></div>\n</div>\n</div>\n<script>");
    // Unlike the style sheet, the script holds Chinese text and emoji, so it has to be decoded as
    // UTF-8.
    page += QString::fromUtf8(kScript);
    page += QLatin1String("</script>\n</body>\n</html>\n");
    return page.toUtf8();
}

DashboardAnswer dashboardAnswerFor(const QString& path) {
    if (path == QLatin1String("/api"))
        return DashboardAnswer::api;
    if (path == QLatin1String("/health"))
        return DashboardAnswer::health;
    return DashboardAnswer::page;
}

QByteArray dashboardResponse(DashboardAnswer answer, const DashboardSnapshot& snapshot) {
    DashboardAPIWriter writer;
    return dashboardResponse(answer, snapshot, writer);
}

QByteArray dashboardResponse(DashboardAnswer answer, const DashboardSnapshot& snapshot,
                             DashboardAPIWriter& writer) {
    // The page is returned after the switch, so a value outside the enumeration gets a response
    // too.
    switch (answer) {
        case DashboardAnswer::api:
            return response("200 OK", "application/json; charset=utf-8", writer.json(snapshot));
        case DashboardAnswer::health:
            return response("200 OK", "text/plain; charset=utf-8", QByteArrayLiteral("ok"));
        case DashboardAnswer::page:
            break;
    }
    return response("200 OK", "text/html; charset=utf-8", dashboardHTML(snapshot));
}

QByteArray dashboardForbiddenResponse() {
    return response("403 Forbidden", "text/plain; charset=utf-8",
                    QByteArrayLiteral("Forbidden: unknown host\n"));
}
