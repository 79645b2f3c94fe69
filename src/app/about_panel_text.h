#pragma once

#include <QString>
#include <optional>

// The texts of the About panel, in the interface language.
class AboutPanelText {
public:
    // "Version " + version, then " (" + build + ")" when there is a build; Chinese:
    // "版本 " + version, then "（" + build + "）". No version: "—".
    static QString versionLine(const std::optional<QString>& version,
                               const std::optional<QString>& build, bool english);
    // The same for this build of the application.
    static QString versionLine(bool english);

    static QString title(bool english);
    static QString productName();
    static QString description(bool english);

    // This build's version ("0.1.0") and build number, when it was given one.
    static std::optional<QString> applicationVersion();
    static std::optional<QString> buildNumber();
};
