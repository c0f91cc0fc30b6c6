#pragma once
// The device list's pictures, drawn here rather than shipped as files: 16 × 16 symbols by the
// index the list's items and actions use, and the banner at the window's bottom.

#include <QPixmap>

// Indices with a picture of their own.
enum TSiteListPicture {
    spSite = 0,
    spInterface = 2,
    spFunction = 3,
    spFunctionOffline = 6,
    spOptions = 8,
    spConfig = 10,
    spModemIdle = 12,
    spModemConnected = 13,
    spAutoExpand = 14,
    spDevice = 15,
    spDeviceOffline = 16,
    spClose = 17,
    spWindows = 19,
    spClock = 20,
    spAbout = 21,
    spRecordings = 22,
    spCustomize = 23,
    spEventLog = 24,
    spCount = 25
};

// A transparent picture for an index without a symbol of its own.
QPixmap SiteListPicture(int Index);
QPixmap SiteListBanner(int Width, int Height);
