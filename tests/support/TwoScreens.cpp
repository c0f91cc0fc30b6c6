/*
 * Describes the screens in a JSON file and hands its path to Qt's offscreen platform through the
 * environment.
 */
#include "TwoScreens.h"

#include <QFile>

bool UseTwoOffscreenScreens(const QTemporaryDir &Dir)
{
    const QString config = Dir.filePath(QStringLiteral("screens.json"));
    QFile file(config);
    if (!Dir.isValid() || !file.open(QIODevice::WriteOnly))
        return false;
    // The right screen starts at x 800, where the left one's width ends, so no gap parts them.
    file.write(R"({"screens": [
        {"name": "left", "x": 0, "y": 0, "width": 800, "height": 600},
        {"name": "right", "x": 800, "y": 0, "width": 1024, "height": 768}]})");
    file.close();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + config.toLocal8Bit());
    return true;
}
