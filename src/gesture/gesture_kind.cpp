/*
 * Maps each built-in gesture to its name, its display label and its default phrase in Chinese or
 * English. In all three switches `ok` breaks out to the final return, so each path returns a
 * value, and without a default case a compiler can warn about an enumerator that was left out.
 */
#include "gesture/gesture_kind.h"

QString gestureKindName(GestureKind kind) {
    switch (kind) {
        case GestureKind::openPalm:
            return QStringLiteral("openPalm");
        case GestureKind::thumbsUp:
            return QStringLiteral("thumbsUp");
        case GestureKind::ok:
            break;
    }
    return QStringLiteral("ok");
}

QString gestureKindLabel(GestureKind kind) {
    switch (kind) {
        case GestureKind::openPalm:
            return QStringLiteral("张开手掌");
        case GestureKind::thumbsUp:
            return QStringLiteral("点赞");
        case GestureKind::ok:
            break;
    }
    return QStringLiteral("OK");
}

QString defaultGesturePhrase(GestureKind kind, bool english) {
    switch (kind) {
        case GestureKind::openPalm:
            return english ? QStringLiteral("Hold on") : QStringLiteral("请稍等");
        case GestureKind::thumbsUp:
            return english ? QStringLiteral("Accepted") : QStringLiteral("同意");
        case GestureKind::ok:
            break;
    }
    return english ? QStringLiteral("Copy") : QStringLiteral("收到");
}
