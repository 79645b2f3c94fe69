#pragma once

#include <QList>
#include <QString>
#include <QStringView>
#include <optional>

// The one engine that recognises every channel. Raw values equal the case names and are
// what the settings store keeps; the declaration order is the order of the picker.
enum class MultiChannelEngineKind { whisper, funasr, senseVoice, qwen, appleSystem };

QString multiChannelEngineRawValue(MultiChannelEngineKind kind);
// Exact and case-sensitive: "Whisper" is no raw value.
std::optional<MultiChannelEngineKind> multiChannelEngineFromRawValue(QStringView raw);
QList<MultiChannelEngineKind> allMultiChannelEngineKinds();
// The engine's title in log lines: "Whisper", "FunASR", "SenseVoice", "Qwen", "Apple".
QString multiChannelEngineTitle(MultiChannelEngineKind kind);
// True for the engines that run an offline transcriber per channel.
bool isOfflineEngine(MultiChannelEngineKind kind);
