#pragma once

#include <QString>
#include <functional>

class AppServices;
class QWidget;

// The gestures page in its main states, each saved as "<name><suffix>" in `outDir` through
// `save`: a running camera with its picture and two recorded gestures, no camera, and a
// recording under way. Returns the number of files that could not be written.
int renderGestureScenes(AppServices& services, const QString& outDir, const QString& suffix,
                        const std::function<bool(QWidget*, const QString&)>& save);
