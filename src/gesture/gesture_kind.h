#pragma once

#include <QString>
#include <array>

// The built-in gestures, in their stored and displayed order.
enum class GestureKind { openPalm, thumbsUp, ok };

inline constexpr std::array<GestureKind, 3> kGestureKinds{GestureKind::openPalm,
                                                          GestureKind::thumbsUp, GestureKind::ok};

// "openPalm", "thumbsUp", "ok".
QString gestureKindName(GestureKind kind);
// What lastGestureLabel shows once the gesture was handed on.
QString gestureKindLabel(GestureKind kind);
QString defaultGesturePhrase(GestureKind kind, bool english);
