#pragma once

#include <QString>

// The recognised text in a sherpa-onnx reply: the server's one message, or the one-shot
// tool's standard output and standard error joined by a line break.
//
// The text of the last line that is a JSON object with a string "text" member wins (the
// one-shot tool writes its whole log around that line). Without such a line, a reply that
// begins with "{" (after trimming) and parses whole as such an object gives its "text";
// anything else is taken as plain text. Model tags ("<|zh|>", …) are removed either way.
// Pure; any thread.
QString parseRecognitionReply(const QString& text);
