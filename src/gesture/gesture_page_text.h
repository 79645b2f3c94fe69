#pragma once

#include <QRect>
#include <QSize>
#include <QString>

// The decisions of the gesture settings page, kept apart from its widgets.
namespace GesturePageText {

// The manager's Chinese status line as the page shows it: the known lines in the interface
// language; the running line "运行中（name）" as "Running (name)" or "运行中 (name)"; any other
// text unchanged.
QString displayStatus(const QString& statusText, bool english);
// "无" (nothing recognised yet) as "None" in English; every other label unchanged.
QString displayLastGesture(const QString& label, bool english);
// The record button is enabled while recording (it cancels), else once name and phrase are
// both non-blank.
bool recordButtonEnabled(bool recording, const QString& name, const QString& phrase);
// The cooldown as the page shows it: one decimal ("0.5", "2.0", "10.0").
QString cooldownText(double seconds);
// The preview's line on whether the detector sees a hand on the latest frame.
QString handInViewText(bool seen, bool english);
// The part of a `source` picture that fills `target` without distortion: centred, cropped
// on the long side.
QRect aspectFillSource(QSize source, QSize target);

}  // namespace GesturePageText
