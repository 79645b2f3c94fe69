#pragma once

#include <QList>
#include <optional>
#include <vector>

#include "gesture/gesture_kind.h"

struct HandObservation;
struct CustomGesture;

// The per-frame arithmetic of gesture recognition: pure functions, safe on any thread.
namespace HandFeatures {

using Vector = std::vector<float>;

inline constexpr int kFeatureCount = 42;
// A point must be more confident than this to count for the feature vector.
inline constexpr float kFeatureConfidence = 0.2f;
// … and than this for the built-in classification.
inline constexpr float kClassifyConfidence = 0.25f;
// The largest distance from a template that still matches.
inline constexpr float kCustomMatchThreshold = 0.26f;
// The largest turn, in degrees, between a hand and a template that still matches: a hand
// held a little askew is the same gesture, one pointing another way is not.
inline constexpr float kCustomMatchTurnDegrees = 30.0f;

// x and y of every joint relative to the wrist, divided by the largest joint distance from
// the wrist; nullopt when a joint is missing, not finite or not confident enough, or when
// the hand has no extent.
std::optional<Vector> features(const HandObservation& hand);

// The built-in gesture the hand shows, if any.
std::optional<GestureKind> classify(const HandObservation& hand);

// The element-wise mean of the samples that have the first sample's length.
std::optional<Vector> meanSample(const std::vector<Vector>& samples);

// The feature vector turned about the wrist so that the middle finger's base lies straight
// above it: the hand in its own upright frame. A vector of another length, or one whose
// middle finger's base sits on the wrist, is returned as it is.
Vector upright(const Vector& features);

// The index of the nearest template within kCustomMatchThreshold (the earlier one on a
// tie); `means` holds each gesture's template, nullopt for one without. A template whose
// middle finger's base points more than kCustomMatchTurnDegrees away from the hand's (seen
// from the wrist) is not a candidate; the others are compared upright, so a hand a little
// askew of its recording still matches. Templates stay stored as recorded.
std::optional<qsizetype> nearestTemplate(const Vector& features,
                                         const std::vector<std::optional<Vector>>& means);

}  // namespace HandFeatures
